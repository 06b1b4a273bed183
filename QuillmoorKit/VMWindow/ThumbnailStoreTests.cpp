/*
 * Exercises a thumbnail store from blank detection and downscaling to timed captures, the write at
 * a VM's stop and the removal of private pictures. The store tests share a fixture with a manual
 * clock and a background queue, so work moves on only when a test advances time or settles the
 * queues. Screens reach the store through hooks that read the fixture's own members, which a test
 * changes between steps to stage the next capture. Tests that must write a real picture are
 * skipped where no encoder is present.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Media/HEIFImage.h"
#include "Platform/Testing/MediaProbe.h"
#include "QuillmoorKit/Bundles/ThumbnailPolicy.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"

#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// The buffer holds four bytes a pixel, in the order red, green, blue, alpha. Width and height are
// widened to size_t before they are multiplied, so the product isn't computed in int.
RGBAImage filled(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    RGBAImage image { width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4) };
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
        image.pixels[i + 3] = a;
    }
    return image;
}

// Noise that doesn't compress, so its file is large.
RGBAImage noise(int width, int height)
{
    auto image = filled(width, height, 0, 0, 0);
    // A fixed seed gives the same noise on every run. The unsigned multiplication below may wrap,
    // which is well defined.
    uint32_t seed = 7;
    for (size_t i = 0; i < image.pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            seed = seed * 1103515245 + 12345;
            // Takes bits 16 to 23, because the lowest bits of such a generator repeat after a few
            // steps and would compress. Alpha isn't touched and stays 255.
            image.pixels[i + size_t(c)] = uint8_t(seed >> 16);
        }
    return image;
}

// Counts direct children only, so a temporary file left next to the thumbnail would raise the
// result. A missing folder throws.
size_t entries(const fs::path& folder)
{
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}

TEST(ThumbnailStore, BlankTestAndDownscaling)
{
    // The colour limit lies between a sum of 24 (8 + 8 + 8, blank) and 27 (9 + 9 + 9, not blank).
    // Transparent white shows that alpha counts too: its colours are full, but alpha 8 makes it
    // blank. An image without pixels has to count as blank as well.
    struct Blank {
        const char* name;
        RGBAImage image;
        bool blank;
    } blanks[] = {
        { "black", filled(640, 480, 0, 0, 0), true },
        { "near black (sum 24)", filled(640, 480, 8, 8, 8), true },
        { "dark grey (sum 27)", filled(640, 480, 9, 9, 9), false },
        { "transparent white", filled(64, 64, 255, 255, 255, 8), true },
        { "empty", RGBAImage {}, true },
    };
    for (auto& c : blanks)
        EXPECT_EQ(ThumbnailStore::isBlank(c.image), c.blank) << c.name;
    // One lit corner on a black screen is enough.
    auto corner = filled(800, 600, 0, 0, 0);
    // Lights 100 x 75 of 800 x 600 pixels, 1/64 of the picture, and only in the red channel. A
    // test by the average of the whole picture could miss it.
    for (int y = 0; y < 75; ++y)
        for (int x = 0; x < 100; ++x)
            corner.pixel(x, y)[0] = 200;
    EXPECT_FALSE(ThumbnailStore::isBlank(corner));

    // The width is capped at 960 and the height follows. 4000 x 2 would give a height of 0.48, so
    // it must be held at 1; 961 x 3 gives 2.997 and expects 2, so the height is cut off, not
    // rounded. 960 x 540 already fits and keeps its size.
    struct Size {
        int width, height, expectedWidth, expectedHeight;
    } sizes[] = { { 1920, 1200, 960, 600 }, { 960, 540, 960, 540 }, { 4000, 2, 960, 1 }, { 961, 3, 960, 2 } };
    for (auto& c : sizes) {
        auto scaled = ThumbnailStore::downscaled(filled(c.width, c.height, 10, 200, 30));
        EXPECT_EQ(std::make_pair(scaled.width, scaled.height), std::make_pair(c.expectedWidth, c.expectedHeight));
        // The last pixel must keep the exact green of the source, which fails if scaling reads
        // past the edge or leaves the final row or column unfilled.
        EXPECT_EQ(scaled.pixel(scaled.width - 1, scaled.height - 1)[1], 200);
    }
}

TEST(ThumbnailStore, AFailedWriteKeepsThePreviousThumbnail)
{
    if (!HEIFImage::canEncode())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    TemporaryFolder folder;
    auto file = folder.path() / "Thumbnail.heic";
    ASSERT_TRUE(ThumbnailStore::writeThumbnail(filled(64, 40, 200, 40, 40), file));
    // Kept as raw bytes, so the later comparison also notices a rewrite that would decode to the
    // same picture.
    auto before = FileIO::read(file);
    {
        // The disk fills up while the new, larger picture is written.
        FileSizeLimit limit(before.size() + 200);
        EXPECT_FALSE(ThumbnailStore::writeThumbnail(noise(960, 600), file));
    }
    EXPECT_EQ(FileIO::read(file), before);
    EXPECT_EQ(entries(folder.path()), 1u) << "no half-written file is left beside it";
    auto decoded = HEIFImage::load(file);
    ASSERT_TRUE(decoded);
    // 64 is the first picture's width; the failed one was 960 wide.
    EXPECT_EQ(decoded->width, 64);
}

namespace {

// Members are destroyed in reverse order, so the store goes before the queues, preferences and
// screens it was built on. Keep it declared after them. Its hooks capture this, so a fixture must
// stay where it was constructed.
struct StoreFixture {
    TemporaryFolder folder;
    qm::testing::ManualTime time;
    MainQueue background;
    MemoryPreferences preferences;
    ScreenshotPrivacy privacy { preferences };
    std::vector<std::shared_ptr<VMItem>> items;
    std::vector<std::shared_ptr<qm::testing::SimulatedFactory>> factories;
    // A VM without an entry stands for one with no window: the display hook then returns nothing.
    std::map<UUID, RGBAImage> screens;
    bool libraryVisible = true;
    std::unique_ptr<ThumbnailStore> store;
    int count = 0;

    StoreFixture()
    {
        ThumbnailStore::Hooks hooks;
        // Looks the screen up at each call, so a picture that a test puts into the map is seen by
        // the next capture without telling the store.
        hooks.displayImage = [this](const VMItem& item) -> std::optional<RGBAImage> {
            auto found = screens.find(item.id());
            if (found == screens.end())
                return std::nullopt;
            return found->second;
        };
        hooks.isLibraryVisible = [this] { return libraryVisible; };
        hooks.items = [this] { return items; };
        store = std::make_unique<ThumbnailStore>(privacy, hooks, background, time.queue);
    }

    // An empty ownPrivacy leaves the VM to follow the default, while true or false is its own
    // setting. The counter gives each VM a new name, "VM 1", "VM 2", and with it a separate
    // package in the folder.
    std::shared_ptr<VMItem> addVM(std::optional<bool> ownPrivacy = std::nullopt)
    {
        auto config = qm::testing::makeConfig(GuestOS::linux, "VM " + std::to_string(++count));
        config.setPrivateScreenshots(ownPrivacy);
        auto bundle = VMBundle::create(config, folder.path() / (config.name() + ".quillmoor"));
        auto factory = std::make_shared<qm::testing::SimulatedFactory>(time);
        factories.push_back(factory);
        auto runner = VMRunner::make(factory, time.queue);
        auto item = VMItem::make(config.id, { bundle, config, std::nullopt }, runner, time.queue, &background);
        items.push_back(item);
        return item;
    }
    void start(const std::shared_ptr<VMItem>& item)
    {
        item->runner()->start(item->bundle(), *item->config(), {}, true, [](std::exception_ptr) {});
        time.settle();
        // The fixture reports the running state itself, after settling, so that the start has gone
        // through before the store hears of it.
        store->update(item, true);
    }
    void stop(const std::shared_ptr<VMItem>& item)
    {
        item->runner()->forceStop([](std::exception_ptr) {});
        time.settle();
        store->update(item, false);
        // The last picture is written by way of the background queue, so a test may look at the
        // file only after this.
        settle();
    }
    void settle()
    {
        // Work on one queue can post to the other, so a single pass might leave some behind. Four
        // rounds let a chain of such hops run out.
        for (int i = 0; i < 4; ++i) {
            background.drain();
            time.settle();
        }
    }
    // Plants one file for the VM and one in a snapshot folder. The text "old" is no picture; only
    // the files' presence matters here.
    void storeThumbnails(const VMItem& item)
    {
        FileIO::writeAtomically(item.bundle().thumbnail(), "old");
        fs::create_directories(item.bundle().snapshots() / "A");
        FileIO::writeAtomically(item.bundle().snapshots() / "A" / "Thumbnail.heic", "old");
    }
    // One remaining file is enough for true, so a false result needs the list to be empty.
    bool hasStored(const VMItem& item) const { return !ThumbnailPolicy::storedThumbnails(item.bundle()).empty(); }
};

}

TEST(ThumbnailStore, CapturesWhileRunningAndWritesTheLastPictureAtTheStop)
{
    if (!HEIFImage::canEncode())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    StoreFixture f;
    auto vm = f.addVM();
    f.start(vm);
    EXPECT_TRUE(f.store->hasLoop(vm->id()));

    // No window: nothing is captured. Then a screen, picked up one interval later.
    f.time.advance(std::chrono::seconds(5));
    EXPECT_FALSE(vm->thumbnail());
    f.screens[vm->id()] = filled(1920, 1200, 30, 90, 200);
    // The last attempt was at 5 s and found no screen, so the next is due at 10 s: nothing at 9 s,
    // a picture one second later.
    f.time.advance(std::chrono::seconds(4));
    EXPECT_FALSE(vm->thumbnail());
    f.time.advance(std::chrono::seconds(1));
    ASSERT_TRUE(vm->thumbnail());
    EXPECT_EQ(vm->thumbnail()->width, 960);
    EXPECT_EQ(vm->thumbnail()->height, 600);
    EXPECT_TRUE(vm->thumbnailDate());

    // A black screen keeps the earlier picture; hidden library: the next one comes after 30 s.
    f.screens[vm->id()] = filled(1920, 1200, 0, 0, 0);
    f.time.advance(std::chrono::seconds(5));
    // Byte 2 is the blue of the first pixel, 200 from the earlier screen; a stored black frame
    // would give 0 here.
    EXPECT_EQ(vm->thumbnail()->rgba[2], char(200));
    // The pause is chosen before it starts: the one under way still ends after 5 s.
    f.libraryVisible = false;
    f.screens[vm->id()] = filled(800, 500, 250, 250, 250);
    f.time.advance(std::chrono::seconds(5));
    EXPECT_EQ(vm->thumbnail()->width, 800);
    f.screens[vm->id()] = filled(700, 400, 250, 250, 250);
    // The 30 s pause is checked from both sides: at 29 s the 800 wide picture is still there, one
    // second later the 700 wide one has replaced it.
    f.time.advance(std::chrono::seconds(29));
    EXPECT_EQ(vm->thumbnail()->width, 800);
    f.time.advance(std::chrono::seconds(1));
    EXPECT_EQ(vm->thumbnail()->width, 700);
    // A library window coming into view captures at once.
    f.screens[vm->id()] = filled(640, 400, 20, 220, 20);
    // The clock isn't advanced here, so the new picture can only come from this call and not from
    // the 30 s pause running out.
    f.store->refreshAll();
    f.time.settle();
    EXPECT_EQ(vm->thumbnail()->width, 640);

    f.stop(vm);
    EXPECT_FALSE(f.store->hasLoop(vm->id()));
    auto written = HEIFImage::load(vm->bundle().thumbnail());
    ASSERT_TRUE(written);
    EXPECT_EQ(std::make_pair(written->width, written->height), std::make_pair(640, 400));
    // HEVC compression is lossy, so the green at the centre may differ from 220 by up to 20.
    EXPECT_NEAR(written->pixel(320, 200)[1], 220, 20);

    // Stopped before its first capture: the package keeps its earlier picture.
    auto before = FileIO::read(vm->bundle().thumbnail());
    // No time is advanced between start and stop, so no capture falls due even though a screen is
    // still set.
    f.start(vm);
    f.stop(vm);
    EXPECT_EQ(FileIO::read(vm->bundle().thumbnail()), before);
}

TEST(ThumbnailStore, PrivateScreenshotsAreNeverShownOrStored)
{
    StoreFixture f;
    auto own = f.addVM(true);
    auto follows = f.addVM();
    auto notPrivate = f.addVM(false);
    for (auto& vm : f.items) {
        f.storeThumbnails(*vm);
        f.screens[vm->id()] = filled(320, 200, 90, 90, 90);
    }
    // Its own setting: stored pictures go when it starts, captures go on but are never shown or written.
    f.start(own);
    // The removal runs through the background queue, so the files are checked only once it is
    // drained.
    f.settle();
    EXPECT_FALSE(f.hasStored(*own));
    f.time.advance(std::chrono::seconds(5));
    // The item itself holds the captured picture; it is the store's own accessor that withholds
    // it. Code that shows pictures has to ask the store.
    EXPECT_TRUE(own->thumbnail());
    EXPECT_FALSE(f.store->thumbnail(*own));
    f.stop(own);
    EXPECT_FALSE(fs::exists(own->bundle().thumbnail()));

    // The default: the same value changes nothing; on, VMs without their own setting lose theirs.
    f.privacy.setPrivateByDefault(false);
    // The default was already off, so setting it to false must not even create the preference
    // entry.
    EXPECT_FALSE(f.preferences.value(ScreenshotPrivacy::key));
    f.privacy.setPrivateByDefault(true);
    f.settle();
    EXPECT_EQ(f.preferences.boolValue(ScreenshotPrivacy::key, false), true);
    // Neither this VM nor notPrivate was ever started, so the removal can't depend on a capture
    // loop.
    EXPECT_FALSE(f.hasStored(*follows));
    EXPECT_TRUE(f.hasStored(*notPrivate));
    EXPECT_TRUE(f.store->isPrivate(*follows));
    EXPECT_FALSE(f.store->isPrivate(*notPrivate));

    // A VM whose own setting changed to private loses its pictures when it is applied.
    auto config = *notPrivate->config();
    config.setPrivateScreenshots(true);
    // applyPrivacy() gets only the item, so the new setting has to be saved into it first.
    notPrivate->saveConfig(config);
    f.store->applyPrivacy(notPrivate);
    f.settle();
    EXPECT_FALSE(f.hasStored(*notPrivate));
}
