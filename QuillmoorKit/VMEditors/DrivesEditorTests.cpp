/*
 * Exercises DrivesEditor on real files in a VM bundle, with scripted answers to its questions. The
 * fixture gives the editor a background executor and a queue that the tests run by hand, and a
 * Trash that records paths or refuses on request. A test sets answers with reply(), acts through
 * the editor, then compares the saved list from stored(), the files in the Drives folder, and the
 * questions and problems the prompter collected. An import completes only through finishImport.
 * Image tests need qemu-img, qemu-io and xorriso.
 */
#include "QuillmoorKit/VMEditors/DrivesEditor.h"
#include "QuillmoorKit/VMEditors/VMEditorsTestSupport.h"

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using Drives = std::vector<DriveConfig>;

    class DrivesEditorTest : public testing::EditorFixture {
    protected:
        void SetUp() override
        {
            // The base fixture goes first, because makeEditor uses the item, prompter and queues.
            EditorFixture::SetUp();
            editor = makeEditor();
        }
        // Kept apart from SetUp so that a test can replace item and then build an editor for the
        // new one. The exists and checks members stay unset, so the editor's defaults look at the
        // real file system.
        std::shared_ptr<DrivesEditor> makeEditor()
        {
            DrivesEditor::Environment environment;
            // Refusing throws before the path is recorded, so trashed lists only files that really
            // went. The file is removed as well, which lets tests check the folder afterwards.
            environment.moveToTrash = [this](const fs::path& path) {
                if (trashRefuses)
                    throw std::runtime_error("no Trash here");
                trashed.push_back(path);
                fs::remove(path);
            };
            environment.background = &background;
            environment.queue = &time.queue;
            return DrivesEditor::make(item, prompter, environment);
        }
        fs::path drivesFolder() const { return bundle.url() / "Drives"; }
        // Runs the copy and hands its result back.
        void finishImport()
        {
            // Each round runs the background work and then the queue, where the result is handled
            // and importing() is cleared. The limit of 1000 rounds keeps a stuck import from
            // hanging the test; the expectations after it fail instead.
            for (int i = 0; i < 1000 && editor->importing().get(); ++i) {
                background.drain();
                time.settle();
            }
        }
        // With the error_code overload a missing Drives folder gives an empty list. Sorting is
        // needed because directory order is unspecified.
        std::vector<std::string> filesInDrives() const
        {
            std::vector<std::string> names;
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(drivesFolder(), error))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        }
        fs::path makeImage(const std::string& name, const std::string& format, const std::string& size = "4M")
        {
            auto path = folder.path() / name;
            // ADD_FAILURE is used because the ASSERT macros return without a value and so can't be
            // used in a function that returns a path.
            if (!run({ "qemu-img", "create", "-q", "-f", format, path.string(), size }))
                ADD_FAILURE() << "qemu-img failed";
            return path;
        }

        std::shared_ptr<DrivesEditor> editor;
        std::vector<fs::path> trashed;
        bool trashRefuses = false;
        // U+2068 and U+2069 are the isolating marks that VMFormat::isolated puts around a name.
        // The footer texts use the plain name and have none.
        const std::string changeQuestion = "Change the Drives of \u201C\u2068Alpha\u2069\u201D?";
    };

    TEST_F(DrivesEditorTest, StartupLineFooterAndProblems)
    {
        auto sized = *item->config();
        sized.spec.diskGB = 64;
        item->saveConfig(sized);
        EXPECT_EQ(editor->startupDiskDetail(), "Startup disk \u00B7 64 GB \u00B7 Virtio");
        EXPECT_EQ(editor->footer(), std::nullopt);

        // No file named Gone.img is created, so this drive is missing, and its USB interface
        // triggers the suspend footer too.
        DriveConfig gone(UUID::random(), DriveKind::disk, DriveSource::bundle, "Gone.img", false, DriveInterface::usb);
        DriveConfig nvme(
            UUID::random(), DriveKind::disk, DriveSource::network, "nbd://s/e", false, DriveInterface::nvme);
        ASSERT_TRUE(editor->appendDrive(gone));
        EXPECT_EQ(editor->footer(), "VMs with USB drives can't be suspended.");
        EXPECT_EQ(editor->problems(), (std::map<UUID, std::string> { { gone.id, DrivesEditor::missingText } }));
        // The configuration's own message wins over the missing file.
        auto mac = *item->config();
        mac.spec.guest = GuestOS::macOS;
        // setDrives replaces the list, and saveConfig skips the editor, so the setup needs no
        // question. The list now holds two drives, each with a different kind of problem.
        mac.setDrives({ gone, nvme });
        item->saveConfig(mac);
        EXPECT_EQ(editor->problems().at(nvme.id), "macOS VMs can't use NVMe drives. Choose Virtio.");
        EXPECT_EQ(editor->problems().at(gone.id), DrivesEditor::missingText);
        // Taking away the only USB drive must also clear the footer.
        ASSERT_TRUE(editor->changeDrive(gone.id, [](DriveConfig& drive) { drive.interface = DriveInterface::virtio; }));
        EXPECT_EQ(editor->footer(), std::nullopt);
        EXPECT_EQ(stored().drives().front().interface, DriveInterface::virtio);

        start();
        EXPECT_EQ(editor->footer(), "Shut down \u201CAlpha\u201D to change its drives.");
        EXPECT_FALSE(editor->canAddDrive());
        EXPECT_FALSE(editor->appendDrive(nvme));
        editor->createBlankDisk(8);
        // Still the two drives set above. createBlankDisk returns before making a file, so the
        // folder stays empty, and refusals on a running VM are silent.
        EXPECT_EQ(stored().drives().size(), 2u);
        EXPECT_TRUE(filesInDrives().empty());
        EXPECT_TRUE(prompter.asked.empty());
        EXPECT_TRUE(prompter.problems.empty());
    }

    TEST_F(DrivesEditorTest, NoConfigurationChangesNothing)
    {
        // The item has an error text where its configuration would be, so config() is empty and
        // each method has to cope with that.
        item = VMItem::make(UUID::random(), { bundle, std::nullopt, "unreadable" }, VMRunner::make(factory, time.queue),
            time.queue, &background);
        editor = makeEditor();
        EXPECT_TRUE(editor->drives().empty());
        EXPECT_FALSE(editor->canAddDrive());
        // 0 GB is the fallback size when there is no configuration to read it from.
        EXPECT_EQ(editor->startupDiskDetail(), "Startup disk \u00B7 0 GB \u00B7 Virtio");
        DriveConfig network(UUID::random(), DriveKind::disk, DriveSource::network, "nbd://s/e", true, {});
        EXPECT_FALSE(editor->appendDrive(network));
    }

    TEST_F(DrivesEditorTest, SuspendedVMAsksBeforeEachChange)
    {
        suspend();
        DriveConfig network(UUID::random(), DriveKind::disk, DriveSource::network, "nbd://s/e", true, {});
        // Button 1 is Cancel: the append reports false, and both the saved state and the list
        // survive.
        reply(changeQuestion, 1);
        EXPECT_FALSE(editor->appendDrive(network));
        EXPECT_TRUE(fs::exists(bundle.savedState()));
        EXPECT_TRUE(stored().drives().empty());

        // A blank disk made for a change the person then cancels is deleted again.
        editor->createBlankDisk(2);
        EXPECT_TRUE(filesInDrives().empty());
        EXPECT_TRUE(stored().drives().empty());

        reply(changeQuestion, 0);
        editor->createBlankDisk(2);
        EXPECT_FALSE(fs::exists(bundle.savedState()));
        EXPECT_FALSE(item->hasSavedState());
        ASSERT_EQ(stored().drives().size(), 1u);
        // The folder holds exactly the file the saved drive refers to, so nothing is left over
        // from the cancelled attempt.
        EXPECT_EQ(filesInDrives(), (std::vector<std::string> { stored().drives()[0].reference }));
        // Sizes are decimal: 2 GB is 2 × 1,000,000,000 bytes. file_size gives the file's length,
        // not the space it occupies.
        EXPECT_EQ(fs::file_size(drivesFolder() / stored().drives()[0].reference), 2'000'000'000u);
        const auto& alert = prompter.asked.back().alert;
        EXPECT_EQ(alert.buttons.front(), (Alert::Button { "Discard and Change", true }));
        EXPECT_EQ(alert.informativeText,
            "It is suspended. Changing its drives discards the saved state, so it starts fresh and unsaved work in it "
            "is lost.");
    }

    TEST_F(DrivesEditorTest, CreateRefusesSizesOutOfRange)
    {
        // 5000 is above the limit of 4096, so createBlankDrive throws. Its message is shown under
        // the editor's own title and nothing is appended.
        editor->createBlankDisk(5000);
        ASSERT_EQ(prompter.problems.size(), 1u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "Couldn't Create the Disk");
        EXPECT_EQ(prompter.problems[0].problem.message(), "Choose a size from 1 to 4096 GB.");
        EXPECT_TRUE(stored().drives().empty());
    }

    TEST_F(DrivesEditorTest, RemovingAskAboutBundleFilesOnly)
    {
        editor->createBlankDisk(1);
        editor->createBlankDisk(1);
        auto image = makeImage("Outside.img", "raw");
        DriveConfig external(UUID::random(), DriveKind::disk, DriveSource::external, image.string(), false, {});
        // Appended last, so the indexes are 0 and 1 for the bundle disks and 2 for the outside
        // image.
        ASSERT_TRUE(editor->appendDrive(external));
        auto drives = stored().drives();
        ASSERT_EQ(drives.size(), 3u);

        editor->removeDrive(drives[2]); // used in place: no question, the file stays
        EXPECT_TRUE(prompter.asked.empty());
        EXPECT_TRUE(fs::exists(image));

        auto question = "Remove \u201C\u2068" + drives[0].reference + "\u2069\u201D?";
        // Button 2 is Cancel. Two drives are left only because the outside image was removed just
        // before.
        reply(question, 2);
        editor->removeDrive(drives[0]);
        EXPECT_EQ(stored().drives().size(), 2u);
        EXPECT_EQ(prompter.asked.back().alert.informativeText,
            "The disk is stored inside \u201C\u2068Alpha\u2069\u201D. Move it to the Trash too, or keep the file?");

        // Button 1 keeps the file: the drive leaves the list while its image stays in the folder.
        reply(question, 1);
        editor->removeDrive(drives[0]);
        EXPECT_EQ(stored().drives(), (Drives { drives[1] }));
        EXPECT_TRUE(fs::exists(drivesFolder() / drives[0].reference));

        // The Trash refuses: the file is deleted outright.
        trashRefuses = true;
        reply("Remove \u201C\u2068" + drives[1].reference + "\u2069\u201D?", 0);
        editor->removeDrive(drives[1]);
        EXPECT_TRUE(stored().drives().empty());
        // The file left is the one kept earlier. drives[1] was deleted by the fallback, and since
        // that worked no problem is shown.
        EXPECT_EQ(filesInDrives(), (std::vector<std::string> { drives[0].reference }));
        EXPECT_TRUE(prompter.problems.empty());
    }

    TEST_F(DrivesEditorTest, MoveToTrashOnASuspendedVMAsksAboutTheSavedStateFirst)
    {
        editor->createBlankDisk(1);
        auto drive = stored().drives().at(0);
        suspend();
        // Two questions come in a row: first what to do with the file, then whether to discard the
        // saved state. Cancelling the second must leave both list and file alone.
        reply("Remove \u201C\u2068" + drive.reference + "\u2069\u201D?", 0);
        reply(changeQuestion, 1);
        editor->removeDrive(drive);
        EXPECT_EQ(stored().drives(), (Drives { drive }));
        EXPECT_TRUE(fs::exists(drivesFolder() / drive.reference));
        EXPECT_TRUE(trashed.empty());

        // Only the second answer changes; the "Move to Trash" reply is still in force.
        reply(changeQuestion, 0);
        editor->removeDrive(drive);
        EXPECT_TRUE(stored().drives().empty());
        EXPECT_EQ(trashed, (std::vector<fs::path> { drivesFolder() / drive.reference }));
    }

    TEST_F(DrivesEditorTest, ImportsCopyConvertOrAttachInPlace)
    {
        auto raw = makeImage("Linux.IMG", "raw");
        auto qcow = makeImage("Cloud.qcow2", "qcow2", "8M");
        // A known pattern of 64 KiB at offset 1 MiB lets the last check tell converted data from
        // an empty image.
        ASSERT_TRUE(run({ "qemu-io", "-f", "qcow2", "-c", "write -P 0x5a 1M 64k", qcow.string() }));
        auto iso = folder.path() / "disc.iso";
        ASSERT_TRUE(
            run({ "xorriso", "-as", "mkisofs", "-quiet", "-o", iso.string(), (folder.path() / "Linux.IMG").string() }))
            << "xorriso is needed";
        fs::create_directories(drivesFolder());
        // Occupies the name the copy of Linux.IMG would take, which is why the first drive ends up
        // as "Linux 2.img".
        testing::touch(drivesFolder() / "Linux.img", "taken");

        editor->startImport(raw, true);
        ASSERT_TRUE(editor->importing().get());
        EXPECT_EQ(editor->importing().get()->title(), "Linux.IMG");
        EXPECT_FALSE(editor->canAddDrive());
        finishImport();
        editor->startImport(qcow, false); // a qcow2 image is always converted
        finishImport();
        editor->startImport(iso, true); // a disc is always used in place
        finishImport();
        editor->startImport(raw, false);
        finishImport();
        // A second in-place import of the same path is refused. The one before it was accepted
        // although a copy of that image was attached, as the copy has its own file. Five imports
        // therefore give four drives and one problem.
        editor->startImport(raw, false);
        finishImport();

        ASSERT_EQ(prompter.problems.size(), 1u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "Couldn't Add the Image");
        EXPECT_EQ(prompter.problems[0].problem.message(), "\u201CLinux.IMG\u201D is already attached to this VM.");
        auto drives = stored().drives();
        ASSERT_EQ(drives.size(), 4u);
        EXPECT_EQ(drives[0].reference, "Linux 2.img");
        EXPECT_EQ(drives[0].source, DriveSource::bundle);
        EXPECT_EQ(drives[1].reference, "Cloud.img");
        EXPECT_EQ(drives[1].source, DriveSource::bundle);
        EXPECT_EQ(drives[2].kind, DriveKind::cdrom);
        EXPECT_EQ(drives[2].source, DriveSource::external);
        EXPECT_EQ(drives[2].interface, DriveInterface::usb);
        EXPECT_TRUE(drives[2].readOnly);
        EXPECT_EQ(drives[3].source, DriveSource::external);
        EXPECT_EQ(drives[3].reference, raw.string());
        // 4 << 20 is 4,194,304 bytes, the "4M" the image was made with.
        EXPECT_EQ(fs::file_size(drivesFolder() / "Linux 2.img"), 4u << 20);
        // The conversion holds the guest's data.
        EXPECT_TRUE(
            run({ "qemu-io", "-f", "raw", "-c", "read -P 0x5a 1M 64k", (drivesFolder() / "Cloud.img").string() }));
    }

    TEST_F(DrivesEditorTest, CancelledImportLeavesNothing)
    {
        auto raw = makeImage("Big.img", "raw", "64M");
        ASSERT_TRUE(run({ "qemu-io", "-f", "raw", "-c", "write -P 0x11 0 64M", raw.string() }));
        DrivesEditor::Environment environment;
        environment.background = &background;
        environment.queue = &time.queue;
        // Cloning is off so that the import has to copy the data and can be stopped on the way.
        environment.cloner.allowsCloning = false;
        editor = DrivesEditor::make(item, prompter, environment);
        editor->startImport(raw, true);
        auto import = editor->importing().get();
        ASSERT_TRUE(import);
        import->cancel();
        // The cancel flag is already set when the work is run here.
        finishImport();
        EXPECT_FALSE(editor->importing().get());
        // A cancelled import ends in silence, unlike a failed one.
        EXPECT_TRUE(prompter.problems.empty());
        EXPECT_TRUE(stored().drives().empty());
        EXPECT_TRUE(filesInDrives().empty());
    }

    TEST_F(DrivesEditorTest, ImportOnASuspendedVMAsksAfterTheCopyAndDeletesItOnCancel)
    {
        auto raw = makeImage("Data.img", "raw");
        suspend();
        reply(changeQuestion, 1);
        editor->startImport(raw, true);
        // The saved state is asked about only when the drive is appended, after the copy, so
        // nothing has been asked yet.
        EXPECT_TRUE(prompter.asked.empty());
        finishImport();
        EXPECT_EQ(prompter.asked.size(), 1u);
        EXPECT_TRUE(stored().drives().empty());
        // Refusing the change deletes the copy in the bundle, while the image it came from stays.
        EXPECT_TRUE(filesInDrives().empty());
        EXPECT_TRUE(fs::exists(raw));
    }

    TEST_F(DrivesEditorTest, FreeSpaceIsInWholeDecimalGigabytes)
    {
        auto free = editor->freeGB();
        ASSERT_TRUE(free);
        // available corresponds to f_bavail, the space open to ordinary users, and the integer
        // division drops the same remainder as freeGB.
        EXPECT_EQ(*free, int64_t(fs::space(bundle.url()).available / 1'000'000'000));
    }

}
}
