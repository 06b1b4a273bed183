/*
 * Drives the updates and engine sections of the advanced settings through their real buttons and
 * reads the result back from their labels. The updates tests give the section an updater that was
 * never started, then one running over a counting engine whose values the test changes by hand.
 * The engine test builds two stores over one temporary folder, the first with links that lead
 * nowhere. Store work runs inline while its outcome waits in a local main queue, so the checks
 * before `queue.drain()` see the set-up under way and those after it see the end. The later part
 * needs the system's packages and is skipped without them.
 */
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AdvancedSettingsSections.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/SettingsWindow.h"
#include "Quillmoor/Shell/ShellSettingsSections.h"
#include "QuillmoorKit/EngineInstallation/EngineMarker.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace quillmoor;

namespace {

// The work is finished when `async` returns, so no thread has to be waited for and draining the
// main queue is enough to bring the store to its final state.
struct InlineExecutor : qm::Executor {
    void async(std::function<void()> work) override { work(); }
};

// An engine store over a temporary engine folder; `present` false moves every package's files out
// of reach, so the engine can't be offered.
std::shared_ptr<qm::EngineStore> engineStore(const qm::TemporaryFolder& folder, qm::MainQueue& queue, bool present)
{
    qm::EngineStore::Options options;
    options.root = folder.path() / "Engine";
    options.launcher = std::nullopt;
    // The file name is kept and only the folder changes: a target `/a/b/tool` becomes
    // `<folder>/absent/tool`, in a folder the tests never create.
    if (!present)
        for (auto& link : options.layout.links)
            link.target = folder.path() / "absent" / link.target.filename();
    // Passed by address, so the caller keeps ownership; the test declares its queue before the
    // stores, which makes it go after them.
    options.mainQueue = &queue;
    options.work = std::make_shared<InlineExecutor>();
    return qm::EngineStore::make(std::move(options));
}

// Sections and the lines between them that show.
int shownParts(QWidget* page)
{
    int shown = 0;
    // Direct children only, or the labels and buttons inside each section would count too.
    // `isHidden()` tells whether the part itself was hidden, whatever the state of the windows
    // around it.
    for (auto* child : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        shown += !child->isHidden();
    return shown;
}

}

TEST(AdvancedSettings, WithoutAnUpdaterUpdatesReadOffAndSayWhy)
{
    tarnwell::testApplication();
    // The updater is made but `start()` is never called, which is the reason the tool tip gives
    // below.
    UpdatesSettingsSection section(qm::TarnwellUpdater::make());
    EXPECT_FALSE(section.automaticChecks()->isChecked());
    EXPECT_FALSE(section.automaticChecks()->isEnabled());
    EXPECT_FALSE(section.checkNow()->isEnabled());
    EXPECT_EQ(section.lastChecked()->text(), QStringLiteral("Last checked: never"));
    EXPECT_FALSE(section.note()->isHidden());
    EXPECT_EQ(section.note()->text(), QStringLiteral("Updates aren't available in this build."));
    EXPECT_EQ(section.note()->toolTip(), QStringLiteral("Updater not started."));
}

namespace {

// An update engine that counts the checks it is asked for.
class CountingEngine final : public qm::UpdateEngine {
public:
    // `canCheckForUpdates` is inherited and observable: setting it is what enables the section's
    // button, and clearing it later disables the button again.
    void start() override { canCheckForUpdates.set(true); }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
    void checkForUpdates() override { ++checks; }
    bool automatic = false;
    int checks = 0;
};

}

TEST(AdvancedSettings, WhileTheUpdaterRunsTheSectionActsOnItAndFollowsIt)
{
    tarnwell::testApplication();
    auto updater = qm::TarnwellUpdater::make();
    // Borrowed: the factory hands the engine's ownership to the updater, so this pointer is good
    // only while `updater` lives. It is set when `start()` calls the factory, and the checks below
    // dereference it.
    CountingEngine* engine = nullptr;
    updater->start("https://updates.example.org/updates/quillmoor/appcast.xml",
        { { "SUPublicEDKey", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=" } },
        [&](const std::string&, qm::UpdateEngine::UserDriverDelegate&) {
            auto made = std::make_unique<CountingEngine>();
            engine = made.get();
            return made;
        });
    UpdatesSettingsSection section(updater);
    EXPECT_TRUE(section.note()->isHidden());
    EXPECT_TRUE(section.automaticChecks()->isEnabled());
    EXPECT_FALSE(section.automaticChecks()->isChecked());
    // A click on a disabled button does nothing, so the count of 1 also shows that the button was
    // enabled.
    section.checkNow()->click();
    EXPECT_EQ(engine->checks, 1);
    section.automaticChecks()->click();
    EXPECT_TRUE(engine->automatic);

    // The section isn't called here or for the date below; it has to notice both changes through
    // the engine's values.
    engine->canCheckForUpdates.set(false);
    EXPECT_FALSE(section.checkNow()->isEnabled());
    // The expected text has an English month name in US order, so the default locale is fixed
    // first. The date is built in local time and shown in local time, which keeps 9:41 the same in
    // every time zone; what follows the minutes is left open.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto when = QDateTime(QDate(2026, 12, 18), QTime(9, 41));
    engine->lastUpdateCheckDate.set(qm::Date(std::chrono::seconds(when.toSecsSinceEpoch())));
    EXPECT_TRUE(section.lastChecked()->text().startsWith(QStringLiteral("Last checked: Dec 18, 2026, 9:41")))
        << section.lastChecked()->text().toStdString();
    // The default locale belongs to the whole process, so later tests would inherit the US one.
    // The checks above are EXPECTs, which don't leave the test early, so this line is reached when
    // they fail too.
    QLocale::setDefault(QLocale::system());
}

TEST(AdvancedSettings, TheEngineSectionFollowsTheStoreAndStaysOutWhenItCantBeOffered)
{
    tarnwell::testApplication();
    qm::TemporaryFolder folder;
    qm::MainQueue queue;
    qm::MemoryPreferences store;
    tarnwell::TarnwellThemeStore themes(store);

    // No packages: the tab holds USB, the command line and updates, and no line hangs at its end.
    auto missing = engineStore(folder, queue, false);
    {
        SettingsWindow::Context context(store, themes);
        context.engine = missing.get();
        SettingsWindow window(std::move(context));
        window.show();
        auto* page = window.page(SettingsWindow::Tab::advanced);
        ASSERT_TRUE(page);
        // The section is made even when the engine can't be offered, and only hidden; a missing
        // child would be a failure of its own.
        auto* engine = page->findChild<EngineAboutSection*>();
        ASSERT_TRUE(engine);
        EXPECT_TRUE(engine->isHidden());
        window.showTab(SettingsWindow::Tab::advanced);
        // USB, its line, command line, its line, updates; the engine's line stays out with it.
        EXPECT_EQ(shownParts(page), 5);
    }

    auto present = engineStore(folder, queue, true);
    // Skipping returns from the test, so the checks on the missing packages have already counted
    // by now.
    if (!present->missingPackages().empty())
        GTEST_SKIP() << "needs the system's QEMU packages";
    SessionTesting::useGrabAppearance();
    // Has to be checked before a section exists, because making one starts the set-up.
    ASSERT_EQ(present->status().kind, qm::EngineStore::Status::Kind::notInstalled);
    // The packages are there: showing the section sets the engine up, with nothing to press.
    EngineAboutSection section(*present);
    std::vector<std::filesystem::path> opened;
    section.openFile = [&](const std::filesystem::path& file) { opened.push_back(file); };
    EXPECT_FALSE(section.isHidden());
    // The outcome still waits in `queue`, so these checks see the state in between: no button can
    // be pressed until the drain.
    EXPECT_EQ(section.label()->detail()->text(), QStringLiteral("Setting up…"));
    EXPECT_FALSE(section.installButton()->isEnabled());
    EXPECT_TRUE(section.removeButton()->isHidden());
    EXPECT_FALSE(section.licencesButton()->isEnabled());
    queue.drain();
    ASSERT_EQ(present->status().kind, qm::EngineStore::Status::Kind::installed);
    // The system's packages are the engine: the section says so and offers nothing to press.
    EXPECT_TRUE(section.label()->detail()->text().startsWith(QStringLiteral("Installed from the system's QEMU ")))
        << section.label()->detail()->text().toStdString();
    EXPECT_TRUE(
        section.label()->detail()->text().endsWith(QStringLiteral(" packages. System updates keep it current.")));
    EXPECT_TRUE(section.installButton()->isHidden());
    EXPECT_TRUE(section.removeButton()->isHidden());
    // Pictures are taken only when the variable is set. Pending events are handled first so that
    // the window is laid out and painted before it is grabbed.
    if (std::getenv("QUILLMOOR_TEST_GRABS")) {
        SettingsWindow::Context context(store, themes);
        context.engine = present.get();
        SettingsWindow window(std::move(context));
        window.show();
        window.showTab(SettingsWindow::Tab::advanced);
        QCoreApplication::processEvents();
        SessionTesting::keepGrab(window, QStringLiteral("EngineFromSystemPackages"));
    }
    // The button was disabled during the set-up. Its click goes to the `openFile` hook, which
    // records the path instead of opening it; the count is asserted before `opened[0]` is read.
    section.licencesButton()->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(opened[0])) << opened[0];

    // A system update moved QEMU on: opening the section again assembles the engine afresh.
    auto root = folder.path() / "Engine";
    // Only the version in the marker on disk is changed, the engine's files stay as they are: that
    // alone makes `matchesSystem` false. The real version is kept in `current` first, so the end
    // can show that exactly this one came back.
    auto marker = qm::EngineMarker::read(root);
    auto current = marker.version;
    marker.version = "0.1-old";
    marker.write(root);
    EXPECT_FALSE(present->matchesSystem(*present->installation()));
    // A second section on the same store, while the first still exists: making it is enough to
    // start the set-up again, and the drain completes it.
    EngineAboutSection reopened(*present);
    queue.drain();
    ASSERT_EQ(present->status().kind, qm::EngineStore::Status::Kind::installed);
    EXPECT_EQ(qm::EngineMarker::read(root).version, current);
    EXPECT_EQ(present->installation()->version, current);
    EXPECT_TRUE(present->matchesSystem(*present->installation()));
}
