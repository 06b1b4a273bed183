#include "Quillmoor/Archives/ArchiveImportSheetView.h"
#include "Quillmoor/Library/CopyButton.h"
#include "Quillmoor/Library/DownloadsPane.h"
#include "Quillmoor/Library/ImportActivityCapsule.h"
#include "Quillmoor/Library/InspectorView.h"
#include "Quillmoor/Library/LibrarySidebarView.h"
#include "Quillmoor/Library/LibraryTestSupport.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/OrganizeSection.h"
#include "Quillmoor/Library/ShelfModel.h"
#include "Quillmoor/Library/ShelfView.h"
#include "Quillmoor/Samples/SampleLibrary.h"
#include "Quillmoor/Storage/StorageView.h"
#include "Quillmoor/Storage/StorageWidgets.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

using namespace quillmoor;
using quillmoor::librarytest::showsMeasuredDisk;
using quillmoor::librarytest::spin;
using namespace std::chrono_literals;

namespace {

void press(QWidget* widget, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

struct Notes {
    std::vector<std::pair<std::string, std::string>> saved;
};

struct LibraryWindowTest : ::testing::Test {
    void SetUp() override { tarnwell::testApplication(); }

    std::unique_ptr<LibraryWindow> make(SampleLibrary& sample)
    {
        LibraryHooks hooks;
        hooks.setNotes = [this](const std::string& text, const std::shared_ptr<qm::VMItem>& item) {
            notes.saved.emplace_back(item->name(), text);
        };
        hooks.rename = [this](const std::shared_ptr<qm::VMItem>& item, const std::string& text) {
            renamed.emplace_back(item->name(), text);
        };
        auto window = std::make_unique<LibraryWindow>(sample.model(), hooks);
        window->resize(1200, 760);
        window->show();
        spin();
        return window;
    }

    static std::vector<std::string> shelfNames(const ShelfModel& shelf)
    {
        std::vector<std::string> names;
        for (int row = 0; row < shelf.rowCount(); ++row)
            names.push_back(shelf.rowAt(row).facts.name);
        return names;
    }
    std::vector<std::string> shelfNames(LibraryWindow& window) { return shelfNames(*window.shelfModel()); }

    Notes notes;
    std::vector<std::pair<std::string, std::string>> renamed;
};

TEST_F(LibraryWindowTest, SidebarCountsTagsAndPages)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    EXPECT_EQ(window->sidebar()->shownRows(),
        (QStringList { "[Library]", "All 6", "Running 1", "Linux 5", "Windows 1", "[Tags]", "Dev 1", "Lab 1", "Work 2",
            "Snapshots", "Downloads 1", "Storage" }))
        << "an Intel host with no macOS VM offers no macOS filter";
    EXPECT_EQ(window->windowTitle(), "Quillmoor");
    window->setSidebarSelection(qm::SidebarItem::shelf(qm::ShelfFilter::running));
    spin();
    EXPECT_EQ(window->windowTitle(), "Running");
    EXPECT_EQ(shelfNames(*window), std::vector<std::string> { "Work Desktop" });
    window->setSidebarSelection(qm::SidebarItem::forTag("work"));
    spin();
    EXPECT_EQ(shelfNames(*window), (std::vector<std::string> { "Build Server", "Work Desktop" }));
    window->setSidebarSelection(qm::SidebarItem::downloads());
    spin();
    EXPECT_EQ(window->detailPage(), "downloads");
    EXPECT_EQ(window->windowTitle(), "Downloads");
}

// The library itself doesn't change when one VM stops or gets a tag; the counts follow anyway.
TEST_F(LibraryWindowTest, SidebarCountsFollowAVMThatStopsOrGetsATag)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto work = sample.named("Work Desktop");
    ASSERT_TRUE(window->sidebar()->shownRows().contains("Running 1"));
    work->runner()->forceStop([](std::exception_ptr) {});
    ASSERT_TRUE(sample.settle([&] { return work->runner()->state() == qm::VMState::stopped; }));
    spin();
    EXPECT_FALSE(window->sidebar()->shownRows().contains("Running 1"))
        << window->sidebar()->shownRows().join(", ").toStdString();

    auto build = sample.named("Build Server");
    auto config = *build->config();
    config.tags.push_back("Lab");
    build->saveConfig(config);
    spin();
    EXPECT_TRUE(window->sidebar()->shownRows().contains("Lab 2"))
        << window->sidebar()->shownRows().join(", ").toStdString();

    // This host runs no macOS guests; a macOS VM from elsewhere still brings the filter back.
    EXPECT_FALSE(window->sidebar()->shownRows().contains("macOS 1"));
    config = *build->config();
    config.spec.guest = qm::GuestOS::macOS;
    build->saveConfig(config);
    spin();
    EXPECT_TRUE(window->sidebar()->shownRows().contains("macOS 1"))
        << window->sidebar()->shownRows().join(", ").toStdString();
}

// A running VM's address shows in the inspector with a button that copies it and says so.
TEST_F(LibraryWindowTest, TheInspectorCopiesARunningVMsAddress)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto work = sample.named("Work Desktop");
    sample.model()->setSelection(work->id());
    spin();
    // The address row's own button: the guest section has commands to copy too.
    auto copyButton = [&]() -> CopyButton* {
        auto* row = window->inspector()->findChild<QWidget*>(QStringLiteral("addressRow"));
        return row ? row->findChild<CopyButton*>() : nullptr;
    };
    EXPECT_EQ(copyButton(), nullptr) << "no address yet";
    EXPECT_FALSE(window->inspector()->shownTexts().contains("Waiting for an address\u2026")) << "no agent has answered";

    auto& agents = qm::LinuxAgentServices::shared();
    qm::LinuxAgentInfo info;
    info.agentVersion = "1.0.0";
    agents.updateInfo(work->id(), info);
    spin();
    EXPECT_TRUE(window->inspector()->shownTexts().contains("Waiting for an address\u2026"));
    agents.updateAddress(work->id(), "192.168.64.12");
    spin();
    ASSERT_NE(copyButton(), nullptr);
    EXPECT_TRUE(window->inspector()->shownTexts().contains("192.168.64.12"));
    EXPECT_EQ(copyButton()->toolTip(), "Copy IP Address");
    QGuiApplication::clipboard()->setText("before");
    copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "192.168.64.12");
    EXPECT_EQ(copyButton()->toolTip(), "Copied");
    EXPECT_EQ(copyButton()->accessibleName(), "Copied");
    agents.removeStatus(work->id());
}

// A template's name has the kit's lock beside it, drawn as the shelf draws it (no font on a
// desktop need have a lock character); other VMs have none.
TEST_F(LibraryWindowTest, TheInspectorMarksATemplateWithTheKitsLock)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto* mark = window->inspector()->findChild<QWidget*>(QStringLiteral("templateMark"));
    ASSERT_TRUE(mark);
    for (const auto& [name, marked] :
        std::vector<std::pair<std::string, bool>> { { "Windows 11", true }, { "Work Desktop", false } }) {
        sample.model()->setSelection(sample.named(name)->id());
        spin();
        EXPECT_EQ(mark->isVisibleTo(window->inspector()), marked) << name;
    }
    sample.model()->setSelection(sample.named("Windows 11")->id());
    spin();
    EXPECT_EQ(mark->accessibleName(), "Template");
    auto image = mark->grab().toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += image.pixelColor(x, y) != image.pixelColor(0, 0);
    EXPECT_GT(inked, image.width() * image.height() / 8) << "the lock is drawn";
}

namespace {

    // The value beside a facts row's label.
    QLabel* factValue(InspectorView* inspector, const QString& label)
    {
        auto* facts = inspector->findChild<QWidget*>(QStringLiteral("facts"));
        auto* grid = facts ? qobject_cast<QGridLayout*>(facts->layout()) : nullptr;
        for (int row = 0; grid && row < grid->rowCount(); ++row) {
            auto* name = grid->itemAtPosition(row, 0);
            auto* cell = grid->itemAtPosition(row, 1);
            auto* shown = name ? qobject_cast<QLabel*>(name->widget()) : nullptr;
            if (shown && shown->text() == label && shown->isVisibleTo(facts) && cell && cell->widget())
                return cell->widget()->findChild<QLabel*>();
        }
        return nullptr;
    }

}

// The facts update in place: while the VM's state changes and a download moves on, the rows stay
// the same widgets, so a keyboard focus on the disc button and a selection in a value stay where
// the person put them.
TEST_F(LibraryWindowTest, AFocusAndASelectionInTheFactsOutliveTheModelsTicks)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    window->activateWindow();
    ASSERT_TRUE(tarnwell::runEventsUntil([&] { return window->isActiveWindow(); }, 5s));
    auto* inspector = window->inspector();
    auto* facts = inspector->findChild<QWidget*>(QStringLiteral("facts"));
    ASSERT_TRUE(facts);
    auto hold = [&](const std::string& name, const QString& value) {
        sample.model()->setSelection(sample.named(name)->id());
        QToolButton* disc = nullptr;
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] {
                disc = inspector->findChild<QToolButton*>(QStringLiteral("discMenu"));
                return inspector->item() == sample.named(name) && disc && disc->isVisibleTo(inspector)
                    && factValue(inspector, value);
            },
            5s));
        auto* label = factValue(inspector, value);
        if (!disc || !label)
            return std::pair<QToolButton*, QLabel*>();
        disc->setFocus(Qt::TabFocusReason);
        label->setSelection(0, 3);
        EXPECT_EQ(QApplication::focusWidget(), disc);
        EXPECT_EQ(label->selectedText().size(), 3) << label->text().toStdString();
        return std::pair(disc, label);
    };
    auto rowsNow = [&] {
        auto labels = facts->findChildren<QLabel*>();
        return QSet<QLabel*>(labels.begin(), labels.end());
    };

    // A download's progress: the VM downloading its installer is shown, its bar moves on.
    auto fedora = sample.named("Fedora Workstation");
    auto [disc, memory] = hold("Fedora Workstation", QStringLiteral("Memory"));
    ASSERT_TRUE(disc && memory);
    auto selected = memory->selectedText();
    auto rows = rowsNow();
    QProgressBar* bar = nullptr;
    for (auto* found : inspector->findChildren<QProgressBar*>())
        if (found->isVisibleTo(inspector) && found->maximum() == 1000)
            bar = found;
    ASSERT_TRUE(bar);
    for (int64_t received : { 1'300'000'000, 1'600'000'000, 2'000'000'000 }) {
        sample.model()->installs()->phases.modify([&](auto& phases) {
            phases[fedora->id()] = qm::InstallPhase::downloading({ received, 2'300'000'000, 18'400'000, 40 });
        });
        int expected = int(double(received) / 2'300'000'000 * 1000);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return std::abs(bar->value() - expected) <= 1; }, 5s))
            << bar->value() << " for " << expected;
        EXPECT_EQ(QApplication::focusWidget(), disc);
        EXPECT_EQ(memory->selectedText(), selected);
    }
    EXPECT_EQ(rowsNow(), rows) << "the rows were built again";

    // The VM's state: the running VM pauses and resumes.
    auto work = sample.named("Work Desktop");
    std::tie(disc, memory) = hold("Work Desktop", QStringLiteral("Memory"));
    ASSERT_TRUE(disc && memory);
    selected = memory->selectedText();
    rows = rowsNow();
    for (auto [action, state] : { std::pair(qm::VMAction::pause, qm::VMState::paused),
             std::pair(qm::VMAction::resume, qm::VMState::running) }) {
        sample.model()->perform(action, work);
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] {
                auto pill = state == qm::VMState::paused ? QStringLiteral("(Paused)") : QStringLiteral("(Running)");
                return work->runner()->state() == state && inspector->shownTexts().contains(pill);
            },
            5s))
            << inspector->shownTexts().join(" | ").toStdString();
        EXPECT_EQ(QApplication::focusWidget(), disc);
        EXPECT_EQ(memory->selectedText(), selected);
    }
    EXPECT_EQ(rowsNow(), rows) << "the rows were built again";
}

TEST_F(LibraryWindowTest, EmptyLibraryAndEmptyResults)
{
    SampleLibrary empty(SampleLibrary::Contents::empty);
    auto window = make(empty);
    window->searchField()->setText("anything");
    spin();
    EXPECT_EQ(window->detailPage(), "emptyShelf");

    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto full = make(sample);
    full->searchField()->setText("zeppelin");
    spin();
    EXPECT_EQ(full->detailPage(), "empty");
    EXPECT_EQ(full->emptyStateTitle(), "No Results for \u201Czeppelin\u201D");
    full->searchField()->clear();
    full->setSidebarSelection(qm::SidebarItem::shelf(qm::ShelfFilter::macOS));
    spin();
    EXPECT_EQ(full->emptyStateTitle(), "No macOS VMs");
}

// The selection follows what the shelf shows: a search or a filter that leaves the selected VM out
// leaves nothing selected, and the inspector shows what it shows then; one that keeps it keeps it.
TEST_F(LibraryWindowTest, ASearchOrFilterThatLeavesTheSelectedVMOutSelectsNothing)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto* inspector = window->inspector();
    auto model = sample.model();
    auto windows = sample.named("Windows 11");
    ASSERT_TRUE(windows);
    auto selected = [&](const std::shared_ptr<qm::VMItem>& item) {
        model->setSelection(item->id());
        return tarnwell::runEventsUntil([&] { return inspector->item() == item; }, 5s);
    };
    auto showsNothing = [&] {
        return tarnwell::runEventsUntil(
            [&] {
                return !model->selection() && !inspector->item() && inspector->shownTexts().contains("No Selection");
            },
            5s);
    };

    ASSERT_TRUE(selected(windows));
    // Kept by a search it matches, in any case.
    window->searchField()->setText("win");
    spin();
    EXPECT_EQ(model->selection(), windows->id());
    EXPECT_EQ(inspector->item(), windows);
    // Left out, also where the search finds nothing at all.
    for (const char* search : { "fedora", "zeppelin" }) {
        SCOPED_TRACE(search);
        ASSERT_TRUE(selected(windows));
        window->searchField()->setText(search);
        EXPECT_TRUE(showsNothing()) << inspector->shownTexts().join(" | ").toStdString();
        window->searchField()->clear();
        spin();
        EXPECT_FALSE(model->selection()) << "the selection came back with the search cleared";
    }
    // A sidebar filter narrows the shelf as a search does; the order alone changes nothing.
    ASSERT_TRUE(selected(windows));
    window->setSort(qm::ShelfSort::size);
    spin();
    EXPECT_EQ(model->selection(), windows->id());
    window->setSidebarSelection(qm::SidebarItem::shelf(qm::ShelfFilter::linux));
    EXPECT_TRUE(showsNothing());
    auto fedora = sample.named("Fedora Workstation");
    ASSERT_TRUE(fedora && selected(fedora));
    window->setSidebarSelection(qm::SidebarItem::shelf(qm::ShelfFilter::windows));
    EXPECT_TRUE(showsNothing());
    // A page without the shelf keeps the selection the inspector shows.
    window->setSidebarSelection(qm::SidebarItem::shelf(qm::ShelfFilter::all));
    ASSERT_TRUE(selected(fedora));
    window->setSidebarSelection(qm::SidebarItem::downloads());
    spin();
    EXPECT_EQ(model->selection(), fedora->id());
    EXPECT_EQ(inspector->item(), fedora);
}

// A damaged configuration reads as a VM that can't be opened, never as an install in progress.
TEST_F(LibraryWindowTest, DamagedVMShowsItsProblem)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto damaged = sample.named("Old Lab");
    ASSERT_TRUE(damaged);
    sample.model()->setSelection(damaged->id());
    spin();
    auto texts = window->inspector()->shownTexts();
    EXPECT_TRUE(texts.contains("Can't Be Opened")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("(Can't Be Opened)"));
    EXPECT_FALSE(texts.contains("Installation Stopped"));
    EXPECT_FALSE(texts.contains("[Try Again]"));
    auto row = window->shelfModel()->rowOf(damaged->id());
    ASSERT_TRUE(row);
    EXPECT_FALSE(window->shelfModel()->rowAt(*row).shown.primaryAction);
    EXPECT_EQ(window->shelfModel()->rowAt(*row).shown.overlay, qm::ScreenOverlay::unreadable);
}

TEST_F(LibraryWindowTest, ArrowKeysWalkTheGridAndSpaceOpensThePreview)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto* shelf = window->shelf();
    shelf->setFocus();
    press(shelf, Qt::Key_Right);
    spin();
    EXPECT_EQ(sample.model()->selection(), window->shelfModel()->rowAt(0).entry.id());
    press(shelf, Qt::Key_Down);
    spin();
    int columns = shelf->columns();
    EXPECT_EQ(sample.model()->selection(), window->shelfModel()->rowAt(std::min(columns, 5)).entry.id());
    press(shelf, Qt::Key_Left);
    spin();
    EXPECT_EQ(sample.model()->selection(), window->shelfModel()->rowAt(std::min(columns, 5) - 1).entry.id());
    press(shelf, Qt::Key_Space);
    spin();
    QPointer<QDialog> preview = window->findChild<QDialog*>("quickPreview");
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isVisible());
    press(preview, Qt::Key_Space);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    spin();
    EXPECT_TRUE(!preview || !preview->isVisible());
}

TEST_F(LibraryWindowTest, ContextMenuFollowsTheRules)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto titles = [&](const std::string& name) {
        std::unique_ptr<QMenu> menu(window->makeContextMenu(sample.named(name), nullptr));
        QStringList shown;
        for (auto* action : menu->actions())
            if (!action->isSeparator())
                shown << action->text() + (action->isEnabled() ? "" : "-");
        return shown;
    };
    auto running = titles("Work Desktop");
    auto start = running.mid(0, 5);
    start.replaceInStrings("-", "");
    EXPECT_EQ(start, (QStringList { "Open", "Shut Down", "Pause", "Suspend", "Force Stop" }));
    EXPECT_TRUE(running.contains("Delete\u2026-"));
    auto suspended = titles("Build Server");
    EXPECT_EQ(suspended[1], "Resume");
    EXPECT_TRUE(suspended.contains("Show in Files"));
    auto templ = titles("Windows 11");
    EXPECT_EQ(templ[1], "New from Template\u2026");
    auto paused = titles("Alpine Edge");
    EXPECT_TRUE(paused.contains("Resume Download"));

    std::filesystem::path revealed;
    window->reveal = [&](const std::filesystem::path& path) { revealed = path; };
    std::unique_ptr<QMenu> menu(window->makeContextMenu(sample.named("Build Server"), nullptr));
    for (auto* action : menu->actions())
        if (action->text() == "Show in Files")
            action->trigger();
    EXPECT_EQ(revealed, sample.named("Build Server")->bundle().url());
}

// Switching VMs within the delay saves the typed notes to the VM they were typed for; quitting
// saves them too.
TEST_F(LibraryWindowTest, NotesAreSavedToTheirVMOnSwitchAndOnQuit)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto work = sample.named("Work Desktop");
    auto build = sample.named("Build Server");
    sample.model()->setSelection(work->id());
    spin();
    auto* editor = window->inspector()->organize()->notes()->editor();
    editor->setPlainText("Rebuild on Fridays");
    sample.model()->setSelection(build->id());
    spin();
    ASSERT_EQ(notes.saved.size(), 1u);
    EXPECT_EQ(notes.saved[0], (std::pair<std::string, std::string> { "Work Desktop", "Rebuild on Fridays" }));
    EXPECT_EQ(editor->toPlainText(), "");

    editor->setPlainText("Keep the cache");
    // The quit notice, as the application sends it.
    QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection);
    ASSERT_EQ(notes.saved.size(), 2u);
    EXPECT_EQ(notes.saved[1], (std::pair<std::string, std::string> { "Build Server", "Keep the cache" }));
}

TEST_F(LibraryWindowTest, StoredChoicesAndInspectorToggle)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    sample.preferences().setValue("library.layout", qm::Json("List"));
    auto window = make(sample);
    EXPECT_EQ(window->shelf()->shelfLayout(), qm::ShelfLayout::grid);
    EXPECT_EQ(window->inspectorToggleHelp(), "Hide Inspector");
    window->setShowsInspector(false);
    EXPECT_EQ(window->inspectorToggleHelp(), "Show Inspector");
    window->setLayout(qm::ShelfLayout::list);
    EXPECT_EQ(sample.preferences().stringValue("library.layout", ""), "list");
    EXPECT_EQ(window->importDropped({ "/tmp/notes.txt" }), false);
    EXPECT_EQ(window->importDropped({ "/tmp/Lab.utm", "/tmp/notes.txt" }), true);
    // The import it started ends (the bundle isn't there) before the library goes.
    EXPECT_TRUE(sample.settle());
}

namespace {

    // Shows `vm` in the inspector at its narrowest width, a middle one and its widest, and hands
    // each width and the inspector's viewport to `check` once the inspector is laid out for it.
    void atInspectorWidths(LibraryWindow& window, SampleLibrary& sample, const std::string& vm,
        const std::function<void(int, QWidget*)>& check)
    {
        auto item = sample.named(vm);
        sample.model()->setSelection(item->id());
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return showsMeasuredDisk(window.inspector(), item); }, 30s))
            << vm << ": " << window.inspector()->shownTexts().join(" | ").toStdString();
        auto* splitter = window.findChild<QSplitter*>(QStringLiteral("libraryView"));
        auto* viewport = window.inspector()->findChild<QScrollArea*>()->viewport();
        for (int width : { 240, 300, 400 }) {
            splitter->setSizes({ 200, 1200 - 200 - width, width });
            // A change of width is laid out a level of layouts at a time, one turn of the loop each.
            EXPECT_TRUE(tarnwell::runEventsUntilLaidOut(window.inspector(), 10s)) << vm << " at " << width;
            check(width, viewport);
        }
    }

}

// The name and the words of a fact stay whole at every width of the inspector: the state pill
// takes a line under a name it would cut, and a value of words wraps.
TEST_F(LibraryWindowTest, TheInspectorKeepsNamesAndFactsWhole)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    window->resize(1200, 760);
    for (const char* vm : { "Work Desktop", "Fedora Workstation" })
        atInspectorWidths(*window, sample, vm, [&](int width, QWidget*) {
            bool nameWhole = false, networkWhole = false;
            // The label has no meta-object of its own: found among the labels by its type.
            for (auto* found : window->inspector()->findChildren<QLabel*>()) {
                auto* label = dynamic_cast<StorageLabel*>(found);
                if (!label || !label->isVisibleTo(window->inspector()))
                    continue;
                if (label->fullText() == QString::fromUtf8(vm))
                    nameWhole = label->text() == label->fullText();
                if (label->fullText().startsWith(QStringLiteral("Shared with")))
                    networkWhole = label->text() == label->fullText()
                        && label->height() >= label->heightForWidth(label->width());
            }
            // At the narrowest, "Fedora Workstation" alone is wider than the column: cut in the
            // middle then, with the whole name as its tooltip.
            if (std::string_view(vm) == "Work Desktop" || width > 240) {
                EXPECT_TRUE(nameWhole) << vm << " at " << width;
            }
            EXPECT_TRUE(networkWhole) << vm << " at " << width;
        });
}

// The cause of a failed download is read as the message above it is: in the kit's secondary
// text colour, not the faint tertiary one.
TEST_F(LibraryWindowTest, AFailedInstallsCauseReadsAsSecondaryText)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto fedora = sample.named("Fedora Workstation");
    sample.model()->setSelection(fedora->id());
    sample.model()->installs()->phases.modify([&](auto& phases) {
        phases[fedora->id()] = qm::InstallPhase::failed(qm::VMProblem("Download Interrupted",
            "Check your internet connection. The download picks up where it stopped.", qm::VMProblem::Recovery::retry(),
            "Couldn't resolve host name."));
    });
    spin();
    QLabel* cause = nullptr;
    for (auto* label : window->inspector()->findChildren<QLabel*>())
        if (label->text() == QStringLiteral("Couldn't resolve host name.") && label->isVisibleTo(window->inspector()))
            cause = label;
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(
        cause->palette().color(QPalette::WindowText), tarnwell::themeColor(cause, tarnwell::ThemeToken::textSecondary));
}

// The inspector's buttons wrap rather than run past the column's edge, where nobody sees them.
TEST_F(LibraryWindowTest, TheInspectorsButtonsStayInsideItsColumn)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    // A suspended VM ("VM Settings…" beside "Discard Saved State…"), a paused download and one
    // under way.
    for (const char* vm : { "Build Server", "Alpine Edge", "Fedora Workstation" })
        atInspectorWidths(*window, sample, vm, [&](int width, QWidget* viewport) {
            int shown = 0;
            for (auto* button : window->inspector()->findChildren<QAbstractButton*>()) {
                if (!button->isVisibleTo(window->inspector()) || button->text().isEmpty())
                    continue;
                ++shown;
                auto right = button->mapTo(viewport, QPoint(button->width(), 0)).x();
                EXPECT_LE(right, viewport->width()) << vm << " " << width << ": " << button->text().toStdString();
            }
            EXPECT_GT(shown, 1) << vm << " " << width;
        });
}

// Every fact stays inside the column, from the inspector's narrowest width to its widest: a value
// of words wraps and shows whole; a path or an address that doesn't fit is cut in the middle on
// one line and shows whole as its tooltip.
TEST_F(LibraryWindowTest, FactsWrapOrAreCutInTheMiddleToFitTheColumn)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    const QString network = QStringLiteral("Shared with this computer (NAT)");
    atInspectorWidths(*window, sample, "Work Desktop", [&](int width, QWidget* viewport) {
        auto* facts = window->inspector()->findChild<QWidget*>(QStringLiteral("facts"));
        ASSERT_TRUE(facts);
        int networkValues = 0;
        for (auto* label : facts->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(facts) || label->text().isEmpty())
                continue;
            auto text = label->text().toStdString();
            EXPECT_LE(label->mapTo(viewport, QPoint(label->width(), 0)).x(), viewport->width())
                << width << ": " << text;
            auto* value = dynamic_cast<StorageLabel*>(label);
            if (value && value->wordWrap()) {
                EXPECT_EQ(value->text(), value->fullText()) << width << ": " << text;
                EXPECT_GE(value->height(), value->heightForWidth(value->width())) << width << ": " << text;
                networkValues += value->fullText() == network;
                continue;
            }
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << width << ": " << text;
            if (!value)
                continue;
            EXPECT_EQ(value->toolTip(), value->fullText());
            if (value->text() != value->fullText()) {
                EXPECT_TRUE(value->text().contains(QChar(0x2026))) << width << ": " << text;
                EXPECT_FALSE(value->text().endsWith(QChar(0x2026))) << width << ": " << text;
            }
            networkValues += value->fullText() == network;
        }
        EXPECT_EQ(networkValues, 1) << width;
    });
}

namespace {

    // Counts the facts' values of words the inspector paints, and notes each painted with less
    // height than its words need at its width, once.
    struct CutPaints : QObject {
        explicit CutPaints(QWidget* inspector)
            : inspector(inspector)
        {
            qApp->installEventFilter(this);
        }
        ~CutPaints() override { qApp->removeEventFilter(this); }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            auto* value = event->type() == QEvent::Paint ? dynamic_cast<StorageLabel*>(watched) : nullptr;
            if (!value || !value->wordWrap() || !inspector->isAncestorOf(value))
                return false;
            ++painted;
            int needed = value->heightForWidth(value->width());
            auto shown = QStringLiteral("%1 (%2 of %3 px)").arg(value->text()).arg(value->height()).arg(needed);
            if (value->height() < needed && !cut.contains(shown))
                cut << shown;
            return false;
        }
        QWidget* inspector;
        int painted = 0;
        QStringList cut;
    };

}

// A fact is whole in every frame the inspector paints, not only once its layout settles: rows made
// for a selection and a Disk value lengthened by its measure were laid out a level of the column at
// a turn of the event loop, and each turn painted the rows squeezed into the room they had before.
TEST_F(LibraryWindowTest, TheInspectorPaintsNoFactCutWhileItLaysItselfOut)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto* splitter = window->findChild<QSplitter*>(QStringLiteral("libraryView"));
    CutPaints paints(window->inspector());
    auto show = [&](const std::string& name) {
        auto item = sample.named(name);
        sample.model()->setSelection(item->id());
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return showsMeasuredDisk(window->inspector(), item); }, 30s))
            << name;
        EXPECT_TRUE(tarnwell::runEventsUntilLaidOut(window->inspector(), 10s)) << name;
    };
    show("Work Desktop");
    // Narrow enough that the network's words and the measured disk's take two lines.
    splitter->setSizes({ 200, 1200 - 200 - 240, 240 });
    EXPECT_TRUE(tarnwell::runEventsUntilLaidOut(window->inspector(), 10s));
    show("Fedora Workstation");
    show("Work Desktop");
    EXPECT_GT(paints.painted, 0) << "the inspector was painted";
    EXPECT_TRUE(paints.cut.isEmpty()) << "painted cut: " << paints.cut.join(" | ").toStdString();
}

namespace {

    // The names of the entries a reload repaints.
    std::vector<std::string> repaintedBy(ShelfModel& shelf)
    {
        std::vector<std::string> names;
        auto watch = QObject::connect(&shelf, &QAbstractItemModel::dataChanged,
            [&](const QModelIndex& at) { names.push_back(shelf.rowAt(at.row()).facts.name); });
        shelf.reload();
        QObject::disconnect(watch);
        if (shelf.lastRepaintedRows() != int(names.size()))
            names.push_back("(all " + std::to_string(shelf.lastRepaintedRows()) + ")");
        return names;
    }

}

// A reload that changes one VM repaints that VM's entry only.
TEST_F(LibraryWindowTest, OneChangeRepaintsOneEntry)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    // Pictures are decoded off the main thread, and each one that lands is a change of its own:
    // wait for them all, so that the reload below sees only the change made here.
    ASSERT_TRUE(sample.settle([&] {
        for (const auto& item : sample.model()->itemList())
            if (std::filesystem::exists(item->bundle().thumbnail()) && !item->thumbnail())
                return false;
        return true;
    }));
    spin();
    ASSERT_EQ(repaintedBy(*window->shelfModel()), std::vector<std::string> {}) << "nothing else changes meanwhile";
    auto build = sample.named("Build Server");
    auto config = *build->config();
    config.spec.cpuCount = 2;
    build->saveConfig(config);
    EXPECT_EQ(repaintedBy(*window->shelfModel()), std::vector<std::string> { "Build Server" });
}

// Rows are read when asked for: a change of a row nobody has read repaints nothing, and the row
// reads as it is now when it is asked for.
TEST_F(LibraryWindowTest, UnreadRowsRepaintNothingAndReadAsTheyAreNow)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    ShelfModel shelf(sample.model());
    sample.settle();
    spin();
    auto build = sample.named("Build Server");
    auto row = shelf.rowOf(build->id());
    ASSERT_TRUE(row);
    auto config = *build->config();
    config.spec.cpuCount += 1;
    build->saveConfig(config);
    sample.settle();
    EXPECT_EQ(repaintedBy(shelf), std::vector<std::string> {});
    EXPECT_EQ(shelf.rowAt(*row).config->spec.cpuCount, config.spec.cpuCount);
    config.spec.cpuCount += 1;
    build->saveConfig(config);
    sample.settle();
    EXPECT_EQ(repaintedBy(shelf), std::vector<std::string> { "Build Server" });
}

// A large library's order is worked out away from the main thread: the rows that land are those a
// reload in the turn gives, each once, and a change that comes while the order is worked out is
// read after it lands.
TEST_F(LibraryWindowTest, AnOrderWorkedOutAwayLandsAsAReloadReads)
{
    ShelfModel::setOrderedAwayAbove(0);
    struct Restore {
        ~Restore() { ShelfModel::setOrderedAwayAbove(1000); }
    } restore;
    SampleLibrary sample(SampleLibrary::Contents::sample);
    sample.settle();
    ShelfModel shelf(sample.model());
    auto rows = [](const ShelfModel& model) {
        std::vector<std::string> shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown.push_back(model.rowAt(row).entry.id().text() + " " + model.rowAt(row).facts.name);
        return shown;
    };
    auto land = [&] {
        for (int i = 0; i < 500 && !shelf.isOrdering(); ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(shelf.isOrdering()) << "the order is worked out away";
        // Waited for by the clock: on a loaded machine the order's thread may not get a processor
        // for a while, and a count of empty event-loop turns passes in a fraction of a second.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !shelf.isOrdering(); }, std::chrono::seconds(10)))
            << "the order never landed";
        spin();
    };
    auto rename = [&](const std::string& from, const std::string& to) {
        auto item = sample.named(from);
        ASSERT_TRUE(item) << from;
        auto config = *item->config();
        config.spec.name = to;
        item->saveConfig(config);
    };
    auto everything = [&] { sample.model()->spawn(sample.model()->reloadLibrary()); };
    rename("Build Server", "Zed Server");
    everything();
    sample.settle();
    land();
    ShelfModel fresh(sample.model());
    EXPECT_EQ(rows(shelf), rows(fresh));
    auto shown = rows(shelf);
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()).size(), shown.size()) << "no row twice";

    // Two changes, the second while the first's order is worked out.
    rename("Zed Server", "Build Server");
    everything();
    sample.settle();
    for (int i = 0; i < 500 && !shelf.isOrdering(); ++i)
        QCoreApplication::processEvents();
    rename("Work Desktop", "Aardvark Desktop");
    everything();
    sample.settle();
    land();
    for (int i = 0; i < 20 && rows(shelf) != rows(ShelfModel(sample.model())); ++i)
        land();
    EXPECT_EQ(rows(shelf), rows(ShelfModel(sample.model())));
    EXPECT_EQ(shelf.rowAt(0).facts.name, "Aardvark Desktop");
}

// The facts of a library being ordered are read over several turns: a VM renamed after its facts
// were read, before the order lands, takes its new place once the order is worked out again.
TEST_F(LibraryWindowTest, AVMChangedWhileTheShelfReadsItsFactsIsReadAgain)
{
    ShelfModel::setOrderedAwayAbove(0);
    ShelfModel::setFactsInOneTurn(std::chrono::nanoseconds(0));
    struct Restore {
        ~Restore()
        {
            ShelfModel::setOrderedAwayAbove(1000);
            ShelfModel::setFactsInOneTurn(std::chrono::milliseconds(4));
        }
    } restore;
    SampleLibrary sample(SampleLibrary::Contents::many, 300);
    ASSERT_TRUE(sample.settle([&] { return sample.model()->itemList().size() == 300; }));
    ShelfModel shelf(sample.model());
    ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !shelf.isOrdering(); }, std::chrono::seconds(10)));
    sample.model()->spawn(sample.model()->reloadLibrary());
    sample.settle();
    // Started in this turn's reload: its first slice is read, the rest wait for later turns.
    for (int i = 0; i < 500 && !shelf.isOrdering(); ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(shelf.isOrdering());
    auto first = sample.model()->itemList().front();
    auto config = *first->config();
    config.spec.name = "Zz Last";
    first->saveConfig(config);
    ASSERT_TRUE(tarnwell::runEventsUntil(
        [&] { return !shelf.isOrdering() && shelf.rowCount() == 300 && shelfNames(shelf).back() == "Zz Last"; },
        std::chrono::seconds(10)))
        << (shelf.rowCount() ? shelfNames(shelf).back() : "no rows");
    EXPECT_EQ(shelfNames(shelf), shelfNames(ShelfModel(sample.model())));
    // The index the order brought finds the renamed VM's row.
    auto renamed = sample.named("Zz Last");
    ASSERT_TRUE(renamed);
    config.spec.cpuCount += 1;
    renamed->saveConfig(config);
    sample.settle();
    spin();
    EXPECT_EQ(shelf.rowAt(299).config->spec.cpuCount, config.spec.cpuCount);
}

// Sizes measured for many VMs at once, as after a launch, move no row of a shelf in name order, so
// the shelf keeps its rows; where it is in size order they move, as a fresh shelf orders them.
TEST_F(LibraryWindowTest, ManySizesMeasuredAtOnceMoveRowsOnlyInSizeOrder)
{
    SampleLibrary sample(SampleLibrary::Contents::many, 200);
    const auto& items = sample.model()->itemList();
    // Until each of `some` is measured above the size it had.
    auto measured = [&](const std::vector<std::shared_ptr<qm::VMItem>>& some, const std::vector<int64_t>& had) {
        return sample.settle([&] {
            for (size_t i = 0; i < some.size(); ++i)
                if (some[i]->allocatedBytes() <= had[i])
                    return false;
            return true;
        });
    };
    ASSERT_TRUE(sample.settle([&] { return items.size() == 200; }));
    ASSERT_TRUE(measured(items, std::vector<int64_t>(items.size(), 0)));
    ShelfModel shelf(sample.model());
    spin();
    int resets = 0;
    QObject::connect(&shelf, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // A package grows by `bytes` of written data, and is measured again with the others.
    auto grow = [&](std::vector<std::shared_ptr<qm::VMItem>> some, size_t bytes) {
        for (const auto& item : some) {
            std::ofstream file(item->bundle().url() / "Grown.bin", std::ios::binary | std::ios::app);
            file << std::string(bytes, 'x');
        }
        std::vector<int64_t> had;
        for (const auto& item : some)
            had.push_back(item->allocatedBytes());
        qm::VMItem::refreshAllocatedBytes(some);
        ASSERT_TRUE(measured(some, had));
        spin();
    };
    std::vector<std::shared_ptr<qm::VMItem>> last(items.end() - 100, items.end());
    grow(last, 64 * 1024);
    EXPECT_EQ(resets, 0) << "sizes move no row in name order";
    EXPECT_EQ(shelfNames(shelf), shelfNames(ShelfModel(sample.model())));

    shelf.setQuery(qm::ShelfFilter::all, std::nullopt, "", qm::ShelfSort::size);
    auto bySize = [&] {
        ShelfModel fresh(sample.model());
        fresh.setQuery(qm::ShelfFilter::all, std::nullopt, "", qm::ShelfSort::size);
        return shelfNames(fresh);
    };
    ASSERT_EQ(shelfNames(shelf), bySize());
    std::vector<std::shared_ptr<qm::VMItem>> first(items.begin(), items.begin() + 100);
    grow(first, 256 * 1024);
    EXPECT_EQ(shelfNames(shelf), bySize()) << "the grown VMs come first in size order";
}

// A large library's VMs are watched over several turns: a VM changed before it is watched is read
// once watching ends, by the shelf (its place) and by the sidebar (its tag).
TEST_F(LibraryWindowTest, AVMChangedBeforeItIsWatchedIsReadOnceWatchingEnds)
{
    SampleLibrary sample(SampleLibrary::Contents::many, 1200);
    ASSERT_TRUE(sample.settle([&] { return sample.model()->itemList().size() == 1200; }));
    LibrarySidebarView sidebar(sample.model());
    ShelfModel shelf(sample.model());
    auto last = sample.model()->itemList().back();
    auto config = *last->config();
    config.spec.name = "Aardvark";
    config.tags = { "Late" };
    last->saveConfig(config);
    auto settled = [&] {
        return !shelf.isOrdering() && shelf.rowCount() > 0 && shelf.rowAt(0).facts.name == "Aardvark"
            && sidebar.shownRows().contains(QStringLiteral("Late 1"));
    };
    for (int i = 0; i < 3000 && !settled(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_TRUE(settled()) << sidebar.shownRows().join(", ").toStdString() << " / " << shelf.isOrdering() << " "
                           << (shelf.rowCount() ? shelf.rowAt(0).facts.name : "");
    EXPECT_EQ(shelf.rowCount(), 1200);
}

// A VM made after another went may take the gone one's address: it is watched as new, and what was
// held for the gone one goes.
TEST_F(LibraryWindowTest, AVMAtAGoneOnesAddressIsWatchedAsNew)
{
    SampleLibrary sample(SampleLibrary::Contents::many, 2);
    ASSERT_TRUE(sample.settle([&] { return sample.model()->itemList().size() == 2; }));
    const auto& items = sample.model()->itemList();
    WatchedItems<int> watched;
    int made = 0;
    auto watch = [&](const auto&) { return ++made; };
    EXPECT_FALSE(watchInTurns(items, watched, 1000, watch));
    EXPECT_FALSE(watchInTurns(items, watched, 1000, watch));
    EXPECT_EQ(made, 2) << "the VMs still listed keep what was held for them";
    // The same address with another owner stands for a new VM where the first one was.
    auto other = std::make_shared<int>();
    std::vector<std::shared_ptr<qm::VMItem>> replaced { std::shared_ptr<qm::VMItem>(other, items[0].get()), items[1] };
    EXPECT_FALSE(watchInTurns(replaced, watched, 1000, watch));
    EXPECT_EQ(made, 3);
    EXPECT_EQ(watched.at(items[0].get()).held, 3);
    EXPECT_EQ(watched.at(items[1].get()).held, 2);
}

// The turns after the first go on where the last one stopped while the list holds, and start over,
// keeping what is held, once it changes.
TEST_F(LibraryWindowTest, WatchingInTurnsGoesOnWhereTheLastTurnStopped)
{
    SampleLibrary sample(SampleLibrary::Contents::many, 5);
    ASSERT_TRUE(sample.settle([&] { return sample.model()->itemList().size() == 5; }));
    auto items = sample.model()->itemList();
    WatchedItems<int> watched;
    std::vector<const qm::VMItem*> made;
    auto watch = [&](const auto& item) {
        made.push_back(item.get());
        return int(made.size());
    };
    EXPECT_TRUE(watchInTurns(items, watched, 2, watch));
    EXPECT_TRUE(watchInTurns(items, watched, 2, watch));
    EXPECT_EQ(made.size(), 4u);
    // One VM goes before the last turn: the rest are watched, nobody twice, the gone one dropped.
    auto shorter = items;
    shorter.erase(shorter.begin() + 1);
    EXPECT_FALSE(watchInTurns(shorter, watched, 2, watch));
    EXPECT_FALSE(watchInTurns(shorter, watched, 2, watch));
    EXPECT_EQ(made,
        (std::vector<const qm::VMItem*> {
            items[0].get(), items[1].get(), items[2].get(), items[3].get(), items[4].get() }));
    EXPECT_EQ(watched.size(), 4u);
    EXPECT_FALSE(watched.contains(items[1].get()));
    EXPECT_EQ(watched.at(items[4].get()).held, 5);
}

// A shelf that goes while its order is worked out is told nothing after it went.
TEST_F(LibraryWindowTest, AShelfGoneWhileItsOrderIsWorkedOutIsNotToldOfIt)
{
    ShelfModel::setOrderedAwayAbove(0);
    struct Restore {
        ~Restore() { ShelfModel::setOrderedAwayAbove(1000); }
    } restore;
    SampleLibrary sample(SampleLibrary::Contents::many, 300);
    ASSERT_TRUE(sample.settle([&] { return sample.model()->itemList().size() == 300; }));
    for (int round = 0; round < 3; ++round) {
        auto shelf = std::make_unique<ShelfModel>(sample.model());
        sample.model()->spawn(sample.model()->reloadLibrary());
        sample.settle();
        for (int i = 0; i < 500 && !shelf->isOrdering(); ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(shelf->isOrdering());
        shelf.reset();
        spin();
    }
    ShelfModel shelf(sample.model());
    EXPECT_EQ(shelf.rowCount(), 300);
}

// The toolbar's symbols were drawn once, in the colours of the appearance the window opened in: a
// window turned dark kept dark symbols on its dark toolbar, where nobody could see them.
TEST_F(LibraryWindowTest, ToolbarSymbolsFollowTheAppearance)
{
    SampleLibrary sample(SampleLibrary::Contents::empty);
    auto window = make(sample);
    // The ink's lightness, weighed by how much of each pixel it covers.
    auto ink = [&] {
        for (auto* button : window->findChildren<QToolButton*>())
            if (button->text() == QStringLiteral("New VM")) {
                auto image = button->icon().pixmap(QSize(36, 36)).toImage();
                double sum = 0, weight = 0;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x) {
                        auto pixel = image.pixelColor(x, y);
                        sum += pixel.lightnessF() * pixel.alphaF();
                        weight += pixel.alphaF();
                    }
                return weight > 0 ? sum / weight : -1.0;
            }
        return -1.0;
    };
    auto& theme = tarnwell::TarnwellTheme::named("system");
    tarnwell::applyLook(window.get(), theme, false, tarnwell::accentOf(nullptr));
    spin();
    EXPECT_LT(ink(), 0.5) << "dark ink on the light toolbar";
    tarnwell::applyLook(window.get(), theme, true, tarnwell::accentOf(nullptr));
    spin();
    EXPECT_GT(ink(), 0.5) << "light ink on the dark toolbar";
}

// The style sank the chosen layout into a darker shade of the button colour: on a dark toolbar the
// other segment, raised in the lighter shade, was the one that looked chosen.
TEST_F(LibraryWindowTest, TheChosenLayoutStandsOutOnLightAndDarkToolbars)
{
    SampleLibrary sample(SampleLibrary::Contents::empty);
    auto window = make(sample);
    window->setLayout(qm::ShelfLayout::grid);
    QToolButton* grid = nullptr;
    QToolButton* list = nullptr;
    for (auto* button : window->findChildren<QToolButton*>()) {
        if (button->accessibleName() == QStringLiteral("Grid"))
            grid = button;
        if (button->accessibleName() == QStringLiteral("List"))
            list = button;
    }
    ASSERT_TRUE(grid && list);
    ASSERT_TRUE(grid->isChecked());
    // How far the segment's pixels lie from the toolbar's colour, on average.
    auto standsOut = [&](QToolButton* button) {
        auto image = window->grab(QRect(button->mapTo(window.get(), QPoint()), button->size())).toImage();
        double bar = button->palette().color(QPalette::Window).lightnessF(), sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += std::abs(image.pixelColor(x, y).lightnessF() - bar);
        return sum / (image.width() * image.height());
    };
    for (auto* id : { "system", "midnight", "paper" })
        for (bool dark : { false, true }) {
            tarnwell::applyLook(window.get(), tarnwell::TarnwellTheme::named(id), dark, tarnwell::accentOf(nullptr));
            spin();
            EXPECT_GT(standsOut(grid), standsOut(list) + 0.02) << id << (dark ? " dark" : " light");
        }
}

// Changes of single VMs read only their rows where the rows stay where they are, and reset the
// shelf where a row moves, comes or goes: either way the rows are those a fresh read gives.
TEST_F(LibraryWindowTest, AChangedVMRereadsItsRowAloneWhileTheOrderHolds)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    ASSERT_TRUE(sample.settle([&] {
        for (const auto& item : sample.model()->itemList())
            if (std::filesystem::exists(item->bundle().thumbnail()) && !item->thumbnail())
                return false;
        return true;
    }));
    auto rows = [](const ShelfModel& shelf) {
        std::vector<std::string> shown;
        for (int row = 0; row < shelf.rowCount(); ++row) {
            auto& data = shelf.rowAt(row);
            shown.push_back(data.entry.id().text() + " " + data.facts.name + " " + data.shown.statusLine + " "
                + std::to_string(data.config ? data.config->spec.cpuCount : 0));
        }
        return shown;
    };
    auto save = [&](const std::string& name, const std::function<void(qm::VMConfig&)>& change) {
        auto item = sample.named(name);
        ASSERT_TRUE(item) << name;
        auto config = *item->config();
        change(config);
        item->saveConfig(config);
    };
    struct Query {
        qm::ShelfFilter filter;
        std::optional<std::string> tag;
        std::string search;
        qm::ShelfSort sort;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        int repainted; // -1: the rows are reset
    };
    for (auto& query : { Query { qm::ShelfFilter::all, std::nullopt, "", qm::ShelfSort::name },
             Query { qm::ShelfFilter::linux, std::string("work"), "", qm::ShelfSort::name },
             Query { qm::ShelfFilter::all, std::nullopt, "server", qm::ShelfSort::name } }) {
        SCOPED_TRACE(std::string(toString(query.filter)) + " " + query.tag.value_or("") + " " + query.search);
        ShelfModel shelf(sample.model());
        shelf.setQuery(query.filter, query.tag, query.search, query.sort);
        std::set<int> repainted;
        int resets = 0;
        QObject::connect(&shelf, &QAbstractItemModel::dataChanged,
            [&](const QModelIndex& from, const QModelIndex&) { repainted.insert(from.row()); });
        QObject::connect(&shelf, &QAbstractItemModel::modelReset, [&] { ++resets; });
        const std::vector<Step> steps {
            { "processors", [&] { save("Build Server", [](auto& c) { c.spec.cpuCount += 1; }); }, 1 },
            { "renamed, same place", [&] { save("Build Server", [](auto& c) { c.spec.name = "Build Server 2"; }); },
                1 },
            { "renamed to the end", [&] { save("Build Server 2", [](auto& c) { c.spec.name = "Zed Server"; }); }, -1 },
            { "renamed back", [&] { save("Zed Server", [](auto& c) { c.spec.name = "Build Server"; }); }, -1 },
            { "tag dropped", [&] { save("Work Desktop", [](auto& c) { c.tags = { "Dev" }; }); }, query.tag ? -1 : 1 },
            { "tag back", [&] { save("Work Desktop", [](auto& c) {
                                    c.tags = { "Work", "Dev" };
                                }); },
                query.tag ? -1 : 1 },
        };
        for (auto& step : steps) {
            SCOPED_TRACE(step.what);
            // Read as a view reads the rows it shows: a row nobody has read yet has nothing to repaint.
            rows(shelf);
            repainted.clear();
            resets = 0;
            step.change();
            sample.settle();
            spin();
            ShelfModel fresh(sample.model());
            fresh.setQuery(query.filter, query.tag, query.search, query.sort);
            EXPECT_EQ(rows(shelf), rows(fresh));
            if (!query.tag && query.search.empty()) {
                EXPECT_EQ(resets > 0, step.repainted < 0);
                if (step.repainted >= 0) {
                    EXPECT_EQ(int(repainted.size()), step.repainted);
                }
            }
        }
    }
}

}

namespace {

// How many tiles share the first row, as laid out on screen.
int tilesInFirstRow(ShelfView* shelf)
{
    auto* model = shelf->model();
    int top = shelf->visualRect(model->index(0, 0)).top();
    int count = 0;
    for (int row = 0; row < model->rowCount(); ++row)
        count += shelf->visualRect(model->index(row, 0)).top() == top;
    return count;
}

}

// The tiles fill the rows the shelf counts, at any width it went through and whether or not the
// scroll bar shows, and the selection stays highlighted in either layout.
TEST_F(LibraryWindowTest, TheGridKeepsItsColumnsAndTheListItsSelection)
{
    // The application's own style, which lays the shelf's scroll bar over it.
    QApplication::setStyle(tarnwell::makeStyle());
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto* shelf = window->shelf();
    window->show();
    for (int width : { 900, 980, 1500, 1100, 1900, 1200 }) {
        window->resize(width, 760);
        spin();
        EXPECT_EQ(tilesInFirstRow(shelf), shelf->columns()) << width << " wide";
        // Never one large tile between wide gutters where two smaller ones fit.
        if (shelf->width() > 2 * ShelfView::compactTileWidth + 3 * ShelfView::spacing) {
            EXPECT_GE(shelf->columns(), 2) << width << " wide";
        }
        // No room is left for one more tile, and the row sits in the middle with the tiles'
        // spacing between them.
        auto first = shelf->visualRect(shelf->model()->index(0, 0));
        auto second = shelf->visualRect(shelf->model()->index(1, 0));
        auto last = shelf->visualRect(shelf->model()->index(shelf->columns() - 1, 0));
        if (shelf->columns() > 1) {
            EXPECT_EQ(second.left() - first.right() - 1, ShelfView::spacing) << width << " wide";
        }
        int used = shelf->columns() * (first.width() + ShelfView::spacing) + ShelfView::spacing;
        EXPECT_LT(shelf->width() - used, ShelfView::minimumTileWidth + ShelfView::spacing) << width << " wide";
        int before = shelf->viewport()->mapTo(shelf, first.topLeft()).x();
        int after = shelf->width() - 1 - shelf->viewport()->mapTo(shelf, last.topRight()).x();
        EXPECT_NEAR(before, after, 1) << width << " wide";
        EXPECT_GE(before, ShelfView::spacing) << width << " wide";
    }

    // The scroll bar shows only while there is something to scroll, and then lies over the shelf
    // instead of taking a column's width from it.
    window->resize(1200, 1600);
    spin();
    EXPECT_FALSE(shelf->verticalScrollBar()->isVisible());
    int columns = shelf->columns();
    int tile = shelf->visualRect(shelf->model()->index(0, 0)).width();
    int viewport = shelf->viewport()->width();
    window->resize(1200, 420);
    // The view lays itself out again on a timer of its own, which a busy machine delays.
    tarnwell::runEventsUntil([&] { return shelf->verticalScrollBar()->isVisible(); }, 10s);
    EXPECT_TRUE(shelf->verticalScrollBar()->isVisible());
    EXPECT_EQ(shelf->columns(), columns);
    EXPECT_EQ(shelf->visualRect(shelf->model()->index(0, 0)).width(), tile);
    EXPECT_EQ(shelf->viewport()->width(), viewport);
    window->resize(1200, 760);
    spin();

    auto work = sample.named("Work Desktop");
    shelf->selectIdentifier(work->id());
    shelf->setShelfLayout(qm::ShelfLayout::list);
    spin();
    EXPECT_EQ(shelf->selectedIdentifier(), work->id());
    auto at = shelf->shelfModel()->index(*shelf->shelfModel()->rowOf(work->id()));
    EXPECT_TRUE(shelf->selectionModel()->isSelected(at));
    EXPECT_EQ(shelf->currentIndex(), at);
    window.reset();
    QApplication::setStyle(QStringLiteral("Fusion"));
}

// In every scrolled page of the library window the wheel scrolls the page, never a menu under
// the pointer that doesn't have the focus.
TEST_F(LibraryWindowTest, TheWheelScrollsPagesPastTheirControls)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    sample.model()->setSelection(sample.named("Work Desktop")->id());
    spin();
    auto* storage = window->findChild<StorageView*>();
    ASSERT_TRUE(storage);
    const std::pair<const char*, QScrollArea*> pages[] = {
        { "inspector", window->inspector()->findChild<QScrollArea*>() },
        { "storage", storage->findChild<QScrollArea*>() },
    };
    for (auto [name, area] : pages) {
        ASSERT_TRUE(area) << name;
        auto* menu = new QComboBox(area->widget() ? area->widget() : area->viewport());
        menu->addItems({ "One", "Two", "Three" });
        menu->show();
        QPointF centre = QRectF(menu->rect()).center();
        QWheelEvent wheel(centre, menu->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(menu, &wheel);
        EXPECT_EQ(menu->currentIndex(), 0) << name;
        delete menu;
    }
}

// Another manager's VM imports under the capsule at the foot of the shelf; an archive keeps its sheet.
TEST_F(LibraryWindowTest, ForeignImportsShowTheCapsuleAndArchivesTheSheet)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto& activity = sample.model()->activity();
    auto* capsule = window->importCapsule();
    ASSERT_TRUE(capsule);
    EXPECT_FALSE(capsule->isVisible());

    auto flag = activity.beginImport("Importing \u201CDebian\u201D\u2026", qm::VMActivity::ImportDisplay::capsule);
    ASSERT_TRUE(flag);
    spin();
    EXPECT_TRUE(capsule->isVisible());
    EXPECT_FALSE(window->importSheet()->isVisible());
    EXPECT_EQ(capsule->titleText(), QString::fromUtf8("Importing \u201CDebian\u201D\u2026"));
    EXPECT_TRUE(capsule->isIndeterminate());
    activity.setImportFraction(0.426);
    EXPECT_EQ(capsule->percentText(), "42%");
    EXPECT_FALSE(capsule->isIndeterminate());
    auto* column = capsule->parentWidget();
    EXPECT_NEAR(capsule->geometry().center().x(), column->width() / 2, 1);
    EXPECT_LT(column->height() - capsule->geometry().bottom(), 40);
    capsule->cancelButton()->click();
    EXPECT_TRUE(flag->isCancelled());
    activity.endImport();
    spin();
    EXPECT_FALSE(capsule->isVisible());

    ASSERT_TRUE(activity.beginImport("Importing \u201CBackup\u201D\u2026"));
    spin();
    EXPECT_FALSE(capsule->isVisible());
    EXPECT_TRUE(window->importSheet()->isVisible());
    activity.endImport();
    spin();
    EXPECT_FALSE(window->importSheet()->isVisible());
}
