#include "Platform/Testing/OwnProcess.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Provisioning/CloudImageCatalog.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;

    struct VMSettingsModelTest : AppModelFixture {
        std::shared_ptr<VMItem> vm;
        std::optional<VMBundle> storedBundle;
        std::shared_ptr<VMSettingsModel> settings;

        const VMBundle& bundle() const { return *storedBundle; }

        void open(VMConfig made, bool suspended = false)
        {
            storedBundle = addBundle(made);
            if (suspended)
                writeSavedState(*storedBundle, made);
            makeModel();
            vm = item(made.name());
            ASSERT_TRUE(vm && vm->config());
            settings = VMSettingsModel::make(vm, *vm->config(), model);
            settings->engineRoot = [] { return std::optional<fs::path>(); };
        }
        void startVM()
        {
            model->start(vm, false);
            settle();
            ASSERT_EQ(vm->runner()->state(), VMState::running);
        }
    };

    TEST_F(VMSettingsModelTest, NothingChangedSavesNothingAndFollowsTheStoredSettings)
    {
        open(config(GuestOS::linux, "Plain"));
        EXPECT_FALSE(settings->hasChanges());
        EXPECT_EQ(settings->section(), VMSettingsSection::general);
        EXPECT_EQ(settings->freeDiskGB(), std::optional<int64_t>(1000));
        auto written = fs::last_write_time(bundle().config());
        settings->requestSave();
        EXPECT_EQ(fs::last_write_time(bundle().config()), written);
        EXPECT_TRUE(prompter.asked.empty());

        // Another editor stores a change: a window without edits takes it over as both copies.
        int told = 0;
        auto watching = settings->observe([&] { ++told; });
        auto changed = *vm->config();
        changed.notes = "from elsewhere";
        vm->saveConfig(changed);
        EXPECT_EQ(settings->original().notes, "from elsewhere");
        EXPECT_EQ(settings->draft().notes, "from elsewhere");
        EXPECT_GT(told, 0);
    }

    TEST_F(VMSettingsModelTest, EditsSurviveAnotherEditorAndTheSaveKeepsItsChange)
    {
        open(config(GuestOS::linux, "Edited"));
        settings->editDraft([](VMConfig& draft) { draft.spec.cpuCount = 3; });
        auto withDrive = *vm->config();
        withDrive.notes = "drive added";
        vm->saveConfig(withDrive);
        EXPECT_EQ(settings->draft().spec.cpuCount, 3) << "unsaved edits are never replaced";
        EXPECT_NE(settings->original().notes, "drive added");

        settings->requestSave();
        EXPECT_TRUE(prompter.asked.empty());
        auto stored = bundle().readConfig();
        EXPECT_EQ(stored.spec.cpuCount, 3);
        EXPECT_EQ(stored.notes, "drive added") << "only changed settings are applied onto the stored ones";
        EXPECT_FALSE(settings->hasChanges());
        EXPECT_EQ(settings->original(), stored);
    }

    TEST_F(VMSettingsModelTest, RunningVMLocksAllButTheLiveSettings)
    {
        open(config(GuestOS::linux, "Live"));
        settings->editDraft([](VMConfig& draft) { draft.spec.cpuCount = 3; });
        EXPECT_TRUE(settings->review().canApply());
        startVM();
        auto review = settings->review();
        EXPECT_FALSE(review.canApply()) << "a change made while stopped is refused once the VM runs";
        ASSERT_FALSE(review.errors().empty());
        EXPECT_EQ(review.errors().front().text, "Shut down to change.");
        settings->requestSave();
        EXPECT_EQ(bundle().readConfig().spec.cpuCount, config().spec.cpuCount);

        settings->revert();
        settings->editDraft([](VMConfig& draft) { draft.notes = "while running"; });
        settings->requestSave();
        EXPECT_TRUE(prompter.asked.empty());
        EXPECT_EQ(bundle().readConfig().notes, "while running");
        EXPECT_FALSE(windows.refreshed.empty()) << "the VM window shows the saved settings";
    }

    TEST_F(VMSettingsModelTest, SuspendedVMAsksBeforeDiscardingItsSavedState)
    {
        open(config(GuestOS::linux, "Sleeper"), true);
        ASSERT_TRUE(vm->hasSavedState());

        // A new name alone leaves the saved state and asks nothing; the rename comes after the
        // write and is trimmed.
        settings->editDraft([](VMConfig& draft) { draft.spec.name = "  Renamed \n"; });
        settings->requestSave();
        EXPECT_TRUE(prompter.asked.empty());
        EXPECT_TRUE(vm->hasSavedState());
        EXPECT_EQ(vm->name(), "Renamed");
        EXPECT_EQ(settings->original().spec.name, "Renamed");
        EXPECT_FALSE(settings->hasChanges());

        std::string question = "Save Changes to “\u2068Renamed\u2069”?";
        settings->editDraft([](VMConfig& draft) { draft.spec.memoryMB += 512; });
        prompter.answer(question, 1);
        prompter.answer(question, 0);
        settings->requestSave();
        ASSERT_EQ(prompter.asked.size(), 1u);
        auto& asked = prompter.asked.back().alert;
        EXPECT_EQ(asked.style, Alert::Style::warning);
        EXPECT_EQ(asked.buttons.front().title, "Discard and Save");
        EXPECT_TRUE(asked.buttons.front().destructive);
        EXPECT_TRUE(vm->hasSavedState()) << "Cancel keeps everything";
        EXPECT_TRUE(settings->hasChanges());

        settings->requestSave();
        EXPECT_FALSE(vm->hasSavedState());
        EXPECT_FALSE(fs::exists(vm->bundle().savedState()));
        EXPECT_EQ(vm->bundle().readConfig().spec.memoryMB, config().spec.memoryMB + 512);
    }

    TEST_F(VMSettingsModelTest, GrowingTheDiskAsksAndGrowsIt)
    {
        auto made = config(GuestOS::linux, "Grower");
        made.spec.diskGB = 64;
        open(made);
        settings->editDraft([](VMConfig& draft) { draft.spec.diskGB = 100; });
        std::string question = "Save Changes to “\u2068Grower\u2069”?";
        prompter.answer(question, 0);
        settings->requestSave();
        ASSERT_EQ(prompter.asked.size(), 1u);
        auto& asked = prompter.asked.back().alert;
        EXPECT_EQ(asked.style, Alert::Style::informational);
        EXPECT_EQ(asked.informativeText, "The disk grows from 64 GB to 100 GB. Disks can't shrink later.");
        EXPECT_EQ(asked.buttons.front().title, "Save");
        EXPECT_EQ(bundle().diskSize(), std::optional<int64_t>(int64_t(100) * 1'000'000'000));
        EXPECT_EQ(bundle().readConfig().spec.diskGB, 100);
    }

    TEST_F(VMSettingsModelTest, FailuresKeepTheEditsAndSayWhy)
    {
        auto made = config(GuestOS::linux, "Engine VM");
        VMRunEngines::store(VMRunEngine::qemu, made);
        made.spec.diskGB = 64;
        open(made, true);
        auto before = bundle().readConfig();
        settings->editDraft([](VMConfig& draft) { draft.spec.diskGB = 80; });
        prompter.answer("Save Changes to “\u2068Engine VM\u2069”?", 0);
        settings->requestSave();
        EXPECT_EQ(settings->saveError(),
            std::optional<std::string>(
                "Couldn't change the disk: the Quillmoor Engine couldn't be set up from this system's QEMU packages."));
        EXPECT_TRUE(vm->hasSavedState()) << "nothing is changed for a save that can't be made";
        EXPECT_EQ(bundle().readConfig(), before);
        EXPECT_EQ(settings->draft().spec.diskGB, 80);

        // A disk that fails to grow once the settings are stored and the saved state discarded: that is
        // said, and the disk's size stays an edit to save again.
        settings->engineRoot = [this] { return std::optional<fs::path>(folder.path() / "No Engine"); };
        settings->editDraft([](VMConfig& draft) { draft.spec.memoryMB += 512; });
        settings->requestSave();
        ASSERT_TRUE(settings->saveError());
        EXPECT_EQ(settings->saveError()->rfind("Couldn't change the disk: ", 0), 0u) << *settings->saveError();
        EXPECT_TRUE(
            settings->saveError()->ends_with(" The other changes were saved and the suspended state discarded."))
            << *settings->saveError();
        EXPECT_FALSE(vm->hasSavedState());
        auto stored = bundle().readConfig();
        EXPECT_EQ(stored.spec.memoryMB, before.spec.memoryMB + 512);
        EXPECT_EQ(stored.spec.diskGB, 64) << "the size the disk still has";
        EXPECT_EQ(settings->original(), stored);
        EXPECT_EQ(settings->draft().spec.diskGB, 80);
        EXPECT_EQ(settings->review().changedFields, std::vector<VMSettingsField> { VMSettingsField::disk });

        // A document a newer version wrote in the meantime is never overwritten.
        settings->revert();
        EXPECT_FALSE(settings->saveError());
        auto newer = Json::parse(FileIO::read(bundle().config()));
        newer["schemaVersion"] = 99;
        FileIO::writeAtomically(bundle().config(), newer.dump());
        settings->editDraft([](VMConfig& draft) { draft.notes = "lost?"; });
        settings->requestSave();
        ASSERT_TRUE(settings->saveError());
        EXPECT_EQ(settings->saveError()->rfind("Couldn't save: ", 0), 0u) << *settings->saveError();
        EXPECT_EQ(settings->draft().notes, "lost?");
        EXPECT_TRUE(settings->hasChanges());
    }

    // Writes of regular files past `bytes` fail (EFBIG) while it lives, as on a volume that is full.
    // The limit is the whole process's, and SIGXFSZ is ignored meanwhile: only for a test in a
    // process of its own (OwnProcess).
    struct FileSizeLimit {
        rlimit saved {};
        struct sigaction savedSignal { };
        explicit FileSizeLimit(rlim_t bytes)
        {
            struct sigaction ignore { };
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &ignore, &savedSignal);
            ::getrlimit(RLIMIT_FSIZE, &saved);
            rlimit limited = saved;
            limited.rlim_cur = bytes;
            ::setrlimit(RLIMIT_FSIZE, &limited);
        }
        ~FileSizeLimit()
        {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            ::sigaction(SIGXFSZ, &savedSignal, nullptr);
        }
    };

    void storeNewerSettings(const VMBundle& bundle)
    {
        auto newer = Json::parse(FileIO::read(bundle.config()));
        newer["schemaVersion"] = 99;
        FileIO::writeAtomically(bundle.config(), newer.dump());
    }

    // The seed a VM made from a cloud image has, for the card the VM was made with, and any other
    // files given on the disc too.
    void writeSeed(const VMBundle& bundle, const VMConfig& made, Date date, std::vector<ISO9660Writer::File> more = {})
    {
        CloudImage image;
        image.adminGroup = "sudo";
        image.writesNetworkConfig = true;
        auto seed = CloudInitSettings::make(image, made.id, "Old Name", "anna", "Anna", std::nullopt,
            { "ssh-ed25519 AAAAC3Nza anna@host" }, "Etc/UTC", false, false);
        seed.macAddress = made.network.macAddress;
        auto files = CloudInitSeed::files(seed);
        files.insert(files.end(), more.begin(), more.end());
        FileIO::writeAtomically(
            CloudInitSeed::discURL(bundle.url()), ISO9660Writer::makeImage(CloudInitSeed::volumeName, files, date));
    }

    std::map<std::string, std::string> seedFiles(const VMBundle& bundle)
    {
        std::map<std::string, std::string> files;
        auto read = CloudInitSeed::readFiles(FileIO::read(CloudInitSeed::discURL(bundle.url())));
        for (auto& file : read.value_or(std::vector<ISO9660Writer::File> {}))
            files[file.name] = file.contents;
        return files;
    }

    struct NewCardCase {
        const char* label;
        std::function<void(const VMBundle&)> prepare;
        std::optional<std::string> error; // the start of the save's error, or none where it saves
        bool suspended = false;
        std::optional<rlim_t> fileSizeLimit = std::nullopt; // while saving
        std::optional<std::string> said = std::nullopt; // in the error too
    };

    struct VMSettingsNewCardTest : VMSettingsModelTest {
        void saveANewCard(const NewCardCase& c)
        {
            SCOPED_TRACE(c.label);
            auto made = config(GuestOS::linux, std::string("Networked ") + c.label);
            made.lastRunAt = time.date;
            open(made, c.suspended);
            writeSeed(bundle(), made, time.date);
            const auto settingsAsMade = FileIO::read(bundle().config());
            c.prepare(bundle());
            const auto seedBefore = FileIO::read(CloudInitSeed::discURL(bundle().url()));
            const auto settingsBefore = FileIO::read(bundle().config());

            settings->regenerateMACAddress();
            const auto card = settings->draft().network.macAddress;
            if (c.suspended)
                prompter.answer("Save Changes to \u201C\u2068" + made.name() + "\u2069\u201D?", 0);
            {
                std::optional<FileSizeLimit> limit;
                if (c.fileSizeLimit)
                    limit.emplace(*c.fileSizeLimit);
                settings->requestSave();
            }
            if (c.error) {
                ASSERT_TRUE(settings->saveError());
                EXPECT_EQ(settings->saveError()->rfind(*c.error, 0), 0u) << *settings->saveError();
                EXPECT_EQ(FileIO::read(bundle().config()), settingsBefore);
                EXPECT_TRUE(settings->hasChanges());
                EXPECT_EQ(vm->hasSavedState(), c.suspended);
                EXPECT_EQ(fs::exists(bundle().savedState()), c.suspended);
                if (!c.said) {
                    EXPECT_EQ(FileIO::read(CloudInitSeed::discURL(bundle().url())), seedBefore);
                    return;
                }
                EXPECT_NE(settings->saveError()->find(*c.said), std::string::npos) << *settings->saveError();
                auto left = FileIO::read(CloudInitSeed::discURL(bundle().url()));
                EXPECT_EQ(CloudInitSeed::card(left), card) << "the new card's seed stays";
                // The next start renews it for the card the settings have, before the guest boots.
                FileIO::writeAtomically(bundle().config(), settingsAsMade);
                startVM();
                EXPECT_EQ(CloudInitSeed::card(FileIO::read(CloudInitSeed::discURL(bundle().url()))),
                    Text::lowercased(made.network.macAddress));
                EXPECT_EQ(seedFiles(bundle())["meta-data"],
                    CloudInitSeed::metaData(CloudInitSeed::instanceID(made.id, made.network.macAddress), "old-name"));
                model->perform(VMAction::forceStop, vm);
                settle();
                return;
            }
            EXPECT_FALSE(settings->saveError());
            EXPECT_EQ(bundle().readConfig().network.macAddress, card);
            auto files = seedFiles(bundle());
            EXPECT_EQ(
                files["meta-data"], CloudInitSeed::metaData(CloudInitSeed::instanceID(made.id, card), "old-name"));
            EXPECT_EQ(files["network-config"], CloudInitSeed::networkConfig(card));

            // Another change leaves the seed alone.
            const auto renewed = FileIO::read(CloudInitSeed::discURL(bundle().url()));
            settings->editDraft([](VMConfig& draft) { draft.notes = "only notes"; });
            settings->requestSave();
            EXPECT_FALSE(settings->saveError());
            EXPECT_EQ(FileIO::read(CloudInitSeed::discURL(bundle().url())), renewed);
        }
    };

    // A new card from Settings is a new identity for the guest: the seed names the card, under an
    // instance id of its own, before the settings do; whatever keeps either from being written
    // leaves both as they were, a saved state too, and says why.
    TEST_F(VMSettingsNewCardTest, ANewCardRenewsTheSeedFirst)
    {
        auto foreignDisc = [](const VMBundle& bundle) {
            FileIO::writeAtomically(CloudInitSeed::discURL(bundle.url()), std::string(40000, 'x'));
        };
        const std::string unrenewable
            = "Couldn't save: Its cloud-init disc \u201CCloudInit.iso\u201D isn't one Quillmoor can renew.";
        const NewCardCase cases[] = {
            { "a seed of its own", [](const VMBundle&) {}, std::nullopt },
            { "settings of a newer version", storeNewerSettings, "Couldn't save: " },
            { "a disc Quillmoor didn't write", foreignDisc, unrenewable },
            { "a saved state and a disc Quillmoor didn't write", foreignDisc, unrenewable, true },
        };
        for (auto& c : cases)
            saveANewCard(c);
    }

    // Where the old seed can't be put back, that is said, and the next start renews the seed for the
    // card the settings kept. The old disc is larger than a write may be here; the renewed one isn't.
    TEST_F(VMSettingsNewCardTest, AnOldSeedThatCantBePutBackIsSaidAndMendedAtTheNextStart)
    {
        if (!OwnProcess::entered())
            return;
        saveANewCard({ "settings of a newer version and an old disc that can't be put back",
            [&](const VMBundle& bundle) {
                storeNewerSettings(bundle);
                auto disc = CloudInitSeed::discURL(bundle.url());
                FileIO::writeAtomically(disc, FileIO::read(disc) + std::string(1 << 20, '\0'));
            },
            "Couldn't save: ", false, 512 << 10, "Its cloud-init disc couldn't be put back as it was: " });
    }

    // The files in a folder, by name, with their sizes and a digest of their bytes (of those small
    // enough to read).
    std::map<std::string, std::string> folderContents(const fs::path& folder)
    {
        std::map<std::string, std::string> found;
        for (auto& entry : fs::recursive_directory_iterator(folder)) {
            auto& seen = found[fs::relative(entry.path(), folder).string()];
            if (!entry.is_regular_file())
                continue;
            seen = std::to_string(entry.file_size());
            if (entry.file_size() < (size_t(16) << 20))
                seen += " " + std::to_string(std::hash<std::string> {}(FileIO::read(entry.path())));
        }
        return found;
    }

    // The first words that give a test's own process (OwnProcess) a mount namespace of its own, where
    // it mounts what it likes; and whether this account can have one.
    const std::vector<std::string> ownMounts { "unshare", "--user", "--map-root-user", "--mount" };
    bool canHaveOwnMounts()
    {
        auto words = ownMounts;
        words.push_back("true");
        return PeerProgram::status(words) == 0;
    }
    // A tmpfs of its own at `path` while it lives.
    struct Tmpfs {
        fs::path path;
        bool mounted;
        Tmpfs(fs::path at, std::string_view size)
            : path(std::move(at))
            , mounted(::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::string(size)).c_str()) == 0)
        {
        }
        Tmpfs(const Tmpfs&) = delete;
        Tmpfs& operator=(const Tmpfs&) = delete;
        ~Tmpfs()
        {
            if (mounted)
                ::umount2(path.c_str(), MNT_DETACH);
        }
    };

    // A save whose new seed the disk has no room for changes nothing: the suspended state stays,
    // the disk keeps its size, and the person is told; with room again, the same save does it all.
    // The library is on a small disk of the test's own, a tmpfs in a mount namespace of its own
    // process.
    TEST_F(VMSettingsModelTest, ASeedTheDiskHasNoRoomForLeavesTheSavedStateAndTheDisk)
    {
        if (!std::getenv(OwnProcess::marker) && !canHaveOwnMounts())
            GTEST_SKIP() << "this account can't have a user and mount namespace of its own here";
        if (!OwnProcess::entered(ownMounts))
            return;
        Tmpfs small(libraryFolder(), "4m");
        ASSERT_TRUE(small.mounted) << std::strerror(errno);

        auto made = config(GuestOS::linux, "Full");
        made.spec.diskGB = 64;
        made.lastRunAt = time.date;
        open(made, true);
        // A seed as large as an agent makes one: a write of it needs room.
        writeSeed(bundle(), made, time.date, { { "quillmoor-agent", std::string(1 << 20, 'a') } });
        {
            std::vector<char> block(64 << 10, 'f');
            FileDescriptor filler(::open((libraryFolder() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_TRUE(filler.isOpen());
            while (::write(filler.get(), block.data(), block.size()) > 0) { }
            ASSERT_EQ(errno, ENOSPC);
        }
        const auto before = folderContents(bundle().url());

        settings->regenerateMACAddress();
        settings->editDraft([](VMConfig& draft) { draft.spec.diskGB = 100; });
        const auto card = settings->draft().network.macAddress;
        prompter.answer("Save Changes to \u201C\u2068Full\u2069\u201D?", 0);
        settings->requestSave();
        ASSERT_EQ(prompter.asked.size(), 1u) << "the save was confirmed";
        ASSERT_TRUE(settings->saveError());
        EXPECT_EQ(settings->saveError()->rfind("Couldn't save: Its cloud-init disc couldn't be written: ", 0), 0u)
            << *settings->saveError();
        EXPECT_NE(settings->saveError()->find("No space left on device"), std::string::npos) << *settings->saveError();
        EXPECT_TRUE(vm->hasSavedState());
        EXPECT_EQ(bundle().diskSize(), std::optional<int64_t>(int64_t(64) * 1'000'000'000));
        EXPECT_EQ(folderContents(bundle().url()), before) << "the seed, the settings and the saved state as they were";
        EXPECT_EQ(settings->draft().network.macAddress, card);
        EXPECT_EQ(settings->draft().spec.diskGB, 100);
        EXPECT_TRUE(settings->hasChanges());

        fs::remove(libraryFolder() / "filler");
        settings->requestSave();
        EXPECT_FALSE(settings->saveError()) << settings->saveError().value_or("");
        EXPECT_FALSE(vm->hasSavedState());
        EXPECT_EQ(bundle().diskSize(), std::optional<int64_t>(int64_t(100) * 1'000'000'000));
        auto stored = bundle().readConfig();
        EXPECT_EQ(stored.network.macAddress, card);
        EXPECT_EQ(stored.spec.diskGB, 100);
        EXPECT_EQ(CloudInitSeed::card(FileIO::read(CloudInitSeed::discURL(bundle().url()))), Text::lowercased(card));
        EXPECT_FALSE(settings->hasChanges());
    }

    // A suspended state that can't be discarded once the settings are stored: that is said with what
    // was saved, and the disk isn't grown. The state is a folder with a disk mounted in it here,
    // which nothing removes.
    TEST_F(VMSettingsModelTest, ASavedStateThatCantBeDiscardedIsSaidWithWhatWasSaved)
    {
        if (!std::getenv(OwnProcess::marker) && !canHaveOwnMounts())
            GTEST_SKIP() << "this account can't have a user and mount namespace of its own here";
        if (!OwnProcess::entered(ownMounts))
            return;
        auto made = config(GuestOS::linux, "Held");
        made.spec.diskGB = 64;
        open(made, true);
        fs::remove(bundle().savedState());
        fs::create_directories(bundle().savedState() / "held");
        Tmpfs held(bundle().savedState() / "held", "64k");
        ASSERT_TRUE(held.mounted) << std::strerror(errno);

        settings->editDraft([](VMConfig& draft) {
            draft.spec.memoryMB += 512;
            draft.spec.diskGB = 80;
        });
        prompter.answer("Save Changes to \u201C\u2068Held\u2069\u201D?", 0);
        settings->requestSave();
        ASSERT_TRUE(settings->saveError());
        EXPECT_EQ(settings->saveError()->rfind("Couldn't discard the suspended state: ", 0), 0u)
            << *settings->saveError();
        EXPECT_TRUE(settings->saveError()->ends_with(" The other changes were saved; the disk wasn't grown."))
            << *settings->saveError();
        EXPECT_TRUE(vm->hasSavedState());
        EXPECT_EQ(bundle().diskSize(), std::optional<int64_t>(int64_t(64) * 1'000'000'000));
        auto stored = bundle().readConfig();
        EXPECT_EQ(stored.spec.memoryMB, made.spec.memoryMB + 512);
        EXPECT_EQ(stored.spec.diskGB, 64);
        EXPECT_EQ(settings->original(), stored);
        EXPECT_EQ(settings->review().changedFields, std::vector<VMSettingsField> { VMSettingsField::disk });
    }

    TEST_F(VMSettingsModelTest, RegeneratedAddressIsALocalUnicastOne)
    {
        open(config(GuestOS::linux, "Networked"));
        settings->regenerateMACAddress();
        auto address = MACAddress::parse(settings->draft().network.macAddress);
        ASSERT_TRUE(address);
        EXPECT_TRUE(address->isUnicast());
        EXPECT_TRUE(address->isLocallyAdministered());
        EXPECT_EQ(address->description(), settings->draft().network.macAddress);
        EXPECT_TRUE(settings->review().canApply());
    }

}
}
