#include "QuillmoorKit/DiskImages/DriveImages.h"
#include "QuillmoorKit/VMEditors/DriveSheetInput.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    // sda stands for the host's own disk, whatever this machine has.
    DriveChecks checks()
    {
        auto checks = defaultDriveChecks();
        checks.physicalDiskProblem = [](const std::string& path) {
            return DriveImages::physicalDiskProblem(path, { "sda", "sda1" });
        };
        return checks;
    }

    TEST(DriveSheetInputTest, SizeCaptionAndRange)
    {
        DriveSheetInput input;
        EXPECT_EQ(input.sizeGB, 32);
        EXPECT_TRUE(input.readOnly);
        EXPECT_EQ(
            input.sizeCaption(), (DriveSheetInput::Caption { "Takes space only as the VM writes to it.", false }));
        input.freeGB = 120;
        EXPECT_EQ(input.sizeCaption().text, "Takes space only as the VM writes to it. 120 GB free.");
        input.sizeGB = 5000; // more than the free space is fine, more than the limit is not
        EXPECT_EQ(input.sizeCaption(), (DriveSheetInput::Caption { "Choose a size from 1 to 4096 GB.", true }));
        EXPECT_FALSE(input.isValid(checks()));
        input.sizeGB = 0;
        EXPECT_FALSE(input.isValid(checks()));
        input.sizeGB = 4096;
        EXPECT_TRUE(input.isValid(checks()));
        EXPECT_EQ(DriveSheetInput::title(DriveSheet::blank), "New Blank Disk");
        EXPECT_EQ(DriveSheetInput::primaryButton(DriveSheet::blank), "Create");
        EXPECT_EQ(DriveSheetInput::primaryButton(DriveSheet::network), "Add");
    }

    TEST(DriveSheetInputTest, DiskAndURLChecks)
    {
        struct Case {
            DriveSheet kind;
            std::string text;
            std::optional<std::string> shown;
        };
        const std::vector<Case> cases {
            { DriveSheet::physical, "", std::nullopt },
            { DriveSheet::physical, "   ", "Enter a disk." },
            { DriveSheet::physical, " /dev/sdb\t", std::nullopt },
            { DriveSheet::physical, "/dev/nvme1n1", std::nullopt },
            { DriveSheet::physical, "/dev/sdb1", "Use the whole disk (like /dev/sdb), not a partition." },
            { DriveSheet::physical, "/dev/sda", "That's one of this computer's own disks. Choose an external disk." },
            { DriveSheet::physical, "sdb", "Enter a disk like /dev/sdb. See its name with lsblk." },
            { DriveSheet::network, " ", "Enter a URL." },
            { DriveSheet::network, "nbd://server:10809/export", std::nullopt },
            { DriveSheet::network, "NBD://server/export", std::nullopt },
            { DriveSheet::network, "nbd://server:0/export", "Use a port from 1 to 65535." },
            { DriveSheet::network, "https://example.com/disk", "Use an nbd:// or nbds:// URL." },
            { DriveSheet::network, "nbd+unix:///export", "Add the socket path, like ?socket=/tmp/nbd.sock." },
            { DriveSheet::network, "nbd+unix:///export?socket=tmp/nbd.sock",
                "Add the socket path, like ?socket=/tmp/nbd.sock." },
        };
        for (const auto& each : cases) {
            DriveSheetInput input { each.kind, std::nullopt, 32, each.text, true };
            EXPECT_EQ(input.shownProblem(checks()), each.shown) << each.text;
            // An empty field shows nothing but still can't be added.
            EXPECT_EQ(input.isValid(checks()), !each.shown && !each.text.empty()) << each.text;
        }
    }

    TEST(DriveSheetInputTest, MadeDrivesAreTrimmedVirtioDisks)
    {
        DriveSheetInput physical { DriveSheet::physical, std::nullopt, 32, "  /dev/sdb ", true };
        auto drive = physical.makeDrive();
        EXPECT_EQ(drive.reference, "/dev/sdb");
        EXPECT_EQ(drive.source, DriveSource::blockDevice);
        EXPECT_EQ(drive.kind, DriveKind::disk);
        EXPECT_EQ(drive.interface, DriveInterface::virtio);
        EXPECT_TRUE(drive.readOnly);
        DriveSheetInput network { DriveSheet::network, std::nullopt, 32, "nbd://server/export", false };
        EXPECT_EQ(network.makeDrive().source, DriveSource::network);
        EXPECT_FALSE(network.makeDrive().readOnly);
        EXPECT_NE(network.makeDrive().id, network.makeDrive().id);
    }

}
}
