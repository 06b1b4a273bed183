/*
 * Builds machine configurations from a small bundle in a temporary folder and checks the devices,
 * error texts and platform files that come out. The fixture supplies a bundle with a boot disk and
 * pins the host facts, so a case starts from a machine that builds and then changes what it is
 * about. A helper turns a failed build into its text, which lets a case compare the type and the
 * wording of an error in one step. The last two suites need no fixture: they check the names of
 * shared folders and the nested virtualization setting directly.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Virtualization/VirtualizationError.h"
#include "QuillmoorKit/Configuration/SharedFolderList.h"
#include "QuillmoorKit/Runtime/LiveDiscs.h"
#include "QuillmoorKit/Runtime/NestedVirtualization.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Runtime/VMConfigurationBuilder.h"

#include <cstring>
#include <gtest/gtest.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using Builder = VMConfigurationBuilder;

    // googletest makes a new fixture object for each case, so the files and config changes of one
    // case don't reach the next.
    class BuilderTest : public ::testing::Test {
    protected:
        // The boot disk has to exist before build() is called, because a missing one ends the
        // build before the extra drives are reached.
        void SetUp() override
        {
            fs::create_directories(bundle.url());
            testing::touch(bundle.disk());
        }
        // Copies the bundle and the config into the builder, so a later change to the fixture's
        // config needs a new builder. The host version, nested support and disposable folder are
        // overridden after current() to make results independent of the host; the two callbacks
        // stay as current() made them.
        Builder builder(const VMConfig& c) const
        {
            Builder b { bundle, c, std::nullopt, Builder::Environment::current() };
            b.environment.hostMajorVersion = 15;
            b.environment.nestedVirtualizationSupported = true;
            b.environment.disposableFolder = folder.path() / "Disposable";
            return b;
        }
        // Returns the error's text when build() throws an E, and "built" when it doesn't throw.
        // Another exception comes back with "other: " in front, so a right text under a wrong type
        // still fails the comparison.
        template <typename E> std::string failure(const VMConfig& c)
        {
            try {
                builder(c).build();
            } catch (const E& e) {
                return e.text();
            } catch (const std::exception& e) {
                return std::string("other: ") + e.what();
            }
            return "built";
        }
        // The random id keeps drives in one list distinct, even when two name the same file.
        DriveConfig drive(DriveSource source, std::string reference, bool readOnly = false,
            DriveInterface interface = DriveInterface::virtio)
        {
            return DriveConfig(UUID::random(), DriveKind::disk, source, std::move(reference), readOnly, interface);
        }

        // Declared before the bundle on purpose: members are initialised in this order, and the
        // bundle's path is taken from the folder's.
        TemporaryFolder folder;
        VMBundle bundle { folder.path() / "VM.quillmoor" };
        VMConfig config = testing::makeConfig();
    };

    // Guests this layer doesn't run are refused with a text for the user, and the refusal leaves
    // the package as it was.
    TEST_F(BuilderTest, RefusedGuestsAndTheirTexts)
    {
        EXPECT_EQ(failure<Builder::BuildError>(testing::makeConfig(GuestOS::windows)),
            "Windows VMs run in the Quillmoor Engine.");
        EXPECT_EQ(failure<Builder::BuildError>(testing::makeConfig(GuestOS::macOS)),
            "macOS runs only on a Mac, so Quillmoor can't run it on Linux.");
        // The guest check comes before anything is looked at or written.
        fs::remove(bundle.disk());
        // With the disk gone too, the build has two reasons to fail. The identifier file is absent
        // afterwards, which shows that the refusal came before the step that creates it.
        failure<Builder::BuildError>(testing::makeConfig(GuestOS::windows));
        EXPECT_FALSE(fs::exists(bundle.machineIdentifier()));
    }

    TEST_F(BuilderTest, LinuxMachineWithItsDevices)
    {
        // Zero CPUs and 1 MB lie below what the layer allows. They are raised to the minimums
        // instead of failing the build.
        config.spec.cpuCount = 0;
        config.spec.memoryMB = 1;
        config.clipboardSharing = true;
        config.sound = { true, true };
        auto built = builder(config).build();
        EXPECT_EQ(built.cpuCount, VirtualMachineConfiguration::minimumAllowedCPUCount);
        EXPECT_EQ(built.memorySize, VirtualMachineConfiguration::minimumAllowedMemorySize);
        ASSERT_TRUE(built.bootLoader);
        auto efi = std::get_if<EFIBootLoader>(&*built.bootLoader);
        ASSERT_TRUE(efi);
        EXPECT_EQ(efi->variableStore.path, bundle.nvram());
        // SetUp made no NVRAM file, so the build itself created this one.
        EXPECT_TRUE(fs::exists(bundle.nvram()));
        ASSERT_EQ(built.graphicsDevices.size(), 1u);
        EXPECT_EQ(built.graphicsDevices[0].widthPixels, 1280);
        EXPECT_EQ(built.keyboards, 1);
        EXPECT_EQ(built.pointingDevices, 1);
        ASSERT_EQ(built.consoleDevices.size(), 1u);
        EXPECT_EQ(built.consoleDevices[0].ports[0].name, ConsoleDeviceConfiguration::spiceAgentPortName);
        EXPECT_EQ(built.socketDevices, 1); // the Linux agent's
        ASSERT_EQ(built.audioDevices.size(), 1u);
        EXPECT_TRUE(built.audioDevices[0].input);
        EXPECT_EQ(built.entropyDevices, 1);
        EXPECT_EQ(built.memoryBalloonDevices, 1);
        EXPECT_EQ(built.usbControllers.size(), 1u);
        ASSERT_EQ(built.storageDevices.size(), 1u);
        EXPECT_EQ(built.storageDevices[0].diskImage()->url, bundle.disk());

        auto other = testing::makeConfig(GuestOS::other);
        // The upper end is clamped as well: 100000 CPUs become the host's maximum.
        other.spec.cpuCount = 100000;
        // Clipboard sharing is on here too, yet this guest gets no console device, no agent socket
        // and no USB controller. Those depend on the guest being Linux, not on the setting alone.
        other.clipboardSharing = true;
        // With output and input both off there is no audio device at all, rather than a silent
        // one.
        other.sound = { false, false };
        auto otherBuilt = builder(other).build();
        EXPECT_EQ(otherBuilt.cpuCount, VirtualMachineConfiguration::maximumAllowedCPUCount());
        EXPECT_TRUE(otherBuilt.consoleDevices.empty());
        EXPECT_EQ(otherBuilt.socketDevices, 0);
        EXPECT_TRUE(otherBuilt.audioDevices.empty());
        EXPECT_TRUE(otherBuilt.usbControllers.empty());
    }

    // The identifier must stay the same between builds. Unreadable contents don't fail the build;
    // they are replaced.
    TEST_F(BuilderTest, MachineIdentifierIsKeptAndABadOneReplaced)
    {
        auto first = builder(config).build().platform->machineIdentifier;
        // A second builder has no memory of the first, so the equal value can only have come from
        // the package.
        EXPECT_EQ(builder(config).build().platform->machineIdentifier, first);
        testing::touch(bundle.machineIdentifier(), "not an identifier");
        auto replaced = builder(config).build().platform->machineIdentifier;
        EXPECT_NE(replaced, first);
        // The replacement is written back as well. Otherwise the next build would find the bad
        // contents again and make yet another identifier.
        EXPECT_EQ(FileIO::read(bundle.machineIdentifier()), replaced.dataRepresentation());
    }

    // The four bytes "vars" survive a build unchanged, so an existing NVRAM file is neither
    // recreated nor rewritten.
    TEST_F(BuilderTest, NVRAMIsKeptWhenPresent)
    {
        testing::touch(bundle.nvram(), "vars");
        builder(config).build();
        EXPECT_EQ(FileIO::read(bundle.nvram()), "vars");
    }

    // Two things are missing, the boot disk and an external drive. The error type tells which was
    // met first: a VirtualizationError for the boot disk, where the drive would have given a
    // DriveBuildError.
    TEST_F(BuilderTest, MissingBootDiskFailsBeforeDrivesAndKeepsPlatformFiles)
    {
        fs::remove(bundle.disk());
        config.setDrives({ drive(DriveSource::external, "/nowhere/disk.img") });
        try {
            builder(config).build();
            FAIL();
        } catch (const VirtualizationError& error) {
            EXPECT_EQ(error.domain(), VirtualizationError::frameworkDomain);
        }
        // The platform files are made before the disk is attached and aren't rolled back on
        // failure, so the next attempt reuses them.
        EXPECT_TRUE(fs::exists(bundle.machineIdentifier()));
        EXPECT_TRUE(fs::exists(bundle.nvram()));
    }

    // The texts name a drive by the last part of its path, so "/Volumes/Data/disk.img" is shown as
    // "disk.img". A network drive is shown exactly as stored, spaces and tab included, and a
    // device that can't be opened by its full path.
    TEST_F(BuilderTest, DriveFailureTexts)
    {
        auto plain = folder.path() / "plain.img";
        testing::touch(plain);
        // A directory whose name ends like an image's, to show that the kind of file is checked
        // and not just its name or existence.
        fs::create_directories(folder.path() / "folder.img");
        struct Case {
            std::vector<DriveConfig> drives;
            std::string text;
        };
        std::vector<Case> cases {
            { { drive(DriveSource::external, "/Volumes/Data/disk.img") },
                "The drive “disk.img” can't be found. Put it back, or remove it in VM Settings ▸ Drives." },
            { { drive(DriveSource::bundle, "gone.img") },
                "The drive “gone.img” can't be found. Put it back, or remove it in VM Settings ▸ Drives." },
            { { drive(DriveSource::network, "  not a url\t") },
                "The drive “  not a url\t” can't be used. Its URL isn't valid." },
            // A stored path is attached only when it names an image file.
            { { drive(DriveSource::external, (folder.path() / "folder.img").string()) },
                "The drive “folder.img” can't be used. It isn't a disk image file." },
            { { drive(DriveSource::blockDevice, plain.string()) },
                "The drive “plain.img” can't be used. It isn't a disk device." },
            { { drive(DriveSource::blockDevice, "/dev/quillmoor-none") },
                "Quillmoor can't open /dev/quillmoor-none. " + std::string(std::strerror(ENOENT)) + "." },
            // The first failing drive decides.
            { { drive(DriveSource::bundle, "first.img"), drive(DriveSource::external, "/x/second.img") },
                "The drive “first.img” can't be found. Put it back, or remove it in VM Settings ▸ Drives." },
        };
        for (auto& c : cases) {
            config.setDrives(c.drives);
            EXPECT_EQ(failure<Builder::DriveBuildError>(config), c.text);
        }
    }

    // EBUSY has its own advice, and EACCES and EPERM share one text. Other codes fall back on the
    // system's message with a full stop added, as ENOENT shows.
    TEST_F(BuilderTest, CannotOpenDeviceReasons)
    {
        const std::pair<int, std::string> cases[] = {
            { EBUSY, "It is in use. Unmount its volumes first." },
            { EACCES, "Only administrators and members of the “disk” group can open whole disks." },
            { EPERM, "Only administrators and members of the “disk” group can open whole disks." },
            { ENOENT, std::string(std::strerror(ENOENT)) + "." },
        };
        for (auto& [code, reason] : cases)
            EXPECT_EQ(Builder::DriveBuildError::cannotOpenDevice("/dev/sdz", code).text(),
                "Quillmoor can't open /dev/sdz. " + reason);
    }

    // Bundle drives are looked up by name in the package's Drives folder, while external ones
    // carry a full path.
    TEST_F(BuilderTest, DriveAttachmentsFollowTheirSettings)
    {
        fs::create_directories(bundle.url() / "Drives");
        testing::touch(bundle.url() / "Drives" / "data.img");
        auto external = folder.path() / "ext.img";
        testing::touch(external);
        config.setDrives({ drive(DriveSource::bundle, "data.img", true, DriveInterface::usb),
            drive(DriveSource::external, external.string(), false, DriveInterface::nvme),
            drive(DriveSource::network, " \tnbd://127.0.0.1:10809/export \t", true) });
        // Asks for the extra drives alone, so index 0 is the first drive here and not the boot
        // disk.
        auto devices = builder(config).driveDevices();
        ASSERT_EQ(devices.size(), 3u);
        EXPECT_EQ(devices[0].kind, StorageDeviceKind::usbMassStorage);
        EXPECT_TRUE(devices[0].diskImage()->readOnly);
        // A read-only image has no writes to flush, so it gets no synchronization. The writable
        // one below gets full.
        EXPECT_EQ(devices[0].diskImage()->synchronization, DiskSynchronization::none);
        EXPECT_EQ(devices[1].kind, StorageDeviceKind::nvme);
        EXPECT_EQ(devices[1].diskImage()->synchronization, DiskSynchronization::full);
        EXPECT_EQ(devices[1].diskImage()->caching, DiskImageCaching::automatic);
        auto nbd = std::get_if<NetworkBlockDeviceAttachment>(&devices[2].attachment);
        ASSERT_TRUE(nbd);
        // The spaces and tabs stored around the URL are gone: trimming comes before the URL is
        // checked.
        EXPECT_EQ(nbd->url, "nbd://127.0.0.1:10809/export");
        EXPECT_EQ(nbd->timeout, 15.0);
        EXPECT_TRUE(nbd->forcedReadOnly);
    }

    // The card in config.network comes first and the added ones follow in the order they were
    // added.
    TEST_F(BuilderTest, NetworkCardsAllGetNATInOrder)
    {
        config.network.macAddress = "not a mac";
        config.addNetworkCard(NetworkCardMode {});
        config.addNetworkCard(NetworkCardMode {});
        auto built = builder(config).build();
        auto cards = config.allNetworkCards();
        ASSERT_EQ(built.networkDevices.size(), 3u);
        // An address that can't be parsed leaves the card without one instead of failing the build
        // or dropping the card.
        EXPECT_FALSE(built.networkDevices[0].macAddress);
        // Starts at 1 because card 0 has no usable address to compare.
        for (size_t i = 1; i < 3; ++i) {
            ASSERT_TRUE(built.networkDevices[i].macAddress);
            auto mac = MACAddress::parse(cards[i].macAddress);
            EXPECT_TRUE(std::equal(mac->bytes.begin(), mac->bytes.end(), built.networkDevices[i].macAddress->begin()));
            EXPECT_EQ(built.networkDevices[i].attachment, NetworkAttachment::nat);
        }
    }

    // Kernel boot takes the place of EFI. The kernel is a name inside the package, so the same
    // config fails before that file exists and builds once it does.
    TEST_F(BuilderTest, KernelBootNeedsItsFiles)
    {
        config.setKernelBoot(LinuxKernelBoot { "Kernel", std::nullopt, "console=hvc0" });
        auto text = failure<Builder::ExtrasError>(config);
        EXPECT_NE(text.find("Kernel"), std::string::npos) << text;
        testing::touch(bundle.url() / "Kernel");
        auto built = builder(config).build();
        auto linux = std::get_if<LinuxBootLoader>(&*built.bootLoader);
        ASSERT_TRUE(linux);
        EXPECT_EQ(linux->kernel, bundle.url() / "Kernel");
        EXPECT_EQ(linux->commandLine, "console=hvc0");
        // NVRAM is there even though the boot loader in use has no variable store.
        EXPECT_TRUE(fs::exists(bundle.nvram()));
    }

    // The disk policy changes the attachment of device 0, and the disk keeps its place in the
    // list.
    TEST_F(BuilderTest, BootDiskPolicyReplacesTheDiskInPlace)
    {
        config.setDiskCaching(DiskCachingChoice::uncached);
        auto built = builder(config).build();
        // The caching choice changes caching only; writes are still synchronized in full.
        EXPECT_EQ(built.storageDevices[0].diskImage()->caching, DiskImageCaching::uncached);
        EXPECT_EQ(built.storageDevices[0].diskImage()->synchronization, DiskSynchronization::full);

        fs::create_directories(folder.path() / "Disposable");
        VMBundle disposable(folder.path() / "Disposable" / "Copy.quillmoor");
        fs::create_directories(disposable.url());
        testing::touch(disposable.disk());
        // Starts from a new config because the fixture's now asks for uncached. The bundle's place
        // under the disposable folder is then what selects cached and unsynchronized.
        auto b = builder(testing::makeConfig());
        b.bundle = disposable;
        auto copy = b.build();
        EXPECT_EQ(copy.storageDevices[0].diskImage()->caching, DiskImageCaching::cached);
        EXPECT_EQ(copy.storageDevices[0].diskImage()->synchronization, DiskSynchronization::none);
    }

    // The same ISO is attached twice, as installer media and as a USB drive, giving three devices
    // with the boot disk at index 0.
    TEST_F(BuilderTest, InstallerDiscIsTaggedAndUSBControllerFollowsTheHost)
    {
        auto iso = folder.path() / "installer.iso";
        testing::touch(iso);
        config.installerMedia = AttachedMedia { iso.string(), true };
        config.setDrives({ drive(DriveSource::external, iso.string(), true, DriveInterface::usb) });
        NestedVirtualization::setEnabled(true, config);

        auto built = builder(config).build();
        ASSERT_EQ(built.storageDevices.size(), 3u);
        EXPECT_FALSE(built.storageDevices[1].uuid);
        EXPECT_EQ(built.storageDevices[2].uuid, LiveDiscs::deviceUUID()); // only the last
        EXPECT_TRUE(built.platform->nestedVirtualizationEnabled);

        auto old = builder(config);
        // The config is unchanged and only the host version drops from 15 to 14. That alone
        // removes the USB controller, the disc's tag and nested virtualization.
        old.environment.hostMajorVersion = 14;
        auto oldBuilt = old.build();
        EXPECT_TRUE(oldBuilt.usbControllers.empty());
        EXPECT_FALSE(oldBuilt.storageDevices[2].uuid);
        EXPECT_FALSE(oldBuilt.platform->nestedVirtualizationEnabled);

        auto unsupported = builder(config);
        // On host 15 the version is no obstacle, so this shows that the support flag is needed as
        // well.
        unsupported.environment.nestedVirtualizationSupported = false;
        EXPECT_FALSE(unsupported.build().platform->nestedVirtualizationEnabled);
    }

    // A restored layout outranks what the config and host would give. The sharing device is
    // present with no folder to share, and the USB controller is left out although host 15 would
    // have one.
    TEST_F(BuilderTest, RestoredLayoutDecidesDevices)
    {
        SavedDeviceLayout layout;
        layout.sharedFolderDevice = true;
        layout.usbController = false;
        config.restoredDeviceLayout = layout;
        auto built = builder(config).build();
        ASSERT_EQ(built.directorySharingDevices.size(), 1u);
        EXPECT_EQ(built.directorySharingDevices[0].tag, "quillmoor");
        EXPECT_TRUE(built.directorySharingDevices[0].directories.empty());
        EXPECT_EQ(built.socketDevices, 0); // the layout didn't record the agent's socket
        EXPECT_TRUE(built.usbControllers.empty());
        layout.usbController = true;
        // The config holds its own copy of the layout, so the changed one has to be assigned
        // again.
        config.restoredDeviceLayout = layout;
        EXPECT_EQ(builder(config).build().usbControllers.size(), 1u);
    }

    // The names a guest sees must equal those from mountNames, or the app would show a folder
    // under a name the guest doesn't have.
    TEST(SharedFolderShare, NamesInTheShareAreTheNamesShown)
    {
        TemporaryFolder folder;
        for (const char* name : { "a/data", "b/Data", "c/x", "d/.." })
            fs::create_directories(folder.path() / name);
        auto shared = [&](const char* path, std::optional<std::string> name = std::nullopt) {
            return SharedFolder { UUID::random(), (folder.path() / path).string(), false, std::move(name) };
        };
        // Covers a missing folder, names that differ only in case, a slash in a name, a blank
        // name, and one path shared twice.
        std::vector<SharedFolder> folders { shared("gone/data"), shared("a/data"), shared("b/Data"),
            shared("c/x", "Work/2024"), shared("c/x", " "), shared("a/data", "Other") };
        auto names = SharedFolderList::mountNames(folders);
        auto device = makeMultipleDirectoryShare("quillmoor", folders);
        std::map<std::string, SharedDirectory> expected;
        for (size_t i = 1; i < folders.size(); ++i) // the missing folder isn't shared, yet keeps its name
            expected[names.at(folders[i].id)] = SharedDirectory { folders[i].path, false };
        // The size check catches an extra entry, such as the missing folder, which the loop below
        // wouldn't notice. Six folders go in and five are expected.
        ASSERT_EQ(device.directories.size(), expected.size());
        for (auto& [name, directory] : expected) {
            ASSERT_TRUE(device.directories.contains(name)) << name;
            EXPECT_EQ(device.directories.at(name).url, directory.url) << name;
        }
        // The missing "gone/data" still holds "data", so a/data becomes "data 2". "Data" clashes
        // with both regardless of case and becomes "Data 3", keeping its own capital.
        EXPECT_TRUE(device.directories.contains("data 2"));
        EXPECT_TRUE(device.directories.contains("Data 3"));
        EXPECT_TRUE(device.directories.contains("Work-2024"));
    }

    // The setting lives among the config's unknown keys, so its value may be of another JSON type.
    // The string "true" and the number 1 both read as off.
    TEST(NestedVirtualization, OnlyAJSONTrueCounts)
    {
        auto config = testing::makeConfig();
        const std::pair<JSONValue, bool> cases[] = {
            { JSONValue(true), true },
            { JSONValue(false), false },
            { JSONValue("true"), false },
            { JSONValue(1), false },
        };
        for (auto& [value, expected] : cases) {
            config.unknownKeys.insert_or_assign(NestedVirtualization::key, value);
            EXPECT_EQ(NestedVirtualization::isEnabled(config), expected);
        }
        NestedVirtualization::setEnabled(false, config);
        // Turning it off removes the key instead of storing false.
        EXPECT_FALSE(config.unknownKeys.count(NestedVirtualization::key));
        NestedVirtualization::setEnabled(true, config);
        EXPECT_EQ(config.unknownKeys.at(NestedVirtualization::key), JSONValue(true));
        // Both a Linux guest and host support are needed; the next two lines take away one at a
        // time.
        EXPECT_TRUE(NestedVirtualization::isAvailable(GuestOS::linux, true));
        EXPECT_FALSE(NestedVirtualization::isAvailable(GuestOS::other, true));
        EXPECT_FALSE(NestedVirtualization::isAvailable(GuestOS::linux, false));
        EXPECT_FALSE(NestedVirtualization::hostSupports(14));
    }

}
}
