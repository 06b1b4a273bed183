#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    const char* const driveID = "11111111-2222-3333-4444-555555555555";

    VMConfig configWithDrives(const char* drivesJson, GuestOS guest = GuestOS::linux)
    {
        VMConfig config(UUID::random(), VMSpec::defaults(guest, CPUArch::arm64), std::nullopt);
        config.unknownKeys["drives"] = JSONValue::fromJson(Json::parse(drivesJson));
        return config;
    }

    TEST(Drives, ReadingIsForgivingPerFieldAndPerElement)
    {
        struct Case {
            const char* stored;
            std::vector<DriveConfig> expected;
        } cases[] = {
            { R"([{"id":"11111111-2222-3333-4444-555555555555","kind":"cdrom","source":"external",
              "reference":"/a.iso","readOnly":false}])",
                { { *UUID::parse(driveID), DriveKind::cdrom, DriveSource::external, "/a.iso", true,
                    DriveInterface::virtio } } },
            { R"([{"id":"11111111-2222-3333-4444-555555555555","kind":"floppy","source":"bundle",
              "reference":"x.img","readOnly":"yes","interface":"scsi"}])",
                { { *UUID::parse(driveID), DriveKind::disk, DriveSource::bundle, "x.img", false,
                    DriveInterface::virtio } } },
            { R"([{"id":"11111111-2222-3333-4444-555555555555","source":"network","reference":"nbd://h",
              "readOnly":true,"interface":"nvme"}])",
                { { *UUID::parse(driveID), DriveKind::disk, DriveSource::network, "nbd://h", true,
                    DriveInterface::nvme } } },
            // An element without a source is left out; the others show.
            { R"([{"id":"11111111-2222-3333-4444-555555555555","source":"bundle","reference":"a.img"},
              {"id":"11111111-2222-3333-4444-555555555556","reference":"b.img"}, 7])",
                { { *UUID::parse(driveID), DriveKind::disk, DriveSource::bundle, "a.img", false,
                    DriveInterface::virtio } } },
            { R"([{"id":"nope","source":"bundle","reference":"a.img"}])", {} },
            { R"([{"id":"11111111-2222-3333-4444-555555555555","source":"tape","reference":"a"}])", {} },
            { R"({"not":"a list"})", {} },
            { "[]", {} },
        };
        for (const Case& c : cases)
            EXPECT_EQ(configWithDrives(c.stored).drives(), c.expected) << c.stored;
    }

    TEST(Drives, WritingRemovesEmptyLists)
    {
        VMConfig config(UUID::random(), VMSpec::defaults(GuestOS::linux, CPUArch::arm64), std::nullopt);
        DriveConfig disc(UUID::random(), DriveKind::cdrom, DriveSource::external, "/a.iso", false, DriveInterface::usb);
        EXPECT_TRUE(disc.readOnly);
        config.setDrives({ disc });
        EXPECT_EQ(config.drives(), std::vector<DriveConfig> { disc });
        Json stored = config.unknownKeys.at("drives").toJson();
        EXPECT_EQ(stored[0].size(), 6u);
        EXPECT_EQ(stored[0]["id"], disc.id.text());
        // The setter doesn't re-apply the CD/DVD rule; reading does.
        disc.readOnly = false;
        config.setDrives({ disc });
        EXPECT_TRUE(config.drives()[0].readOnly);
        config.setDrives({});
        EXPECT_FALSE(config.unknownKeys.contains("drives"));
        EXPECT_TRUE(config.drives().empty());
    }

    TEST(Drives, ElementsThatCantBeReadStayAsTheyAreUntilAllAreRemoved)
    {
        const char* stored = R"([{"id":"11111111-2222-3333-4444-555555555555","source":"bundle","reference":"a.img"},
            {"id":"11111111-2222-3333-4444-555555555556","source":"cloud","reference":"b"},
            {"id":"11111111-2222-3333-4444-555555555557","source":"bundle","reference":"c.img"}])";
        Json unreadable = Json::parse(stored)[1];
        VMConfig config = configWithDrives(stored);
        auto drives = config.drives();
        ASSERT_EQ(drives.size(), 2u);
        EXPECT_EQ(drives[0].reference, "a.img");
        EXPECT_EQ(drives[1].reference, "c.img");

        // An edit shows: a new drive appears, a removed one goes, and the unreadable one rides along.
        DriveConfig added(UUID::random(), DriveKind::disk, DriveSource::bundle, "d.img", false, DriveInterface::nvme);
        config.setDrives({ drives[1], added });
        auto edited = config.drives();
        ASSERT_EQ(edited.size(), 2u);
        EXPECT_EQ(edited[0].reference, "c.img");
        EXPECT_EQ(edited[1], added);
        Json kept = config.unknownKeys.at("drives").toJson();
        ASSERT_EQ(kept.size(), 3u);
        EXPECT_EQ(std::count(kept.begin(), kept.end(), unreadable), 1);

        // Clearing what is shown keeps it; only removing them all drops it.
        config.setDrives({});
        EXPECT_TRUE(config.drives().empty());
        EXPECT_EQ(config.unknownKeys.at("drives").toJson(), Json::array({ unreadable }));
        config.setDrives({ added });
        EXPECT_EQ(config.drives(), std::vector<DriveConfig> { added });
        config.removeAllDrives();
        EXPECT_FALSE(config.unknownKeys.contains("drives"));
        EXPECT_TRUE(config.drives().empty());

        // A value that isn't a list at all is one element that can't be read.
        VMConfig odd = configWithDrives(R"({"not":"a list"})");
        EXPECT_TRUE(odd.drives().empty());
        odd.setDrives({});
        EXPECT_EQ(odd.unknownKeys.at("drives").toJson(), Json::parse(R"({"not":"a list"})"));
        odd.setDrives({ added });
        EXPECT_EQ(odd.drives(), std::vector<DriveConfig> { added });
        EXPECT_EQ(odd.unknownKeys.at("drives").toJson().size(), 2u);
    }

    TEST(Drives, FileURLStaysInsideTheBundle)
    {
        TemporaryFolder folder;
        auto bundle = folder.path() / "VM.quillmoor";
        std::filesystem::create_directories(bundle / "Drives");
        FileIO::writeAtomically(folder.path() / "secret.img", "x");
        std::filesystem::create_symlink(folder.path() / "secret.img", bundle / "Drives" / "link.img");
        FileIO::writeAtomically(bundle / "Drives" / "data.img", "12345");
        FileIO::writeAtomically(bundle / "Drives" / ".hidden", "123");

        auto drive = [](DriveSource source, std::string reference) {
            return DriveConfig(
                UUID::random(), DriveKind::disk, source, std::move(reference), false, DriveInterface::virtio);
        };
        EXPECT_EQ(drive(DriveSource::bundle, "data.img").fileURL(bundle), bundle / "Drives" / "data.img");
        EXPECT_EQ(drive(DriveSource::bundle, "new.img").fileURL(bundle), bundle / "Drives" / "new.img");
        for (const char* name : { "../Disk.img", "a/b.img", ".", "", "link.img" })
            EXPECT_EQ(drive(DriveSource::bundle, name).fileURL(bundle), std::nullopt) << name;
        EXPECT_EQ(drive(DriveSource::external, "/x/y.iso").fileURL(bundle), "/x/y.iso");
        EXPECT_EQ(drive(DriveSource::network, "nbd://h/x").fileURL(bundle), std::nullopt);
        EXPECT_EQ(DriveConfig::drivesFolderSize(bundle), 5 + 1); // the link counts its target; hidden names don't
        EXPECT_EQ(DriveConfig::drivesFolderSize(folder.path() / "missing"), 0);
        EXPECT_TRUE(BundlePath::isSafeFileName(std::string(255, 'a')));
        EXPECT_FALSE(BundlePath::isSafeFileName(std::string(256, 'a')));
        EXPECT_FALSE(BundlePath::isSafeFileName(std::string("a\0b", 3)));
    }

    TEST(Drives, ProblemsAndFingerprint)
    {
        auto make = [](DriveSource source, std::string reference, DriveInterface interface) {
            return DriveConfig(UUID::random(), DriveKind::disk, source, std::move(reference), false, interface);
        };
        struct Case {
            GuestOS guest;
            DriveConfig drive;
            std::optional<std::string> problem;
        } cases[] = {
            { GuestOS::macOS, make(DriveSource::bundle, "a.img", DriveInterface::nvme),
                "macOS VMs can't use NVMe drives. Choose Virtio." },
            { GuestOS::windows, make(DriveSource::bundle, "a.img", DriveInterface::virtio),
                "This interface isn't available for Windows VMs." },
            { GuestOS::linux, make(DriveSource::bundle, "a.img", DriveInterface::nvme), std::nullopt },
            { GuestOS::other, make(DriveSource::bundle, "../Disk.img", DriveInterface::usb),
                "Its file name points outside the VM. Remove it in VM Settings \u25B8 Drives." },
            { GuestOS::linux, make(DriveSource::external, "/missing.iso", DriveInterface::virtio), std::nullopt },
            { GuestOS::linux, make(DriveSource::blockDevice, "/dev/disk4", DriveInterface::virtio),
                "disk: /dev/disk4" },
            { GuestOS::linux, make(DriveSource::network, "nbd://h", DriveInterface::virtio), "nbd: nbd://h" },
        };
        DriveChecks checks { [](const std::string& path) { return std::optional("disk: " + path); },
            [](const std::string& url) { return std::optional("nbd: " + url); } };
        for (const Case& c : cases) {
            VMConfig config(UUID::random(), VMSpec::defaults(c.guest, CPUArch::arm64), std::nullopt);
            config.setDrives({ c.drive });
            auto problems = config.driveProblems(checks);
            if (c.problem) {
                EXPECT_EQ(problems, (std::map<UUID, std::string> { { c.drive.id, *c.problem } })) << c.drive.reference;
            } else {
                EXPECT_TRUE(problems.empty()) << c.drive.reference;
            }
        }

        DriveConfig disc(
            *UUID::parse(driveID), DriveKind::cdrom, DriveSource::external, "/path/x.iso", false, DriveInterface::usb);
        EXPECT_EQ(disc.fingerprint(), "drive:11111111-2222-3333-4444-555555555555:cdrom:external:/path/x.iso:true:usb");
        EXPECT_EQ(disc.displayName(), "x.iso");
    }

    TEST(RecentDiscs, CapAddRemove)
    {
        auto recent = RecentDiscs::capped({ "/a.iso", "", "/b.iso", "/a.iso", "/c.iso", "/d.iso", "/e.iso", "/f.iso" });
        EXPECT_EQ(recent.paths, (std::vector<std::string> { "/a.iso", "/b.iso", "/c.iso", "/d.iso", "/e.iso" }));
        EXPECT_EQ(recent.adding("/c.iso").paths,
            (std::vector<std::string> { "/c.iso", "/a.iso", "/b.iso", "/d.iso", "/e.iso" }));
        EXPECT_EQ(recent.removing("/b.iso").paths.size(), 4u);
        EXPECT_EQ(recent.available("/a.iso", [](const std::string& path) { return path != "/d.iso"; }),
            (std::vector<std::string> { "/b.iso", "/c.iso", "/e.iso" }));
    }

    TEST(RemovableMediaStatus, Cases)
    {
        auto pending = RemovableMediaStatus::make("/x.iso", "/y.iso", true);
        EXPECT_EQ(pending.kind, RemovableMediaStatus::Kind::pending);
        EXPECT_EQ(pending.displayName(), "x.iso");
        EXPECT_EQ(pending.pendingNote(), "Inserted the next time it starts.");
        auto ejecting = RemovableMediaStatus::make(std::nullopt, "/y.iso", true);
        EXPECT_EQ(ejecting.displayName(), "Empty");
        EXPECT_EQ(ejecting.pendingNote(), "Ejects the next time it starts.");
        EXPECT_EQ(RemovableMediaStatus::make("/x.iso", "/y.iso", false).kind, RemovableMediaStatus::Kind::inserted);
        EXPECT_EQ(RemovableMediaStatus::make(std::nullopt, "/y.iso", false).kind, RemovableMediaStatus::Kind::empty);
        EXPECT_EQ(RemovableMediaStatus::make("/x.iso", "/x.iso", true).kind, RemovableMediaStatus::Kind::inserted);
        EXPECT_EQ(RemovableMediaStatus::make("/x.iso", "/x.iso", true).pendingNote(), std::nullopt);
    }

}
}
