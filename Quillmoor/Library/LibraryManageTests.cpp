#include "Quillmoor/Archives/ArchiveImportSheetView.h"
#include "Quillmoor/Library/DeletionNoticeView.h"
#include "Quillmoor/Library/LibraryTestSupport.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Samples/SampleLibrary.h"
#include "Quillmoor/ShareArchive/ReclaimDiskSpaceView.h"
#include "Quillmoor/Shell/MachineMenuController.h"
#include "Quillmoor/Shell/ManageCommands.h"
#include "QuillmoorKit/AppModel/AppModelTestSupport.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/Bundles/FileCloner.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <fstream>
#include <gtest/gtest.h>

using namespace quillmoor;

namespace {

namespace fs = std::filesystem;

using librarytest::spin;

QAction* findAction(QMenu* menu, const QString& title)
{
    for (auto* action : menu->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// The shelf's context menu and the Machine menu against a real library folder: each item does the
// model's real work on the packages.
struct LibraryManageTest : ::testing::Test {
    void SetUp() override { tarnwell::testApplication(); }

    std::unique_ptr<LibraryWindow> make(SampleLibrary& sample, std::shared_ptr<qm::DisposableRuns> runs = {})
    {
        LibraryHooks hooks;
        hooks.disposableRuns = [runs] { return runs; };
        return librarytest::showLibrary(sample, hooks);
    }

    // Chooses a context-menu item; false when it is missing or disabled.
    bool choose(LibraryWindow& window, const std::shared_ptr<qm::VMItem>& item, const QString& title)
    {
        std::unique_ptr<QMenu> menu(window.makeContextMenu(item, &window));
        auto* action = findAction(menu.get(), title);
        if (!action || !action->isEnabled())
            return false;
        action->trigger();
        return true;
    }

    static bool isTemplateOnDisk(const qm::VMBundle& bundle) { return bundle.readConfig().isTemplate; }
};

TEST_F(LibraryManageTest, CloneMakesACopyInTheLibraryFolder)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    sample.prompter().answer("Cloning Makes a Full Copy", 0);
    ASSERT_TRUE(choose(*window, sample.named("Build Server"), "Clone"));
    ASSERT_TRUE(sample.settle([&] { return sample.named("Build Server copy") != nullptr; }));
    sample.settle();
    auto copy = sample.named("Build Server copy");
    EXPECT_TRUE(fs::exists(copy->bundle().config()));
    EXPECT_EQ(copy->bundle().url().parent_path(), sample.named("Build Server")->bundle().url().parent_path());
    EXPECT_NE(copy->id(), sample.named("Build Server")->id());
    EXPECT_EQ(sample.model()->selection(), copy->id());
    EXPECT_FALSE(choose(*window, sample.named("Work Desktop"), "Clone")) << "a running VM isn't cloned";
}

TEST_F(LibraryManageTest, UseAsTemplateSavesOnlyChanges)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto build = sample.named("Build Server");
    std::unique_ptr<QMenu> menu(window->makeContextMenu(build, window.get()));
    auto* toggle = findAction(menu.get(), "Use as Template");
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isCheckable());
    EXPECT_FALSE(toggle->isChecked());
    toggle->trigger();
    sample.settle();
    EXPECT_TRUE(isTemplateOnDisk(build->bundle()));
    menu.reset(window->makeContextMenu(build, window.get()));
    EXPECT_TRUE(findAction(menu.get(), "Use as Template")->isChecked());
    EXPECT_EQ(findAction(menu.get(), "New from Template\u2026") != nullptr, true);
    findAction(menu.get(), "Use as Template")->trigger();
    sample.settle();
    EXPECT_FALSE(isTemplateOnDisk(build->bundle()));

    // Asking for the state it already has writes nothing.
    auto written = fs::last_write_time(build->bundle().config());
    EXPECT_FALSE(qm::ManageMenu::setTemplate(build, false));
    EXPECT_EQ(fs::last_write_time(build->bundle().config()), written);
}

TEST_F(LibraryManageTest, ExportWritesAnArchiveThatImportsBack)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto archive = sample.folder() / "Build Server.quillmoorarchive";
    std::vector<fs::path> revealed;
    window->revealAfterExport = [&](const fs::path& path) { revealed.push_back(path); };
    sample.prompter().savePanelAnswer = qm::SavePanelResponse { archive, false };
    ASSERT_TRUE(choose(*window, sample.named("Build Server"), "Export\u2026"));
    ASSERT_EQ(sample.prompter().savePanels.size(), 1u);
    ASSERT_TRUE(sample.settle(
        [&] { return fs::exists(archive) && !sample.model()->activity().isBusy(sample.named("Build Server")->id()); }));
    sample.settle();
    EXPECT_GT(fs::file_size(archive), 0u);
    EXPECT_TRUE(sample.named("Build Server")) << "the VM stays without Delete after exporting";
    EXPECT_EQ(revealed, std::vector<fs::path> { archive }) << "shown in the file manager";
    // The window says so, naming the file, with a way to show it again.
    auto* notice = window->deletionNotice();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(),
        QString::fromStdString("Exported \u201C\u2068Build Server\u2069\u201D to " + archive.string() + "."));
    EXPECT_TRUE(notice->offersReveal());

    // "Import Archive…" reads it back into a new VM, with the sheet on the library window.
    auto before = sample.model()->itemList().size();
    sample.prompter().openPanelAnswer = { archive };
    bool sheetShown = false;
    auto watching = sample.model()->activity().observe([&] {
        spin();
        sheetShown = sheetShown || window->importSheet()->isVisible();
    });
    qm::VMFileOperations::showArchiveImportPanel(*sample.model());
    ASSERT_TRUE(sample.settle([&] { return sample.model()->itemList().size() == before + 1; }));
    sample.settle();
    spin();
    EXPECT_TRUE(sheetShown);
    EXPECT_FALSE(window->importSheet()->isVisible()) << "the sheet goes when the import ends";
    int named = 0;
    for (auto& item : sample.model()->itemList())
        named += item->name().rfind("Build Server", 0) == 0 && item->config() && item->config()->spec.cpuCount == 8;
    EXPECT_EQ(named, 2) << "the imported VM has the exported one's settings";
    EXPECT_TRUE(sample.prompter().problems.empty());
}

TEST_F(LibraryManageTest, MoveToTakesThePackageToTheChosenFolder)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto elsewhere = sample.folder() / "Elsewhere";
    fs::create_directories(elsewhere);
    sample.prompter().openPanelAnswer = { elsewhere };
    auto build = sample.named("Build Server");
    auto id = build->id();
    ASSERT_TRUE(choose(*window, build, "Move To\u2026"));
    ASSERT_TRUE(sample.settle([&] { return fs::exists(elsewhere / "Build Server.quillmoor" / "Config.json"); }));
    sample.settle();
    EXPECT_FALSE(fs::exists(sample.folder() / "Library" / "Build Server.quillmoor"));
    ASSERT_TRUE(sample.model()->itemWithID(id));
    EXPECT_EQ(sample.model()->itemWithID(id)->bundle().url(), elsewhere / "Build Server.quillmoor");
}

TEST_F(LibraryManageTest, TakeSnapshotStoresOne)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    sample.prompter().answer("A Snapshot Makes a Full Copy", 0);
    auto build = sample.named("Build Server");
    ASSERT_TRUE(choose(*window, build, "Take Snapshot"));
    auto store = [&] { return qm::SnapshotStore { build->bundle(), qm::FileCloner { true } }; };
    ASSERT_TRUE(sample.settle([&] { return store().list().size() == 1; }));
    sample.settle();
    EXPECT_FALSE(choose(*window, sample.named("Old Lab"), "Take Snapshot")) << "not for a damaged VM";
}

TEST_F(LibraryManageTest, RunWithoutSavingStartsAThrowAwayCopy)
{
    SampleLibrary sample(SampleLibrary::Contents::many, 3);
    auto runs = qm::DisposableRuns::make(*sample.model(), sample.folder() / "Disposable");
    auto window = make(sample, runs);
    auto vm = sample.named("VM 2");
    ASSERT_TRUE(vm);
    sample.prompter().answer("Running Without Saving Changes Makes a Full Copy", 0);
    ASSERT_TRUE(choose(*window, vm, "Run Without Saving Changes"));
    ASSERT_TRUE(sample.settle(
        [&] { return runs->items().size() == 1 && runs->items().front()->runner()->state() == qm::VMState::running; }));
    auto copy = runs->items().front();
    EXPECT_NE(copy->bundle().url(), vm->bundle().url());
    EXPECT_EQ(copy->bundle().url().parent_path().parent_path(), sample.folder() / "Disposable");
    EXPECT_EQ(vm->runner()->state(), qm::VMState::stopped) << "the original stays as it was";
    EXPECT_FALSE(choose(*window, copy, "Run Without Saving Changes")) << "not for the copy itself";

    // Without a registry the item stays off.
    auto without = make(sample, nullptr);
    EXPECT_FALSE(choose(*without, sample.named("VM 3"), "Run Without Saving Changes"));
    copy->runner()->forceStop([](std::exception_ptr) {});
    sample.settle([&] { return runs->items().empty(); });
    sample.settle();
}

// The Machine menu carries the same items, with shortcuts, for the focused VM.
TEST_F(LibraryManageTest, MachineMenuOffersTheSameItems)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    QMenuBar bar;
    auto* menu = MachineMenuController::addTo(&bar, *sample.model(), {});
    MachineMenuController* controller = nullptr;
    for (auto* child : menu->children())
        controller = controller ? controller : dynamic_cast<MachineMenuController*>(child);
    ASSERT_TRUE(controller && controller->manageCommands());
    auto* manage = controller->manageCommands();
    auto* clone = manage->action(qm::ManageMenu::Command::clone);
    EXPECT_EQ(clone->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
    EXPECT_FALSE(clone->isEnabled()) << "no VM is focused";

    sample.model()->setSelection(sample.named("Build Server")->id());
    controller->refresh();
    EXPECT_TRUE(clone->isEnabled());
    EXPECT_FALSE(manage->action(qm::ManageMenu::Command::runWithoutSaving)->isEnabled())
        << "this test has no registry of throw-away runs";
    sample.prompter().answer("Cloning Makes a Full Copy", 0);
    clone->trigger();
    ASSERT_TRUE(sample.settle([&] { return sample.named("Build Server copy") != nullptr; }));
    sample.settle();

    sample.model()->setSelection(sample.named("Work Desktop")->id());
    controller->refresh();
    EXPECT_FALSE(clone->isEnabled()) << "the running VM";
    EXPECT_FALSE(manage->action(qm::ManageMenu::Command::exportVM)->isEnabled());
    EXPECT_TRUE(manage->action(qm::ManageMenu::Command::useAsTemplate)->isEnabled());
}

}

TEST_F(LibraryManageTest, ShareRevealsAnArchiveOfThePackage)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto caches = sample.folder() / "Caches";
    auto previous = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(caches.string()));
    auto window = make(sample);
    std::vector<fs::path> revealed;
    window->revealAfterExport = [&](const fs::path& path) { revealed.push_back(path); };
    EXPECT_FALSE(choose(*window, sample.named("Work Desktop"), "Share\u2026")) << "a running VM isn't shared";
    ASSERT_TRUE(choose(*window, sample.named("Build Server"), "Share\u2026"));
    auto id = sample.named("Build Server")->id();
    EXPECT_EQ(sample.model()->activity().entries().at(id).title, "Preparing to Share\u2026");
    ASSERT_TRUE(sample.settle([&] { return !revealed.empty(); }));
    sample.settle();
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0].filename(), "Build Server.quillmoorarchive");
    EXPECT_EQ(revealed[0].parent_path().parent_path(), caches / "Quillmoor" / "Share");
    EXPECT_NO_THROW(qm::VMArchive::verify(revealed[0]));
    EXPECT_TRUE(sample.prompter().problems.empty());
    if (previous.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", previous);
}

TEST_F(LibraryManageTest, ReclaimRunsInItsSheetAndOnlyItsButtonsCloseIt)
{
    SampleLibrary sample(SampleLibrary::Contents::sample);
    auto window = make(sample);
    auto build = sample.named("Build Server");
    {
        std::ofstream disk(build->bundle().disk(), std::ios::binary | std::ios::trunc);
        disk << std::string(1 << 20, 'q') << std::string(6 << 20, '\0') << std::string(1 << 20, 'q');
    }
    EXPECT_FALSE(choose(*window, sample.named("Work Desktop"), "Reclaim Disk Space\u2026"));
    EXPECT_FALSE(window->reclaimSheet()->isVisible());
    ASSERT_TRUE(choose(*window, build, "Reclaim Disk Space\u2026"));
    auto* sheet = window->reclaimSheet();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->defaultButtonText(), "Reclaim");
    EXPECT_TRUE(sheet->defaultButtonEnabled());
    EXPECT_EQ(sheet->cancelButtonText(), "Cancel");
    EXPECT_TRUE(sheet->messageText().startsWith(QString::fromUtf8("Frees the parts of \u201CBuild Server\u201D")));

    // Return presses Reclaim; Escape during the run would press Stop, never close.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(sheet, &enter);
    EXPECT_EQ(sheet->cancelButtonText(), "Stop");
    EXPECT_TRUE(sheet->isIndeterminate());
    EXPECT_EQ(sample.model()->activity().entries().at(build->id()).title, "Reclaiming Disk Space\u2026");
    ASSERT_TRUE(sample.settle(
        [&] { return std::holds_alternative<qm::DiskReclaimModel::Done>(window->reclaimModel()->phase()); }));
    sample.settle();
    spin();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->messageText().startsWith("Reclaimed ")) << sheet->messageText().toStdString();
    EXPECT_EQ(sheet->defaultButtonText(), "Done");
    EXPECT_EQ(sheet->cancelButtonText(), "");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(sheet, &escape);
    EXPECT_TRUE(sheet->isVisible()) << "Escape has no button to press when done";
    QApplication::sendEvent(sheet, &enter);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sample.model()->activity().isBusy(build->id()));
}
