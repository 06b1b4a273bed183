/*
 * Checks the privacy rules over combinations of own setting and default, then the finding and
 * removing of thumbnails in a real bundle on disk. The first test touches no files; the second
 * builds snapshot folders by hand and follows the list as images are added and removed.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/BundleTestSupport.h"
#include "QuillmoorKit/Bundles/ThumbnailPolicy.h"

#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;
using Decision = ThumbnailPolicy::Decision;

TEST(ThumbnailPolicy, Decisions)
{
    auto own = [](std::optional<bool> value) {
        auto config = BundleTestSupport::config("T");
        config.setPrivateScreenshots(value);
        return std::optional<VMConfig>(config);
    };
    // The text "true" is not a boolean: this config has to behave as one without a setting of its
    // own.
    auto textTrue = BundleTestSupport::config("T");
    textTrue.unknownKeys["privateScreenshots"] = JSONValue(std::string("true"));

    struct Case {
        std::optional<VMConfig> config;
        bool defaultPrivate;
        bool isPrivate;
        bool thumbnailTravels;
    };
    // The second row tells the two questions apart: with no own setting and a private default the
    // VM is private, yet its thumbnail travels.
    const std::vector<Case> cases { { own(true), false, true, false }, { own(std::nullopt), true, true, true },
        { own(false), true, false, true }, { textTrue, false, false, true }, { std::nullopt, true, true, true },
        { std::nullopt, false, false, true } };
    for (const auto& c : cases) {
        EXPECT_EQ(ThumbnailPolicy::isPrivate(c.config, c.defaultPrivate), c.isPrivate);
        EXPECT_EQ(ThumbnailPolicy::decision(c.config, c.defaultPrivate),
            c.isPrivate ? Decision::captureOnly() : Decision::unrestricted());
        EXPECT_EQ(ThumbnailPolicy::travels(VMBundle::File::thumbnail, c.config), c.thumbnailTravels);
        EXPECT_EQ(ThumbnailPolicy::travels("Thumbnail.heic", c.config), c.thumbnailTravels);
        EXPECT_TRUE(ThumbnailPolicy::travels(VMBundle::File::disk, c.config));
        // Only the bare file name is held back; a path that ends in it travels, even for a VM set
        // to private.
        EXPECT_TRUE(ThumbnailPolicy::travels("Snapshots/A/Thumbnail.heic", c.config));
    }
    EXPECT_EQ(Decision::captureOnly(), (Decision { true, false, false, false }));
    // A choice equal to the default gives none, while a differing one is kept, false as well as
    // true.
    EXPECT_EQ(ThumbnailPolicy::override(true, true), std::nullopt);
    EXPECT_EQ(ThumbnailPolicy::override(false, true), false);
    EXPECT_EQ(ThumbnailPolicy::override(true, false), true);
}

TEST(ThumbnailPolicy, StoredThumbnails)
{
    TemporaryFolder folder;
    auto bundle = VMBundle::create(BundleTestSupport::config("Pics"), folder.path() / "Pics.quillmoor");
    for (auto name : { "B", "A", ".hidden" })
        fs::create_directories(bundle.snapshots() / name);
    // A snapshot without an image, which must not show up in the list.
    fs::create_directories(bundle.snapshots() / "C");
    for (auto name : { "B", "A", ".hidden" })
        FileIO::writeAtomically(bundle.snapshots() / name / "Thumbnail.heic", "img");

    // B was made before A, yet A comes first. The bundle has no thumbnail of its own so far, and
    // the hidden folder is passed over though it holds an image.
    EXPECT_EQ(ThumbnailPolicy::storedThumbnails(bundle),
        (std::vector<fs::path> {
            bundle.snapshots() / "A" / "Thumbnail.heic", bundle.snapshots() / "B" / "Thumbnail.heic" }));
    FileIO::writeAtomically(bundle.thumbnail(), "img");
    EXPECT_EQ(ThumbnailPolicy::storedThumbnails(bundle).front(), bundle.thumbnail());
    // The three are the bundle's own and those of A and B.
    EXPECT_EQ(ThumbnailPolicy::removeStoredThumbnails(bundle), 3);
    EXPECT_TRUE(ThumbnailPolicy::storedThumbnails(bundle).empty());
    EXPECT_TRUE(fs::exists(bundle.snapshots() / ".hidden" / "Thumbnail.heic"));
}
