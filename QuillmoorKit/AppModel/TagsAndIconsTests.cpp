/*
 * Exercises the tag, colour, note and icon edits on bundles that exist on disk. Each test writes
 * its bundles, builds the model, makes edits and then checks the item in memory, the stored file
 * or both. To show that an edit wrote nothing, a test calls stamp() first and asks written()
 * afterwards. Icon tests use generated pictures whose red channel tells the columns apart, which
 * makes the cropping visible.
 */
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/IconCache.h"
#include "QuillmoorKit/AppModel/TagsAndIcons.h"

using namespace qm;
using namespace qm::testing;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

struct TagsAndIconsTest : AppModelFixture {
    // Each VM's settings as stored, to tell whether an edit wrote them.
    std::map<std::string, std::string> stamps;
    // Has to run after the setup edits and right before the one in question, as written() compares
    // with the latest stamp.
    void stamp()
    {
        stamps.clear();
        for (auto& item : model->itemList())
            stamps[item->name()] = FileIO::read(item->bundle().config());
    }
    // Compares contents, not file times, so a rewrite with identical bytes counts as unwritten.
    bool written(const std::string& name) { return stamps[name] != FileIO::read(item(name)->bundle().config()); }

    fs::path picture(int width, int height)
    {
        RGBAImage image { width, height, std::vector<uint8_t>(size_t(width) * height * 4, 255) };
        // Red holds the column number modulo 256: column 128 gives 128, and column 300 gives 44.
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y)
                image.pixel(x, y)[0] = uint8_t(x);
        auto path = folder.path() / ("picture-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
        // The temporary stream closes at the end of the statement, so the file is complete when
        // its path is returned.
        std::ofstream(path, std::ios::binary) << ImageCodec::encodePNG(image);
        return path;
    }
};

}

TEST_F(TagsAndIconsTest, AddingAndRemovingKeepTheListCleanAndTakeTheLibrarysColour)
{
    auto shown = config(GuestOS::linux, "Shown");
    shown.tags = { "Work" };
    shown.appearance.tagColors = { { "Work", TagColor::red } };
    addBundle(shown);
    addBundle(config(GuestOS::linux, "Plain"));
    addBundle(config(GuestOS::linux, "Second"));
    makeModel();
    auto plain = item("Plain");

    // Holds an empty piece, stray spaces and a second spelling of "lab"; only the first spelling
    // and "Linux" remain.
    TagsAndIcons::addTag(*model, "lab, , Lab ,Linux", plain);
    EXPECT_EQ(plain->config()->tags, (Strings { "lab", "Linux" }));
    stamp();
    TagsAndIcons::addTag(*model, "linux", plain);
    EXPECT_FALSE(written("Plain")) << "a tag it has in another case changes nothing";

    TagsAndIcons::addTag(*model, std::string(50, 'x'), plain);
    // Fifty characters are cut to forty.
    EXPECT_EQ(plain->config()->tags.back(), std::string(40, 'x'));

    TagsAndIcons::addTag(*model, "work", plain);
    EXPECT_EQ(plain->config()->tags.back(), "work");
    // The colour comes from the other VM's "Work" but is stored under this VM's own spelling.
    EXPECT_EQ(plain->config()->appearance.tagColors, (std::map<std::string, TagColor> { { "work", TagColor::red } }));
    auto summary = TagsAndIcons::allTags(*model);
    auto work = std::find_if(summary.begin(), summary.end(), [](auto& s) { return s.id() == "work"; });
    ASSERT_NE(work, summary.end());
    // "Work" and "work" count as one tag carried by two VMs.
    EXPECT_EQ(work->count, 2);
    EXPECT_EQ(work->color, TagColor::red);

    TagsAndIcons::removeTag(*model, "WORK", item("Shown"));
    EXPECT_TRUE(item("Shown")->config()->tags.empty());
    // Removing a tag takes its colour along, so no entry is left for a tag the VM lacks.
    EXPECT_TRUE(item("Shown")->config()->appearance.tagColors.empty());
    EXPECT_EQ(item("Shown")->bundle().readConfig().tags, Strings {});
}

TEST_F(TagsAndIconsTest, AColourGoesToEveryVMWithTheTagAndOnlyChangedOnesAreWritten)
{
    auto red = config(GuestOS::linux, "Red");
    red.tags = { "Build" };
    red.appearance.tagColors = { { "Build", TagColor::red } };
    addBundle(red);
    auto bare = config(GuestOS::linux, "Bare");
    bare.tags = { "build" };
    addBundle(bare);
    addBundle(config(GuestOS::linux, "Untagged"));
    makeModel();

    stamp();
    // A third spelling, which has to match both "Build" and "build" while each VM keeps its own.
    TagsAndIcons::setTagColor(*model, TagColor::blue, "BUILD");
    EXPECT_EQ(colorForTag(*item("Red")->config(), "Build"), TagColor::blue);
    EXPECT_EQ(item("Bare")->config()->appearance.tagColors,
        (std::map<std::string, TagColor> { { "build", TagColor::blue } }));
    EXPECT_FALSE(written("Untagged"));

    TagsAndIcons::setTagColor(*model, std::nullopt, "build");
    // Stamped after the first clearing, which did change the files; the second finds no colour
    // left to clear.
    stamp();
    TagsAndIcons::setTagColor(*model, std::nullopt, "build");
    EXPECT_FALSE(written("Red"));
    EXPECT_FALSE(written("Bare"));
    EXPECT_FALSE(colorForTag(*item("Red")->config(), "Build"));
}

TEST_F(TagsAndIconsTest, NotesAreWrittenOnlyWhenTheyChange)
{
    addBundle(config(GuestOS::linux, "Noted"));
    makeModel();
    auto vm = item("Noted");
    TagsAndIcons::setNotes(*model, "line one\nline two", vm);
    EXPECT_EQ(vm->bundle().readConfig().notes, "line one\nline two");
    stamp();
    TagsAndIcons::setNotes(*model, "line one\nline two", vm);
    EXPECT_FALSE(written("Noted"));
}

TEST_F(TagsAndIconsTest, IconsAreSymbolsOrAPictureCoveringTheSquare)
{
    addBundle(config(GuestOS::linux, "Iconic"));
    makeModel();
    auto vm = item("Iconic");
    auto iconFile = VMIcon::imageURL(vm->bundle().url());

    EXPECT_TRUE(TagsAndIcons::setCustomIcon(*model, picture(512, 256), vm));
    EXPECT_EQ(vm->config()->appearance.icon, VMIcon::image());
    auto stored = ImageCodec::load(iconFile);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, 256);
    EXPECT_EQ(stored->height, 256);
    // The picture is already 256 high, so it is only cropped: (512 − 256) / 2 = 128 columns go on
    // the left, and the first one kept has red 128.
    EXPECT_EQ(stored->pixel(0, 0)[0], 128) << "the middle 256 columns are kept";
    auto cached = IconCache::shared().image(vm->bundle().url());
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, *stored);
    EXPECT_EQ(IconCache::shared().image(vm->bundle().url()), cached) << "an unchanged file isn't read again";

    // Pictures that can't be read change nothing and say nothing.
    std::ofstream(folder.path() / "empty.png");
    // One file exists with no bytes and the next doesn't exist at all; both stop at decoding,
    // before the current icon is touched.
    EXPECT_FALSE(TagsAndIcons::setCustomIcon(*model, folder.path() / "empty.png", vm));
    EXPECT_FALSE(TagsAndIcons::setCustomIcon(*model, folder.path() / "missing.jpg", vm));
    EXPECT_TRUE(prompter.problems.empty());
    EXPECT_TRUE(fs::exists(iconFile));

    TagsAndIcons::setIcon(*model, "server.rack", vm);
    EXPECT_EQ(vm->config()->appearance.icon, VMIcon::symbol("server.rack"));
    EXPECT_FALSE(fs::exists(iconFile));
    // Asked before image() below, so the answer reflects what setIcon() left in the cache and not
    // a later lookup.
    EXPECT_FALSE(IconCache::shared().holds(vm->bundle().url()));
    EXPECT_FALSE(IconCache::shared().image(vm->bundle().url()));
    TagsAndIcons::setIcon(*model, std::nullopt, vm);
    EXPECT_FALSE(vm->bundle().readConfig().appearance.icon);

    // A newer picture is read from its new file.
    EXPECT_TRUE(TagsAndIcons::setCustomIcon(*model, picture(100, 300), vm));
    auto fresh = IconCache::shared().image(vm->bundle().url());
    ASSERT_TRUE(fresh);
    // Here the picture is enlarged: 100 × 300 grows by 2.56 to 256 × 768, and the height is then
    // cropped to 256.
    EXPECT_EQ(fresh->width, 256);
}

TEST_F(TagsAndIconsTest, AnIconThatCantBeWrittenIsReportedAndChangesNothing)
{
    addBundle(config(GuestOS::linux, "Locked"));
    makeModel();
    auto vm = item("Locked");
    // A folder in the icon's place can't be replaced by a file.
    fs::create_directories(VMIcon::imageURL(vm->bundle().url()) / "inside");
    // The picture itself is fine, so it gets as far as the write. That failure raises the alert
    // and returns before the configuration is changed, which is why no icon is set afterwards.
    EXPECT_FALSE(TagsAndIcons::setCustomIcon(*model, picture(64, 64), vm));
    EXPECT_EQ(prompter.problemTitles(), Strings { "Couldn't Set the Icon" });
    EXPECT_FALSE(vm->config()->appearance.icon);
}
