#include "QuillmoorKit/VMEditors/SharedFoldersEditing.h"
#include "QuillmoorKit/VMEditors/VMEditorsTestSupport.h"

#include <sys/stat.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    namespace Editing = SharedFoldersEditing;

    class SharedFoldersEditingTest : public testing::EditorFixture {
    protected:
        fs::path makeFolder(const std::string& name)
        {
            auto path = folder.path() / "host" / name;
            fs::create_directories(path);
            return path;
        }
        std::vector<std::string> storedPaths() const
        {
            std::vector<std::string> paths;
            for (const auto& each : stored().sharedFolders)
                paths.push_back(each.path);
            return paths;
        }
        struct timespec modified() const
        {
            struct stat facts { };
            ::stat((bundle.url() / "Config.json").c_str(), &facts);
            return facts.st_mtim;
        }
    };

    TEST_F(SharedFoldersEditingTest, DropsKeepFoldersInOrderAndSkipRepeats)
    {
        auto work = makeFolder("Work");
        auto photos = makeFolder("Photos");
        auto file = folder.path() / "host" / "notes.txt";
        testing::touch(file, "x");
        Editing::shareFolders(*item, { work, file, photos, folder.path() / "host" / "missing" });
        EXPECT_EQ(storedPaths(), (std::vector<std::string> { work.string(), photos.string() }));

        auto before = modified();
        EXPECT_EQ(Editing::addSharedFolders(*item, { work.string() + "/", "  " + photos.string() + " " }),
            SharedFolderUpdate::saved);
        Editing::shareFolders(*item, { file });
        auto after = modified();
        EXPECT_EQ(before.tv_sec, after.tv_sec);
        EXPECT_EQ(before.tv_nsec, after.tv_nsec);
        EXPECT_EQ(storedPaths().size(), 2u);
    }

    TEST_F(SharedFoldersEditingTest, ChangesOfARunningVMWaitForItsNextStart)
    {
        auto work = makeFolder("Work");
        EXPECT_FALSE(Editing::showsNextStartNote(*item));
        start();
        EXPECT_TRUE(Editing::showsNextStartNote(*item));
        EXPECT_EQ(Editing::addSharedFolders(*item, { work }), SharedFolderUpdate::nextStart);
        auto id = stored().sharedFolders.at(0).id;
        EXPECT_EQ(
            Editing::updateSharedFolders(*item, Editing::settingReadOnly(true, id)), SharedFolderUpdate::nextStart);
        EXPECT_TRUE(stored().sharedFolders.at(0).readOnly);
        EXPECT_EQ(Editing::updateSharedFolders(*item, Editing::removing(id)), SharedFolderUpdate::nextStart);
        EXPECT_TRUE(stored().sharedFolders.empty());
    }

    TEST_F(SharedFoldersEditingTest, ProblemsTextsAndHints)
    {
        auto work = makeFolder("Work");
        SharedFolder folderEntry { UUID::random(), work.string(), true, std::nullopt };
        EXPECT_EQ(Editing::problem(folderEntry), std::nullopt);
        EXPECT_EQ(Editing::accessibilityLabel(folderEntry), "Work, read only");
        EXPECT_EQ(
            Editing::accessibilityActions(folderEntry), (std::vector<std::string> { "Allow Writing", "Stop Sharing" }));
        folderEntry.readOnly = false;
        EXPECT_EQ(Editing::accessibilityActions(folderEntry).front(), "Make Read Only");
        fs::remove(work);
        EXPECT_EQ(Editing::problem(folderEntry), "Not found. It may have been moved or renamed.");
        testing::touch(work, "now a file");
        EXPECT_EQ(Editing::problem(folderEntry), "Not a folder.");

        EXPECT_EQ(Editing::abbreviatedPath("/home/ann/Work", "/home/ann"), "~/Work");
        EXPECT_EQ(Editing::abbreviatedPath("/home/anna/Work", "/home/ann"), "/home/anna/Work");
        EXPECT_EQ(Editing::abbreviatedPath("/home/ann", "/home/ann"), "~");

        EXPECT_EQ(Editing::guestHint(*item), Editing::GuestHint::linux);
        EXPECT_EQ(Editing::chooserMessage(*item), "Choose folders to share with \u201CAlpha\u201D.");
        makeItem(testing::makeConfig(GuestOS::windows, "Win"));
        EXPECT_EQ(Editing::guestHint(*item), Editing::GuestHint::none);
        makeItem(testing::makeConfig(GuestOS::macOS, "Mac"));
        EXPECT_EQ(Editing::guestHint(*item), Editing::GuestHint::macOS);
        auto unreadable = VMItem::make(UUID::random(), { bundle, std::nullopt, "unreadable" },
            VMRunner::make(factory, time.queue), time.queue, &background);
        EXPECT_EQ(Editing::guestHint(*unreadable), Editing::GuestHint::linux);
        EXPECT_EQ(Editing::addSharedFolders(*unreadable, { makeFolder("X") }), SharedFolderUpdate::saved);
    }

}
}
