#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Storage/StorageViewText.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using namespace std::chrono_literals;

    TEST(StorageViewText, HeaderAndBreakdown)
    {
        EXPECT_EQ(StorageViewText::volumeName(std::nullopt), "Library Disk");
        EXPECT_EQ(StorageViewText::volumeName("Data"), "Data");
        EXPECT_EQ(StorageViewText::freeText({ std::nullopt, 100 }), std::nullopt);
        EXPECT_EQ(StorageViewText::freeText({ 5'000'000'000, std::nullopt }), VMFormat::bytes(5'000'000'000) + " free");
        EXPECT_EQ(StorageViewText::freeText({ 5'000'000'000, 9'000'000'000 }),
            VMFormat::bytes(5'000'000'000) + " free of " + VMFormat::bytes(9'000'000'000));

        BundleUsage usage;
        usage.diskAllocated = 4'000'000'000;
        usage.diskConfigured = 64'000'000'000;
        EXPECT_EQ(StorageViewText::breakdown(usage), "Disk 4 GB of 64 GB");
        usage.savedState = 2'000'000'000;
        EXPECT_EQ(StorageViewText::breakdown(usage), "Disk 4 GB of 64 GB \u00b7 Saved State 2 GB");
        usage.snapshots = 1'000'000'000;
        EXPECT_EQ(
            StorageViewText::breakdown(usage), "Disk 4 GB of 64 GB \u00b7 Snapshots 1 GB \u00b7 Saved State 2 GB");
        // The rest of the bundle once it shows in the bar: a fresh disk with its firmware beside it.
        BundleUsage fresh;
        fresh.diskConfigured = 32'000'000'000;
        fresh.other = 549'000;
        EXPECT_EQ(StorageViewText::breakdown(fresh), "Disk 0 KB of 32 GB \u00b7 Other 549 KB");
        fresh.diskAllocated = 1'000'000'000;
        EXPECT_EQ(StorageViewText::breakdown(fresh), "Disk 1 GB of 32 GB");

        StorageOverview overview { { { UUID::random(), "a", usage } }, 0, {} };
        EXPECT_EQ(StorageViewText::vmsSize(overview), "7 GB");
        overview.entries[0].usage.mayShareBlocks = true;
        EXPECT_EQ(StorageViewText::vmsSize(overview), "Up to 7 GB");
        EXPECT_EQ(StorageViewText::barScale(overview), 7'000'000'000);
        EXPECT_EQ(StorageViewText::barScale({}), 1);
        EXPECT_EQ(StorageViewText::segmentsDescription({ { StorageOverview::Segment::Kind::vms, 30, 0.3 },
                      { StorageOverview::Segment::Kind::free, 70, 0.7 } }),
            "VMs " + VMFormat::bytes(30) + ", Free " + VMFormat::bytes(70));

        // The bars' legend names the parts some bar shows, in the bars' order.
        using Part = BundleUsage::Part;
        EXPECT_EQ(StorageViewText::legendParts({ { UUID::random(), "fresh", fresh } }),
            (std::vector<Part> { Part::disk, Part::other }));
        EXPECT_EQ(StorageViewText::legendParts({ { UUID::random(), "a", usage }, { UUID::random(), "b", fresh } }),
            (std::vector<Part> { Part::disk, Part::snapshots, Part::savedState, Part::other }));
        EXPECT_EQ(StorageViewText::legendParts({}), std::vector<Part> {});
        EXPECT_EQ(StorageViewText::partTitle(Part::savedState), "Saved State");
    }

    TEST(StorageViewText, FileRows)
    {
        DownloadsModel::ImageRow restore { { "/c/Images/UniversalMac.IPSW", 13'000'000'000, std::nullopt }, "macOS",
            {} };
        auto image = StorageViewText::imageRow(restore);
        EXPECT_EQ(image.symbol, "apple.logo");
        EXPECT_EQ(image.detail, "13 GB \u00b7 Not used by any VM");
        EXPECT_EQ(StorageViewText::imageRow({ { "/c/Images/debian.iso", 1, std::nullopt }, "Debian", {} }).symbol,
            "opticaldisc");

        PartialDownload partial;
        partial.url = "/c/Images/debian.iso.download";
        partial.allocatedBytes = 2'000'000;
        auto unfinished = StorageViewText::partialRow(partial);
        EXPECT_EQ(unfinished.title, "debian.iso");
        EXPECT_EQ(unfinished.detail, "2 MB \u00b7 Unfinished download no VM is waiting for");

        auto now = std::chrono::system_clock::now();
        TrashRow found { { "Old", "/t/Old.quillmoor", "", 3'000'000, Date::min() }, TrashPresence::present };
        EXPECT_EQ(StorageViewText::trashRow(found, now).detail, "3 MB");
        TrashRow moved { { "Gone", "/t/Gone.quillmoor", "/l/Gone.quillmoor", 3'000'000, now - 48h },
            TrashPresence::unknown };
        EXPECT_EQ(
            StorageViewText::trashRow(moved, now).detail, "3 MB \u00b7 Moved 2 days ago \u00b7 May already be emptied");
        EXPECT_EQ(StorageViewText::trashBytes({ found, moved }), 6'000'000);

        // How long ago it was moved, never in the future: a move a moment after `now` was read,
        // or by a clock a little ahead, was now.
        const std::pair<std::chrono::milliseconds, std::string> ages[] = {
            { -3s, "now" },
            { -400ms, "now" },
            { 0s, "now" },
            { 5s, "5 seconds ago" },
            { 61s, "1 minute ago" },
            { 24h, "yesterday" },
        };
        for (const auto& [age, words] : ages) {
            TrashRow row { { "Gone", "/t/Gone.quillmoor", "", 3'000'000, now - age }, TrashPresence::present };
            EXPECT_EQ(StorageViewText::trashRow(row, now).detail, "3 MB \u00b7 Moved " + words) << age.count();
        }
        EXPECT_EQ(StorageViewText::removeUnusedHelp({}), "Every image is used by a VM");
    }

}
}
