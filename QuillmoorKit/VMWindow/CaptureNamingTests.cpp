/*
 * Pins down capture names, sizes, bit rates and folder choice with fixed inputs, and the layout of
 * the capture thumbnail at the end. Names use an instant and zones with fixed offsets, so the
 * results don't depend on the clock or zone of the machine running them. Existing files and usable
 * folders are stood in for by small functions, and no test touches the disk.
 */
#include "QuillmoorKit/VMWindow/CaptureNaming.h"
#include "QuillmoorKit/VMWindow/CaptureThumbnailLayout.h"

#include <gtest/gtest.h>
#include <set>

namespace qm {
namespace {

    // 7 March 2025, 09:05:03 UTC.
    const auto march7 = std::chrono::system_clock::from_time_t(1741338303);

    TEST(CaptureNaming, NamesCarryTheSafeVMNameAndTheZonesTime)
    {
        auto utc = CaptureNaming::fixedTimeZone(0);
        EXPECT_EQ(CaptureNaming::fileName("Ubuntu 24.04", march7, CaptureKind::screenshot, utc),
            "Ubuntu 24.04 2025-03-07 at 09.05.03.png");
        EXPECT_EQ(CaptureNaming::fileName("Ubuntu 24.04", march7, CaptureKind::recording, utc),
            "Ubuntu 24.04 2025-03-07 at 09.05.03.mov");
        // A name of spaces only is replaced by "Virtual Machine", so the file name doesn't start
        // with its date.
        EXPECT_EQ(CaptureNaming::fileName("  ", march7, CaptureKind::screenshot, utc),
            "Virtual Machine 2025-03-07 at 09.05.03.png");
        // The slash and the colon each become a hyphen, while the space after the colon stays.
        EXPECT_EQ(CaptureNaming::fileName("Disk/Build: 3", march7, CaptureKind::screenshot, utc),
            "Disk-Build- 3 2025-03-07 at 09.05.03.png");
        // Nine seconds past midnight: the hour, minute and second must each keep two digits.
        EXPECT_EQ(CaptureNaming::fileName("A", std::chrono::system_clock::from_time_t(1735776009), CaptureKind::recording,
                      utc),
            "A 2025-01-02 at 00.00.09.mov");
        // The same instant an hour east reads an hour later.
        EXPECT_EQ(CaptureNaming::fileName("A", march7, CaptureKind::screenshot, CaptureNaming::fixedTimeZone(3600)),
            "A 2025-03-07 at 10.05.03.png");
    }

    TEST(CaptureNaming, UniqueNamesCountFromTwo)
    {
        std::set<std::filesystem::path> present;
        // Captures `present` by reference, so each new set assigned below changes what the
        // function finds.
        auto exists = [&](const std::filesystem::path& path) { return present.count(path) != 0; };
        EXPECT_EQ(CaptureNaming::uniqueURL("/c", "x.png", exists), "/c/x.png");
        // A taken "x 2.png" doesn't matter while the plain name is free.
        present = { "/c/x 2.png" };
        EXPECT_EQ(CaptureNaming::uniqueURL("/c", "x.png", exists), "/c/x.png");
        present = { "/c/x.png", "/c/x 2.png" };
        EXPECT_EQ(CaptureNaming::uniqueURL("/c", "x.png", exists), "/c/x 3.png");
        // Without a dot the number goes at the end and no extension is added.
        present = { "/c/notes", "/c/notes 2" };
        EXPECT_EQ(CaptureNaming::uniqueURL("/c", "notes", exists), "/c/notes 3");
        // The time has dots of its own; the number must go before the last one, not after "09".
        present = { "/c/A 2025-03-07 at 09.05.03.png" };
        EXPECT_EQ(CaptureNaming::uniqueURL("/c", "A 2025-03-07 at 09.05.03.png", exists),
            "/c/A 2025-03-07 at 09.05.03 2.png");
    }

    TEST(CaptureNaming, ElapsedTimeAndGeometry)
    {
        // Covers both sides of the hour, where the format gains a part, a negative time, and hours
        // of more than one digit: 400000 seconds are 111 hours, 6 minutes and 40 seconds.
        for (auto [seconds, text] : std::initializer_list<std::pair<double, const char*>> {
                 { -5, "0:00" }, { 7.9, "0:07" }, { 3599.9, "59:59" }, { 3600, "1:00:00" }, { 3725, "1:02:05" },
                 { 36000, "10:00:00" }, { 400000, "111:06:40" } })
            EXPECT_EQ(CaptureNaming::elapsedText(seconds), text) << seconds;

        // The top edge is 500 - 20.5 - 199.5 = 280. The halves in 300.5 and 199.5 go up to 301 and
        // 200.
        EXPECT_EQ(CaptureGeometry::flippedRect(10.4, 20.5, 300.5, 199.5, 500), (CaptureRect { 10, 280, 301, 200 }));
        // Halves go away from zero on the negative side too, so -2.5 gives -3 and not -2.
        EXPECT_EQ(CaptureGeometry::flippedRect(-2.5, 0, 1, 1, 10), (CaptureRect { -3, 9, 1, 1 }));

        using P = std::pair<int, int>;
        EXPECT_EQ(CaptureGeometry::evenVideoSize(8192, 1280, 800, 2), P(2560, 1600));
        // Scaled to 10000 by 6000, then fitted to 8192 by 4915.2; the height rounds to 4915 and
        // drops to the even 4914.
        EXPECT_EQ(CaptureGeometry::evenVideoSize(8192, 5000, 3000, 2), P(8192, 4914));
        EXPECT_EQ(CaptureGeometry::evenVideoSize(8192, 1001, 751, 1), P(1000, 750));
        // A scale of 0.5 changes nothing, so the result equals the one at scale 1.
        EXPECT_EQ(CaptureGeometry::evenVideoSize(8192, 1001, 751, 0.5), P(1000, 750));
        // Both sides are raised to 2 first; a side of 1 would otherwise come out as 0.
        EXPECT_EQ(CaptureGeometry::evenVideoSize(8192, 1, 1, 1), P(2, 2));

        // 2560 x 1600 x 60 is 245,760,000 pixels a second, times 0.1 for HEVC and 0.15 without it.
        EXPECT_EQ(CaptureGeometry::videoBitRate(2560, 1600, 60, true), 24'576'000);
        EXPECT_EQ(CaptureGeometry::videoBitRate(2560, 1600, 60, false), 36'864'000);
        // The formula gives 1,536,000 here, so the lower limit applies. The largest size below
        // meets the upper limit in the same way.
        EXPECT_EQ(CaptureGeometry::videoBitRate(640, 400, 60, true), 4'000'000);
        EXPECT_EQ(CaptureGeometry::videoBitRate(3840, 2160, 60, false), 74'649'600);
        EXPECT_EQ(CaptureGeometry::videoBitRate(8192, 8192, 60, false), 80'000'000);
        // A frame rate of 0 counts as 1, giving 311,040 before the lower limit raises it.
        EXPECT_EQ(CaptureGeometry::videoBitRate(1920, 1080, 0, false), 4'000'000);
    }

    TEST(CaptureDestination, FallsBackWhenTheStoredFolderIsUnusable)
    {
        // Accepts a single folder, and not the fallback, so the cases below also show that the
        // fallback is returned without being checked.
        auto usable = [](const std::filesystem::path& path) { return path == "/home/a/Pictures"; };
        EXPECT_EQ(CaptureDestination::folder(std::nullopt, "/home/a/Desktop", usable), "/home/a/Desktop");
        EXPECT_EQ(CaptureDestination::folder("", "/home/a/Desktop", usable), "/home/a/Desktop");
        EXPECT_EQ(CaptureDestination::folder("/home/a/gone", "/home/a/Desktop", usable), "/home/a/Desktop");
        EXPECT_EQ(CaptureDestination::folder("/home/a/Pictures", "/home/a/Desktop", usable), "/home/a/Pictures");
        EXPECT_EQ(CaptureErrors::message(CaptureError::nothingRecorded), "Nothing was recorded.");
        EXPECT_EQ(CaptureKinds::fromRawValue("recording"), CaptureKind::recording);
        EXPECT_EQ(CaptureKinds::fromRawValue("movie"), std::nullopt);
    }

}
}

TEST(CaptureThumbnailLayout, PanelSizeAndPlace)
{
    struct Case {
        int width, height;
        // The longer side becomes 220 and the other follows in proportion: 1600 / 2560 x 220 is
        // 137.5, expected as 138. A capture of 0 by 0 must still give a square panel.
        double panelWidth, panelHeight;
    } cases[] = { { 2560, 1600, 220, 138 }, { 1000, 2000, 110, 220 }, { 500, 500, 220, 220 }, { 0, 0, 220, 220 } };
    for (auto& c : cases)
        EXPECT_EQ(qm::CaptureThumbnailLayout::panelSize(c.width, c.height), std::make_pair(c.panelWidth, c.panelHeight))
            << c.width << "x" << c.height;
    // The panel sits 16 inside the far edges, counted from the screen's own origin: 100 + 1920 -
    // 220 - 16 is 1784 and 30 + 1050 - 138 - 16 is 926.
    qm::CaptureThumbnailLayout::Rect screen { 100, 30, 1920, 1050 };
    EXPECT_EQ(qm::CaptureThumbnailLayout::panelFrame(&screen, { 220, 138 }),
        (qm::CaptureThumbnailLayout::Rect { 1784, 926, 220, 138 }));
    // With no screen the place is the one a 1440 by 900 screen at the origin would give: 1440 -
    // 110 - 16 is 1314 and 900 - 220 - 16 is 664.
    EXPECT_EQ(qm::CaptureThumbnailLayout::panelFrame(nullptr, { 110, 220 }),
        (qm::CaptureThumbnailLayout::Rect { 1314, 664, 110, 220 }));
    EXPECT_EQ(qm::CaptureThumbnailLayout::announcement(true), "Recording saved");
    EXPECT_EQ(qm::CaptureThumbnailLayout::accessibilityLabel(false, "VM.png"), "Screenshot VM.png");
}
