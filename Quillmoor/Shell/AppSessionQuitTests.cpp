#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/Bundles/LibraryVolumeInfo.h"
#include "QuillmoorKit/Bundles/SparseFile.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // Two gigabytes of data that the copy must walk, nothing sparse and no zeros: on a disk that
    // can't share blocks the copy takes a second or more even on a fast machine.
    constexpr int64_t diskBytes = int64_t(2) << 30;

    qm::VMBundle createVMWithFullDisk(const fs::path& library)
    {
        qm::VMSpec spec { "Big", qm::GuestOS::linux, qm::CPUArch::x86_64, 1, 1024, 4 };
        auto bundle = qm::VMBundle::create(
            qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 }), library / "Big.quillmoor");
        std::string block(1 << 20, 'q');
        for (size_t i = 0; i < block.size(); i += 4096)
            block[i] = char('a' + (i / 4096) % 26);
        std::ofstream disk(bundle.disk(), std::ios::binary | std::ios::trunc);
        for (int64_t written = 0; written < diskBytes; written += int64_t(block.size()))
            disk.write(block.data(), std::streamsize(block.size()));
        return bundle;
    }

    // The library folder's entries that a clone of "Big" made, its hidden staging folder included.
    std::vector<std::string> copiesIn(const fs::path& library)
    {
        std::vector<std::string> found;
        for (auto& entry : fs::directory_iterator(library)) {
            auto name = entry.path().filename().string();
            if (name != "Big.quillmoor")
                found.push_back(name);
        }
        return found;
    }

    // The main loop as main() runs it, left by force after `limit` with 99.
    int runMainLoop(AppDelegate& delegate, std::chrono::seconds limit)
    {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(limit);
        return delegate.exec();
    }

    // A person clones a VM with a real disk of two gigabytes from its context menu and, while the
    // bar runs, quits (Ctrl+Q takes this path): the quit asks about the clone, names it, and is
    // answered with `answer`. The application's loop ends only through the quit itself.
    void quitWhileCloning(const QString& answer, bool cloneKept)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto library = SessionTesting::libraryFolder();
        if (qm::LibraryVolumeInfo::read(library).supportsCloning != false)
            GTEST_SKIP() << "the library's volume may share blocks between files: a clone there takes no time";
        auto bundle = createVMWithFullDisk(library);

        SessionTesting::RunningSession app;
        auto& model = app.model();
        auto item = app.waitForItem(bundle.url());
        ASSERT_TRUE(item);
        const QString asked = QStringLiteral("An Operation Is Still Running");
        SessionTesting::AlertAnswers answers(std::map<QString, QString> {
            { QStringLiteral("Cloning Makes a Full Copy"), QStringLiteral("Continue") }, { asked, answer } });
        answers.grabAs = QStringLiteral("QuitDuringAClone");

        auto* window = app.delegate.libraryWindow();
        ASSERT_TRUE(window);
        std::unique_ptr<QMenu> menu(window->makeContextMenu(item, window));
        QAction* clone = nullptr;
        for (auto* action : menu->actions())
            if (action->text() == QStringLiteral("Clone"))
                clone = action;
        ASSERT_TRUE(clone && clone->isEnabled());
        clone->trigger();
        // The bar has begun to move and the copy's hidden folder is there.
        auto fraction = [&]() -> std::optional<double> {
            auto& entries = model.activity().entries();
            auto found = entries.find(item->id());
            return found == entries.end() ? std::nullopt : found->second.fraction;
        };
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return fraction() > 0.0; }, 60s));
        ASSERT_LT(fraction().value_or(1.0), 0.5) << "the copy ran too fast to quit during it";
        auto during = copiesIn(library);
        ASSERT_EQ(during.size(), 1u);
        EXPECT_TRUE(during[0].starts_with(".Big copy.quillmoor.new-")) << during[0];

        QTimer::singleShot(0, [&] { app.delegate.requestQuit(); });
        EXPECT_EQ(runMainLoop(app.delegate, 240s), 0) << "the application didn't quit";
        ASSERT_TRUE(answers.seen.contains(asked)) << answers.seen.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(answers.seen.count(asked), 1);
        EXPECT_TRUE(
            answers.details.join("\n").contains(QString::fromUtf8("\u201C\u2068Big\u2069\u201D: Cloning\u2026")))
            << answers.details.join(QStringLiteral(" | ")).toStdString();
        EXPECT_FALSE(model.activity().isBusy(item->id())) << "the quit left the copy running";

        auto copy = library / "Big copy.quillmoor";
        if (cloneKept) {
            EXPECT_EQ(copiesIn(library), std::vector<std::string> { "Big copy.quillmoor" });
            EXPECT_TRUE(app.itemAt(copy)) << "the clone wasn't listed before the application quit";
            std::error_code error;
            EXPECT_EQ(fs::file_size(qm::VMBundle(copy).disk(), error), uintmax_t(diskBytes));
            EXPECT_EQ(qm::SparseFile::dataSize(qm::VMBundle(copy).disk()), diskBytes);
        } else {
            EXPECT_EQ(copiesIn(library), std::vector<std::string> {}) << "the canceled clone left something behind";
            EXPECT_FALSE(app.itemAt(copy));
        }
        EXPECT_TRUE(fs::exists(bundle.disk()));
    }

    TEST(AppSessionQuit, CancelAndQuitDuringACloneLeavesNothingOfTheCopy)
    {
        quitWhileCloning(QStringLiteral("Cancel and Quit"), false);
    }

    TEST(AppSessionQuit, QuitWhenDoneDuringACloneQuitsOnceTheCloneIsWhole)
    {
        quitWhileCloning(QStringLiteral("Quit When Done"), true);
    }

}
}
