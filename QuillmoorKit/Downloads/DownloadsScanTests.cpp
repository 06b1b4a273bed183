/*
 * Exercises the scan on a real temporary folder, the plan's wording on made-up entries, and the
 * throttle with times passed in as numbers, so nothing waits for a clock. The first test lays out
 * files for the different rules, scans, and then scans again to check that an unchanged index
 * isn't rewritten.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Downloads/DownloadsScan.h"

#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;

TEST(DownloadsScan, ImagesPartialsProgressAndThePlan)
{
    TemporaryFolder folder;
    ImageCache cache { folder.path() / "Images" };
    cache.createDirectory();
    auto write
        = [&](const std::string& name, const std::string& text) { FileIO::writeAtomically(cache.root / name, text); };
    write("used.iso", "used");
    write("engine.iso", "engine");
    write("unused.iso", "unused");
    write("stray.iso.download", "stray");
    write("waited.iso.download", "waited bytes");
    // Ties the partial to a URL in `waited`; stray.iso.download has no sidecar and so no known
    // source.
    write("waited.iso.download.json",
        PartialDownloadInfo { "https://example.com/waited.iso", std::nullopt, std::nullopt, 100 }.encoded());
    // None of the next three is a partial: a hidden name, an extension in another case, and a
    // folder.
    write(".hidden.download", "x");
    write("caps.DOWNLOAD", "x");
    fs::create_directory(cache.root / "folder.download");

    VMSpec spec;
    spec.name = "Ubuntu";
    VMConfig config(UUID::random(), spec, std::nullopt);
    ImageCacheIndex index;
    index.recordUse(config.id, cache.root / "used.iso", "Ubuntu 24.04", std::nullopt);
    // No such file exists, so the scan has to prune this record.
    index.recordUse(config.id, cache.root / "gone.iso", std::nullopt, std::nullopt);
    index.save(cache);

    std::set<std::string> waited { "https://example.com/waited.iso", "https://example.com/notyet.iso" };
    // Only this last argument keeps engine.iso out of the plan, since no configuration refers to
    // it.
    auto scan = DownloadsScan::scan(cache, { config }, waited, { cache.root / "engine.iso" });

    ASSERT_EQ(scan.images.size(), 3u);
    for (auto& image : scan.images) {
        auto name = image.image.url.filename().string();
        EXPECT_EQ(image.title, name == "used.iso" ? "Ubuntu 24.04" : name);
        EXPECT_EQ(image.references.size(), name == "used.iso" ? 1u : 0u);
    }
    EXPECT_FALSE(ImageCacheIndex::load(cache).record(cache.root / "gone.iso")); // pruned and saved
    ASSERT_EQ(scan.strayPartials.size(), 1u);
    EXPECT_EQ(scan.strayPartials[0].url.filename(), "stray.iso.download");
    EXPECT_FALSE(scan.strayPartials[0].remoteURL);
    // 12 is the length of "waited bytes", 100 the expected length in the sidecar.
    EXPECT_EQ(scan.progress.at("https://example.com/waited.iso"), (DownloadsScan::PartialProgress { 12, 100 }));
    EXPECT_EQ(scan.progress.at("https://example.com/notyet.iso"), (DownloadsScan::PartialProgress { 0, std::nullopt }));
    ASSERT_EQ(scan.cleanup.images.size(), 1u);
    EXPECT_EQ(scan.cleanup.images[0].url.filename(), "unused.iso");
    EXPECT_EQ(scan.cleanup.partials, scan.strayPartials);
    EXPECT_GT(scan.cacheBytes, 0);

    // A scan that drops nothing leaves the index file alone.
    auto before = fs::last_write_time(ImageCacheIndex::url(cache.root));
    // Set back an hour so that a rewrite would show, however quickly the second scan follows.
    fs::last_write_time(ImageCacheIndex::url(cache.root), before - std::chrono::hours(1));
    DownloadsScan::scan(cache, { config }, waited);
    EXPECT_EQ(fs::last_write_time(ImageCacheIndex::url(cache.root)), before - std::chrono::hours(1));

    removePartial(scan.strayPartials[0]);
    EXPECT_FALSE(fs::exists(cache.root / "stray.iso.download"));
}

TEST(CacheCleanupPlan, Summary)
{
    CacheCleanupPlan plan;
    EXPECT_TRUE(plan.isEmpty());
    plan.images = { { "/c/a.iso", 1'000'000'000, std::nullopt }, { "/c/b.iso", 500'000'000, std::nullopt } };
    plan.partials = { { "/c/x.download", std::nullopt, 500'000'000, std::nullopt, std::nullopt } };
    EXPECT_EQ(plan.itemCount(), 3u);
    // 1.0 + 0.5 + 0.5 billion bytes; the partial counts with its allocated bytes.
    EXPECT_EQ(plan.summary(), "Removes 2 images and 1 unfinished download (2 GB).");
    plan.partials.clear();
    plan.images.pop_back();
    EXPECT_EQ(plan.summary(), "Removes 1 image (1 GB).");
}

TEST(RefreshThrottle, IntervalsAndReruns)
{
    RefreshThrottle throttle(30);
    EXPECT_TRUE(throttle.begin(false, 100));
    EXPECT_FALSE(throttle.finish(105));
    EXPECT_FALSE(throttle.begin(false, 120));
    EXPECT_FALSE(throttle.isPending);
    EXPECT_TRUE(throttle.begin(true, 121));
    // Two forced requests during the scan, answered by the single rerun that finish starts at 125.
    EXPECT_FALSE(throttle.begin(true, 122));
    EXPECT_FALSE(throttle.begin(true, 123));
    EXPECT_FALSE(throttle.begin(false, 124)); // not allowed: dropped
    EXPECT_TRUE(throttle.finish(125));
    EXPECT_FALSE(throttle.finish(126));
    // The interval runs from the rerun at 125, not from the start at 121: 156 is 31 seconds later.
    EXPECT_TRUE(throttle.begin(false, 156));
    // Only 4 seconds after the last start, so it is dropped and the finish below has nothing to
    // rerun.
    EXPECT_FALSE(throttle.begin(false, 160));
    EXPECT_FALSE(throttle.finish(161));
}
