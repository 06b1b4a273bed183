#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Importers/ImportTestSupport.h"
#include "QuillmoorKit/Importers/ImportedVMPolicy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

VMConfig baseConfig()
{
    VMConfig config;
    config.id = UUID::random();
    config.spec = VMSpec::defaults(GuestOS::linux, CPUArch::arm64);
    config.spec.name = "Guest";
    config.display = DisplaySettings::suggested(GuestOS::linux);
    config.network.macAddress = "02:00:00:00:00:01";
    config.createdAt = Date(std::chrono::seconds(1'700'000'000));
    return config;
}

}

TEST(ImportedVMPolicy, StripsSettingsThatPointOutside)
{
    auto config = baseConfig();
    config.sharedFolders = { SharedFolder { UUID::random(), "/home/me", false, std::nullopt },
        SharedFolder { UUID::random(), "/tmp", true, std::nullopt } };
    config.setDrives({ DriveConfig(UUID::random(), DriveKind::disk, DriveSource::external, "/Volumes/Data/disk.img",
                           false, DriveInterface::virtio),
        DriveConfig(UUID::random(), DriveKind::disk, DriveSource::bundle, "../x.img", false, DriveInterface::virtio),
        DriveConfig(UUID::random(), DriveKind::disk, DriveSource::bundle, "kept.img", false, DriveInterface::virtio) });
    config.installerMedia = AttachedMedia { "/home/me/installer.iso", true };
    config.setKernelBoot(LinuxKernelBoot { "Kernel", "Initrd", "quiet" });
    auto [cleaned, removed] = ImportedVMPolicy::stripConfig(config);
    EXPECT_EQ(removed,
        (std::vector<std::string> {
            "2 shared folders", "the drive \u201Cdisk.img\u201D", "the drive \u201Cx.img\u201D", "the CD/DVD disc" }));
    EXPECT_TRUE(cleaned.sharedFolders.empty());
    ASSERT_EQ(cleaned.drives().size(), 1u);
    EXPECT_EQ(cleaned.drives()[0].reference, "kept.img");
    EXPECT_FALSE(cleaned.installerMedia);
    EXPECT_TRUE(cleaned.kernelBoot());

    config = baseConfig();
    config.setKernelBoot(LinuxKernelBoot { "/boot/vmlinuz", std::nullopt, "" });
    std::tie(cleaned, removed) = ImportedVMPolicy::stripConfig(config);
    EXPECT_EQ(removed, std::vector<std::string> { "the Linux kernel boot settings" });
    EXPECT_FALSE(cleaned.kernelBoot());

    std::tie(cleaned, removed) = ImportedVMPolicy::stripConfig(baseConfig());
    EXPECT_TRUE(removed.empty());
}

TEST(ImportedVMPolicy, AnOutsideDownloadWaitsForTheUser)
{
    auto config = baseConfig();
    InstallSource source;
    source.kind = InstallSource::Kind::linuxISO;
    source.title = "Linux";
    source.remoteURL = "https://example.invalid/linux.iso";
    source.checksumURL = "file:///etc/passwd";
    source.localPath = "/home/me/linux.iso";
    config.pendingInstall = PendingInstall { source, std::nullopt };
    auto [cleaned, removed] = ImportedVMPolicy::stripConfig(config);
    EXPECT_EQ(removed, std::vector<std::string> { "the installer file" });
    ASSERT_TRUE(cleaned.pendingInstall);
    EXPECT_FALSE(cleaned.pendingInstall->source.localPath);
    EXPECT_EQ(cleaned.pendingInstall->source.remoteURL, source.remoteURL);
    EXPECT_EQ(cleaned.pendingInstall->lastError, std::string(ImportedVMPolicy::pendingDownloadText));

    // An install that already failed keeps its own error.
    config.pendingInstall->lastError = "Disk Full";
    std::tie(cleaned, removed) = ImportedVMPolicy::stripConfig(config);
    EXPECT_EQ(cleaned.pendingInstall->lastError, "Disk Full");
}

TEST(ImportedVMPolicy, ReviewMessageJoinsItsListInPlainEnglish)
{
    std::pair<std::vector<std::string>, std::string> cases[] = {
        { { "the CD/DVD disc" }, "outside the VM: the CD/DVD disc. Add" },
        { { "a shared folder", "the installer file" }, "outside the VM: a shared folder and the installer file. Add" },
        { { "a shared folder", "the CD/DVD disc", "the installer file" },
            "outside the VM: a shared folder, the CD/DVD disc and the installer file. Add" },
    };
    for (auto& [removed, part] : cases) {
        auto message = ImportedVMReview { removed }.message("Guest");
        ASSERT_TRUE(message);
        EXPECT_NE(message->find(part), std::string::npos) << *message;
        EXPECT_TRUE(message->starts_with("To keep this computer's files private, \u201CGuest\u201D was added"));
    }
    EXPECT_FALSE(ImportedVMReview {}.message("Guest"));
}

TEST(ImportedVMPolicy, ReviewRewritesOnlyWhatChanged)
{
    TemporaryFolder folder;
    auto bundle = folder.path() / "Guest.quillmoor";
    fs::create_directories(bundle);
    EXPECT_THROW(ImportedVMPolicy::review(bundle), VMConfigError);

    auto clean = baseConfig();
    FileIO::writeAtomically(bundle / "Config.json", clean.jsonData());
    auto before = fs::last_write_time(bundle / "Config.json");
    ::chmod((bundle / "Config.json").c_str(), 0444);
    EXPECT_TRUE(ImportedVMPolicy::review(bundle).isEmpty());
    EXPECT_EQ(fs::last_write_time(bundle / "Config.json"), before);

    auto config = clean;
    config.installerMedia = AttachedMedia { "/home/me/installer.iso", true };
    FileIO::writeAtomically(bundle / "Config.json", config.jsonData());
    auto qemu = QEMUMachineConfig::forSpec(config.spec);
    qemu.installMedia = "/home/me/Downloads/windows.iso";
    qemu.unattendMedia = "Unattend.iso";
    qemu.save(bundle);
    auto review = ImportedVMPolicy::review(bundle);
    EXPECT_EQ(review.removed, (std::vector<std::string> { "the CD/DVD disc", "the installer disc" }));
    EXPECT_FALSE(VMConfig::decode(FileIO::read(bundle / "Config.json")).config.installerMedia);
    auto saved = QEMUMachineConfig::load(bundle);
    EXPECT_FALSE(saved.installMedia);
    EXPECT_EQ(saved.unattendMedia, "Unattend.iso");
}

TEST(ImportedVMPolicy, ListsEverySymbolicLink)
{
    TemporaryFolder folder;
    auto bundle = folder.path() / "Guest.quillmoor";
    fs::create_directories(bundle / "A" / "B");
    importtest::writeText(bundle / "Disk.img", "disk");
    fs::create_symlink("/etc/passwd", bundle / "A" / "B" / "link");
    fs::create_symlink(bundle / "Disk.img", bundle / ".hidden");
    EXPECT_EQ(ImportedVMPolicy::filesOutsideBundle(bundle), (std::vector<std::string> { ".hidden", "A/B/link" }));
    EXPECT_TRUE(ImportedVMPolicy::filesOutsideBundle(folder.path() / "missing").empty());
}
