#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;
    using namespace VMFileOperations;

    struct FileOperationsTest : AppModelFixture {
        std::vector<std::shared_ptr<VMItem>> deleted;
        std::vector<std::vector<fs::path>> revealed;

        void makeOperationsModel()
        {
            makeModel();
            model->services.requestDelete = [&](const std::shared_ptr<VMItem>& item) { deleted.push_back(item); };
            model->services.revealInFileManager
                = [&](const std::vector<fs::path>& paths) { revealed.push_back(paths); };
        }
        void fillDisk(const VMBundle& bundle, size_t bytes = 3 << 20)
        {
            std::ofstream(bundle.disk(), std::ios::binary) << std::string(bytes, 'q');
        }
        fs::path exportOf(const std::string& name, bool deleteAfter = false, ArchiveWriter writer = {})
        {
            auto archive = folder.path() / (name + ".quillmoorarchive");
            exportArchive(*model, item(name), archive, deleteAfter, std::move(writer));
            settle();
            return archive;
        }
        fs::path outside() const { return folder.path() / "Outside"; }
        std::vector<fs::path> externals() { return AppPreferences::externalBundles(preferences); }
        std::shared_ptr<VMItem> itemAt(const fs::path& bundle) const
        {
            for (auto& candidate : model->itemList())
                if (candidate->bundle().url() == bundle)
                    return candidate;
            return nullptr;
        }
    };

    TEST_F(FileOperationsTest, WhatCanBeExportedOrMovedAndWhatThePanelSays)
    {
        auto pending = config(GuestOS::linux, "Pending");
        pending.pendingInstall = PendingInstall {};
        addBundle(pending);
        addBundle(config(GuestOS::linux, "Linux"));
        auto mac = config(GuestOS::macOS, "  ");
        writeSavedState(addBundle(mac, libraryFolder() / "Mac.quillmoor"), mac);
        makeOperationsModel();
        auto linux = item("Linux");
        EXPECT_EQ(fileOperationUnavailableReason(*model, *item("Pending")), "Available once it's installed");
        EXPECT_FALSE(exportPanel(*model, *item("Pending")));
        activity.begin(linux->id(), "Other…", false);
        EXPECT_EQ(fileOperationUnavailableReason(*model, *linux), "Busy");
        activity.end(linux->id());

        auto panel = exportPanel(*model, *linux);
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->name, "Linux");
        EXPECT_EQ(panel->requiredExtension, "quillmoorarchive");
        EXPECT_EQ(panel->typeName, "Quillmoor VM archive");
        EXPECT_EQ(panel->title, "Export “\u2068Linux\u2069”");
        EXPECT_EQ(panel->prompt, "Export");
        EXPECT_EQ(panel->message, "Copy the archive to another computer and open it with Quillmoor to import.");
        EXPECT_EQ(panel->checkbox, (Alert::Checkbox { "Delete “\u2068Linux\u2069” after exporting", false }));

        std::shared_ptr<VMItem> macItem;
        for (auto& candidate : model->itemList())
            if (candidate->bundle().url().filename() == "Mac.quillmoor")
                macItem = candidate;
        ASSERT_TRUE(macItem);
        auto macPanel = exportPanel(*model, *macItem);
        ASSERT_TRUE(macPanel);
        EXPECT_EQ(macPanel->name, "Virtual Machine");
        EXPECT_EQ(macPanel->message,
            "macOS VMs run only on Macs that support their hardware model. The suspended state isn't included; it "
            "starts fresh.");

        model->start(linux, false);
        ASSERT_TRUE(runUntil([&] { return linux->runner()->state() == VMState::running; }));
        EXPECT_EQ(fileOperationUnavailableReason(*model, *linux), "Shut down or suspend first");
        EXPECT_FALSE(showExportPanel(*model, linux).isValid());
        EXPECT_TRUE(prompter.savePanels.empty());
        model->perform(VMAction::forceStop, linux);
        settle();
    }

    TEST_F(FileOperationsTest, AnExportImportsAgainUnderANewName)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        fillDisk(bundle);
        makeOperationsModel();
        prompter.savePanelAnswer = SavePanelResponse { folder.path() / "Alpha.quillmoorarchive", false };
        showExportPanel(*model, item("Alpha"));
        EXPECT_EQ(activity.entries().at(item("Alpha")->id()).title, "Exporting…");
        settle();
        auto archive = folder.path() / "Alpha.quillmoorarchive";
        ASSERT_TRUE(fs::exists(archive));
        EXPECT_EQ(revealed, std::vector<std::vector<fs::path>> { { archive } });
        // The notice says where the archive went, and can show it.
        auto notice = model->deletion().toast.latest.get();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->text, "Exported “\u2068Alpha\u2069” to " + archive.string() + ".");
        EXPECT_EQ(notice->shownFile, archive);
        EXPECT_FALSE(notice->wentToTrash);
        EXPECT_TRUE(deleted.empty());
        EXPECT_TRUE(activity.entries().empty());

        int opened = 0;
        model->openLibraryWindow = [&] { ++opened; };
        std::vector<ArchiveImportSheet> sheets;
        auto watching = activity.observe([&] { sheets.push_back(ArchiveImportSheet::of(activity)); });
        importArchives(*model, { archive, folder.path() / "notes.txt" });
        EXPECT_EQ(ArchiveImportSheet::of(activity).title, "Importing “Alpha”…");
        EXPECT_FALSE(importArchives(*model, { archive }).isValid()) << "one import run at a time";
        settle();
        EXPECT_GE(opened, 1);
        auto copy = itemAt(libraryFolder() / "Alpha 2.quillmoor");
        ASSERT_TRUE(copy);
        EXPECT_EQ(model->selection(), copy->id());
        EXPECT_FALSE(activity.importing());
        EXPECT_FALSE(ArchiveImportSheet::of(activity).presented);
        ASSERT_FALSE(sheets.empty());
        EXPECT_TRUE(sheets.front().presented);
        EXPECT_EQ(sheets.back().presented, false);
        EXPECT_TRUE(prompter.problems.empty());
    }

    TEST_F(FileOperationsTest, AnExportIsReadBackBeforeTheVMIsDeleted)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        fillDisk(bundle);
        makeOperationsModel();
        // A writer whose archive is damaged on its way to the disk.
        auto damaging
            = [](const VMBundle& bundle, const fs::path& destination, const ArchiveProgressCallback& progress) {
                  auto manifest = VMArchive::write(bundle, destination, ArchiveCodec::stored, progress);
                  std::fstream file(destination, std::ios::in | std::ios::out | std::ios::binary);
                  file.seekp(-200, std::ios::end);
                  file.put('!');
                  return manifest;
              };
        exportOf("Alpha", true, damaging);
        EXPECT_TRUE(deleted.empty()) << "a damaged archive never replaces the VM";
        ASSERT_EQ(prompter.problemTitles(), std::vector<std::string> { "Couldn't Export “\u2068Alpha\u2069”" });
        EXPECT_EQ(prompter.problems.at(0).vm, item("Alpha")->id());
        EXPECT_TRUE(activity.entries().empty());

        exportOf("Alpha", true);
        ASSERT_EQ(deleted.size(), 1u);
        EXPECT_EQ(deleted.at(0), item("Alpha"));
        EXPECT_EQ(prompter.problems.size(), 1u);

        // A cancelled export shows nothing, leaves no archive and deletes nothing.
        auto archive = folder.path() / "Cancelled.quillmoorarchive";
        exportArchive(*model, item("Alpha"), archive, true);
        activity.cancel(item("Alpha")->id());
        settle();
        EXPECT_FALSE(fs::exists(archive));
        EXPECT_EQ(deleted.size(), 1u);
        EXPECT_EQ(prompter.problems.size(), 1u);
    }

    TEST_F(FileOperationsTest, ADamagedArchiveInARunIsReportedAndTheOthersImported)
    {
        addBundle(config(GuestOS::linux, "First"));
        addBundle(config(GuestOS::linux, "Third"));
        makeOperationsModel();
        auto first = exportOf("First");
        auto third = exportOf("Third");
        auto damaged = folder.path() / "Second.quillmoorarchive";
        std::ofstream(damaged) << "QLMARC01 but nothing more";
        importArchives(*model, { first, damaged, third });
        settle();
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "Couldn't Import “\u2068Second\u2069”" });
        EXPECT_FALSE(prompter.problems.at(0).vm);
        ASSERT_TRUE(itemAt(libraryFolder() / "First 2.quillmoor"));
        ASSERT_TRUE(itemAt(libraryFolder() / "Third 2.quillmoor"));
        EXPECT_EQ(model->selection(), itemAt(libraryFolder() / "Third 2.quillmoor")->id());

        // Cancelled as the second archive begins: the first stays and is selected, the third is skipped.
        auto before = model->itemList().size();
        auto watching = activity.observe([&] {
            if (activity.importing() && fs::exists(libraryFolder() / "First 3.quillmoor"))
                ArchiveImportSheet::setPresented(activity, false);
        });
        importArchives(*model, { first, third, damaged });
        settle();
        EXPECT_EQ(model->itemList().size(), before + 1);
        ASSERT_TRUE(itemAt(libraryFolder() / "First 3.quillmoor"));
        EXPECT_EQ(model->selection(), itemAt(libraryFolder() / "First 3.quillmoor")->id());
        EXPECT_EQ(prompter.problems.size(), 1u) << "a cancel shows nothing, and the damaged one was never read";
        EXPECT_FALSE(activity.importing());
    }

    TEST_F(FileOperationsTest, OutsidePackagesAreReviewedWhetherOrNotTheyCarryAMark)
    {
        makeOperationsModel();
        fs::create_directories(outside());
        auto linked = addBundle(config(GuestOS::linux, "Linked"), outside() / "Linked.quillmoor");
        for (auto name : { "a", "b", "c", "d" })
            fs::create_symlink("/etc/passwd", linked.url() / name);
        auto shared = config(GuestOS::linux, "Shared");
        shared.sharedFolders = { SharedFolder { UUID::random(), "/home", false, std::nullopt } };
        auto sharing = addBundle(shared, outside() / "Shared.quillmoor");
        auto unreadable = outside() / "Broken.quillmoor";
        fs::create_directories(unreadable);

        openFiles(*model, { linked.url(), unreadable, sharing.url(), folder.path() / "x.txt" });
        settle();
        ASSERT_EQ(prompter.problemTitles(),
            (std::vector<std::string> { "Can't Open “\u2068Linked\u2069”", "Can't Open “\u2068Broken\u2069”",
                "“\u2068Shared\u2069” Was Added Without Some Settings" }));
        EXPECT_EQ(prompter.problems.at(0).problem.message(),
            "It contains links to files outside the VM (a, b, c), which could expose this computer's files. Ask "
            "whoever "
            "sent it for a Quillmoor archive instead.");
        EXPECT_EQ(prompter.problems.at(1).problem.message().rfind("Quillmoor couldn't check its settings (", 0), 0u);
        EXPECT_EQ(externals(), std::vector<fs::path> { sharing.url() });
        ASSERT_TRUE(item("Shared"));
        EXPECT_TRUE(item("Shared")->config()->sharedFolders.empty());
        EXPECT_EQ(model->selection(), item("Shared")->id());
        EXPECT_FALSE(item("Linked"));

        // A package put in the library folder but not listed yet is reviewed, listed and stays off
        // the outside list; opening a listed one again only selects it.
        addBundle(config(GuestOS::linux, "Inside"));
        openFiles(*model, { libraryFolder() / "Inside.quillmoor" });
        settle();
        ASSERT_TRUE(item("Inside"));
        EXPECT_EQ(model->selection(), item("Inside")->id());
        model->setSelection(std::nullopt);
        auto problems = prompter.problems.size();
        openFiles(*model, { libraryFolder() / "Inside.quillmoor" });
        settle();
        EXPECT_EQ(prompter.problems.size(), problems);
        EXPECT_EQ(model->selection(), item("Inside")->id());
        EXPECT_EQ(externals(), std::vector<fs::path> { sharing.url() });
    }

    TEST_F(FileOperationsTest, LinksAddedToAnAdmittedPackageStopItsStart)
    {
        makeOperationsModel();
        fs::create_directories(outside());
        auto bundle = addBundle(config(GuestOS::linux, "Admitted"), outside() / "Admitted.quillmoor");
        openFiles(*model, { bundle.url() });
        settle();
        auto admitted = item("Admitted");
        ASSERT_TRUE(admitted);
        EXPECT_FALSE(model->launchProblem(*admitted));

        fs::create_symlink("/etc/passwd", bundle.url() / "Added later");
        auto problem = model->launchProblem(*admitted);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->title(), "Can't Open “Admitted”");
        model->start(admitted, false);
        settle();
        EXPECT_EQ(admitted->runner()->state(), VMState::stopped);
    }

    TEST_F(FileOperationsTest, MovingOutAndBackKeepsTheItemAndTheOutsideList)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        fillDisk(bundle);
        makeOperationsModel();
        auto alpha = item("Alpha");
        auto id = alpha->id();
        windows.windows.insert(id);
        fs::create_directories(outside());
        prompter.openPanelAnswer = { outside() };
        showMovePanel(*model, alpha);
        ASSERT_EQ(prompter.openPanels.size(), 1u);
        EXPECT_EQ(prompter.openPanels[0].prompt, "Move Here");
        EXPECT_EQ(prompter.openPanels[0].message,
            "Choose a folder for “\u2068Alpha\u2069”, for example on an external disk.");
        EXPECT_EQ(prompter.openPanels[0].directory, libraryFolder());
        EXPECT_EQ(activity.entries().at(id).title, "Moving…");
        settle();
        EXPECT_EQ(alpha->bundle().url(), outside() / "Alpha.quillmoor");
        EXPECT_EQ(externals(), std::vector<fs::path> { outside() / "Alpha.quillmoor" });
        EXPECT_EQ(item("Alpha"), alpha) << "the item keeps its identity";
        EXPECT_EQ(windows.refreshed, std::vector<UUID> { id });

        moveVM(*model, alpha, libraryFolder());
        settle();
        EXPECT_EQ(alpha->bundle().url(), libraryFolder() / "Alpha.quillmoor");
        EXPECT_TRUE(externals().empty());
        EXPECT_EQ(item("Alpha"), alpha);

        moveVM(*model, alpha, alpha->bundle().url() / "Inner");
        settle();
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "Couldn't Move “\u2068Alpha\u2069”" });
        EXPECT_TRUE(activity.entries().empty());
    }

    TEST_F(FileOperationsTest, TheImportSheetFollowsTheImportEntry)
    {
        EXPECT_EQ(ArchiveImportSheet::of(activity).title, "Importing…");
        auto flag = activity.beginImport("Importing “A”…");
        auto sheet = ArchiveImportSheet::of(activity);
        EXPECT_TRUE(sheet.presented);
        EXPECT_EQ(sheet.percentText, "0%");
        EXPECT_FALSE(sheet.fraction);
        for (auto [fraction, text] : { std::pair { 0.999, "99%" }, { 1.0, "100%" }, { 0.0, "0%" }, { 0.5, "50%" } }) {
            activity.setImportFraction(fraction);
            EXPECT_EQ(ArchiveImportSheet::of(activity).percentText, text);
        }
        ArchiveImportSheet::setPresented(activity, true);
        EXPECT_FALSE(flag->isCancelled());
        ArchiveImportSheet::cancel(activity);
        EXPECT_TRUE(flag->isCancelled());
        EXPECT_TRUE(ArchiveImportSheet::of(activity).presented) << "up until the run ends";
        activity.endImport();
    }

}
}
