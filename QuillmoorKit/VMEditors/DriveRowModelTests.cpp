#include "Platform/Testing/PeerProgram.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/VMEditors/DriveRowModel.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;

    TEST(DriveRowModelTest, TitlesSymbolsAndDetailLines)
    {
        TemporaryFolder folder;
        fs::create_directories(folder.path() / "Drives");
        ASSERT_EQ(PeerProgram::status(
                      { "qemu-img", "create", "-q", "-f", "raw", (folder.path() / "Drives/Data.img").string(), "3M" }),
            0);
        auto linux = testing::makeConfig(GuestOS::linux);
        struct Case {
            DriveConfig drive;
            std::string symbol, title, detail, removeTitle;
            bool hasReveal, revealEnabled;
        };
        auto iso = (folder.path() / "disc.iso").string();
        testing::touch(iso, std::string(2048, 'x'));
        const std::vector<Case> cases {
            { DriveConfig(UUID::random(), DriveKind::disk, DriveSource::bundle, "Data.img", true, DriveInterface::usb),
                "internaldrive", "Data.img", "3 MB \u00B7 USB Drive \u00B7 Read-only", "Remove\u2026", true, true },
            { DriveConfig(
                  UUID::random(), DriveKind::disk, DriveSource::bundle, "Gone.img", false, DriveInterface::virtio),
                "internaldrive", "Gone.img", "Virtio", "Remove\u2026", true, false },
            { DriveConfig(UUID::random(), DriveKind::cdrom, DriveSource::external, iso, true, DriveInterface::usb),
                "opticaldisc", "disc.iso", "2 KB \u00B7 CD/DVD \u00B7 USB Drive \u00B7 Used in place", "Remove", true,
                true },
            { DriveConfig(
                  UUID::random(), DriveKind::disk, DriveSource::blockDevice, "/dev/sdb", true, DriveInterface::virtio),
                "externaldrive", "sdb", "Virtio \u00B7 Read-only \u00B7 Physical disk", "Remove", false, false },
            { DriveConfig(UUID::random(), DriveKind::disk, DriveSource::network, "nbd://server/export", false,
                  DriveInterface::nvme),
                "network", "nbd://server/export", "NVMe \u00B7 Network", "Remove", false, false },
        };
        for (const auto& each : cases) {
            auto row = DriveRowModel::make(each.drive, folder.path(), linux);
            EXPECT_EQ(row.symbol, each.symbol);
            EXPECT_EQ(row.title, each.title);
            EXPECT_EQ(row.tooltip, each.drive.reference);
            EXPECT_EQ(row.detail, each.detail) << each.title;
            EXPECT_EQ(row.removeTitle, each.removeTitle);
            EXPECT_EQ(row.revealPath.has_value(), each.hasReveal) << each.title;
            EXPECT_EQ(row.revealEnabled, each.revealEnabled) << each.title;
            EXPECT_EQ(row.readOnlyToggleEnabled, each.drive.kind != DriveKind::cdrom);
        }
    }

    TEST(DriveRowModelTest, InterfacesOfferedByGuest)
    {
        using I = DriveInterface;
        DriveConfig drive(UUID::random(), DriveKind::disk, DriveSource::network, "nbd://s/e", false, I::virtio);
        EXPECT_EQ(DriveRowModel::make(drive, "/", testing::makeConfig(GuestOS::macOS)).offeredInterfaces,
            (std::vector<I> { I::virtio, I::usb }));
        EXPECT_TRUE(DriveRowModel::make(drive, "/", testing::makeConfig(GuestOS::windows)).offeredInterfaces.empty());
        EXPECT_EQ(DriveRowModel::make(drive, "/", std::nullopt).offeredInterfaces,
            (std::vector<I> { I::virtio, I::usb, I::nvme }));
        EXPECT_EQ(DriveRowModel::interfaceLabel(I::usb), "USB Drive");
    }

}
}
