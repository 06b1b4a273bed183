/*
 * Checks the display strings and bar values against literal cases. Expected sizes are built with
 * VMFormat::bytes instead of fixed text, so the tests pin the wording and separators around a size
 * but not how the size itself is formatted.
 */
#include "QuillmoorKit/Downloads/DownloadsViewText.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(DownloadsViewText, ProgressBarsAndStatus)
{
    struct Case {
        DownloadProgress progress;
        bool isPaused;
        std::optional<double> value;
    };
    // The rows cover a plain fraction (50 of 200), an overrun clamped to 1.0, and an unknown total
    // while running and while paused. The last row has a total of 0, which must behave like an
    // unknown one.
    Case cases[] = {
        { { 50, 200, {}, {} }, false, 0.25 },
        { { 300, 200, {}, {} }, false, 1.0 },
        { { 50, std::nullopt, {}, {} }, false, std::nullopt },
        { { 50, std::nullopt, {}, {} }, true, 0.0 },
        { { 50, 0, {}, {} }, false, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadsViewText::progressValue(c.progress, c.isPaused), c.value)
            << c.progress.received << " paused " << c.isPaused;

    DownloadProgress paused { 2000000, 4000000, std::nullopt, std::nullopt };
    EXPECT_EQ(DownloadsViewText::downloadStatus(paused, true),
        "Paused \u00B7 " + VMFormat::bytes(2000000) + " of " + VMFormat::bytes(4000000));
    // The same progress without the paused flag must lose the prefix.
    EXPECT_FALSE(DownloadsViewText::downloadStatus(paused, false).starts_with("Paused"));
}

TEST(DownloadsViewText, ImageAndUnfinishedRows)
{
    // The upper-case extension shows that the match ignores case.
    EXPECT_EQ(DownloadsViewText::imageSymbol({ "/c/UniversalMac.IPSW", 1, std::nullopt }), "apple.logo");
    EXPECT_EQ(DownloadsViewText::imageSymbol({ "/c/debian.iso", 1, std::nullopt }), "opticaldisc");

    CachedImage image { "/c/debian.iso", 700000000, std::nullopt };
    auto size = VMFormat::bytes(700000000);
    // Without a date, the usage text follows the size directly, with a single separator.
    EXPECT_EQ(DownloadsViewText::imageDetail(image, std::nullopt, {}), size + " \u00B7 Not used");
    std::vector<ImageReference> users { { UUID::random(), "Web", ImageReference::Kind::attached } };
    EXPECT_EQ(
        DownloadsViewText::imageDetail(image, "12 Mar 2026", users), size + " \u00B7 12 Mar 2026 \u00B7 Used by Web");

    PartialDownload partial { "/c/debian.iso.download", std::nullopt, 1000, std::nullopt, std::nullopt };
    EXPECT_EQ(DownloadsViewText::unfinishedDetail(partial), "Unfinished \u00B7 " + VMFormat::bytes(1000));
    partial.expectedBytes = 5000;
    EXPECT_EQ(DownloadsViewText::unfinishedDetail(partial),
        "Unfinished \u00B7 " + VMFormat::bytes(1000) + " of " + VMFormat::bytes(5000));
}

TEST(DownloadsViewText, EmptyStateTitleAndBottomBar)
{
    EXPECT_TRUE(DownloadsViewText::isEmpty(0, 0, 0, 0));
    // One stray partial is enough to keep the empty state away.
    EXPECT_FALSE(DownloadsViewText::isEmpty(0, 0, 0, 1));
    EXPECT_FALSE(DownloadsViewText::isEmpty(1, 0, 0, 0));

    VMConfig config;
    // A config without a pending install falls back to the VM name, just as a missing config does
    // below.
    EXPECT_EQ(DownloadsViewText::downloadTitle(config, "My VM"), "My VM");
    InstallSource source;
    source.title = "Debian 12";
    config.pendingInstall = PendingInstall { source, std::nullopt };
    EXPECT_EQ(DownloadsViewText::downloadTitle(config, "My VM"), "Debian 12");
    EXPECT_EQ(DownloadsViewText::downloadTitle(std::nullopt, "My VM"), "My VM");

    EXPECT_EQ(DownloadsViewText::cacheSize(0), "Downloads use " + VMFormat::bytes(0));
    EXPECT_EQ(DownloadsViewText::removeUnusedHelp({}), "Every image is used by a VM");
    // With one image in the plan, the help text must be the plan's own summary.
    CacheCleanupPlan plan { { { "/c/a.iso", 10, std::nullopt } }, {} };
    EXPECT_EQ(DownloadsViewText::removeUnusedHelp(plan), plan.summary());
}
