/*
 * Checks the shared-folder list operations on paths that need not exist, as the code under test
 * works on their text. Each test builds its folders through one helper that gives them fresh
 * random ids, so expectations refer to the ids of the folders built and not to fixed values.
 */
#include "QuillmoorKit/Configuration/SharedFolderList.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    // Two calls with the same path give unequal folders, because == compares the id as well.
    SharedFolder folder(std::string path, std::optional<std::string> name = std::nullopt)
    {
        return { UUID::random(), std::move(path), false, std::move(name) };
    }

    TEST(SharedFolderList, NormalizedPath)
    {
        struct Case {
            const char* path;
            const char* normalized;
        } cases[] = {
            { " /Users/a/Docs \n", "/Users/a/Docs" },
            { "/Users/a/Projects///", "/Users/a/Projects" },
            { "/", "/" },
            { "///", "/" },
            { "/a/./b/../c", "/a/c" },
            { "  ", "" },
            { "", "" },
        };
        for (const Case& c : cases)
            EXPECT_EQ(SharedFolderList::normalizedPath(c.path), c.normalized) << c.path;
        // The full result depends on the directory the tests run in, so only the leading slash is
        // checked.
        EXPECT_TRUE(SharedFolderList::normalizedPath("relative").starts_with("/"));
    }

    TEST(SharedFolderList, AddingSkipsDuplicates)
    {
        auto existing = std::vector { folder("/Users/a/Projects") };
        // The first path repeats the existing folder but for its slash, the third repeats the
        // second after trimming, and the empty one is dropped. That leaves Docs and the root: 2
        // added, 1 + 2 = 3 in all.
        auto result
            = SharedFolderList::adding({ "/Users/a/Projects/", " /Users/a/Docs ", "/Users/a/Docs", "", "/" }, existing);
        // Stops the test on a wrong size, before the elements are indexed.
        ASSERT_EQ(result.added.size(), 2u);
        EXPECT_EQ(result.added[0].path, "/Users/a/Docs");
        EXPECT_FALSE(result.added[0].readOnly);
        EXPECT_EQ(result.added[1].path, "/");
        EXPECT_EQ(result.folders.size(), 3u);
        // Equal only if both lists hold the new folder under the same id.
        EXPECT_EQ(result.folders[1], result.added[0]);

        // A fresh random id stands for a folder that isn't in the list.
        EXPECT_EQ(SharedFolderList::removing(UUID::random(), existing), existing);
        EXPECT_TRUE(SharedFolderList::removing(existing[0].id, existing).empty());
        EXPECT_TRUE(SharedFolderList::settingReadOnly(true, existing[0].id, existing)[0].readOnly);
    }

    TEST(SharedFolderList, MountNames)
    {
        // "  " and ".." both fall back to "Folder", so the folder really called that ends up
        // third. "docs" clashes with "Docs" despite its case but keeps its own spelling in "docs
        // 2".
        std::vector<SharedFolder> folders { folder("/x/Projects"), folder("/y/Projects"), folder("/z", "a/b"),
            folder("/w", "  "), folder("/v", ".."), folder("/"), folder("/d/Docs"), folder("/e/docs"),
            folder("/f/Folder") };
        auto names = SharedFolderList::mountNames(folders);
        std::vector<std::string> expected { "Projects", "Projects 2", "a-b", "Folder", "Folder 2", "-", "Docs",
            "docs 2", "Folder 3" };
        // The map is sorted by random id, so names are looked up folder by folder and not compared
        // in map order.
        for (size_t i = 0; i < folders.size(); ++i)
            EXPECT_EQ(names.at(folders[i].id), expected[i]) << folders[i].path;
    }

    TEST(SharedFolderList, TextsAndUpdates)
    {
        EXPECT_EQ(SharedFolderList::statusText(false, false), "Not found. It may have been moved or renamed.");
        EXPECT_EQ(SharedFolderList::statusText(true, false), "Not a folder.");
        EXPECT_EQ(SharedFolderList::statusText(true, true), std::nullopt);
        // The device flag is true here to show that a stopped VM ignores it.
        EXPECT_EQ(sharedFolderUpdate(false, true), SharedFolderUpdate::saved);
        EXPECT_EQ(sharedFolderUpdate(true, true), SharedFolderUpdate::live);
        EXPECT_EQ(sharedFolderUpdate(true, false), SharedFolderUpdate::nextStart);
        EXPECT_EQ(SharedFolderInstructions::persistentMountCommand(),
            "sudo mkdir -p /mnt/host && echo 'quillmoor /mnt/host virtiofs rw,nofail 0 0' | sudo tee -a /etc/fstab && "
            "sudo mount /mnt/host");
        EXPECT_EQ(SharedFolderInstructions::guestPath("Docs", true), "/mnt/host/Docs");
        EXPECT_EQ(SharedFolderInstructions::guestPath("Docs", false), "/Volumes/My Shared Files/Docs");
    }

}
}
