/*
 * Takes one store through its life below a temporary root: a path is made, paths that aren't the
 * store's are refused, the real one is discarded, and a sweep runs at its exact age limit.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/ShareArchiveFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm;
namespace fs = std::filesystem;

TEST(ShareArchiveFolder, ArchivesDiscardAndSweep)
{
    TemporaryFolder folder;
    ShareArchiveFolder share { folder.path() / "Share" };
    auto archive = share.makeArchiveURL("My/VM");
    EXPECT_EQ(archive.filename(), "My-VM.quillmoorarchive");
    EXPECT_EQ(archive.parent_path().parent_path(), folder.path() / "Share");
    EXPECT_TRUE(fs::is_directory(archive.parent_path()));

    share.discard(folder.path() / "elsewhere" / "x.quillmoorarchive");
    share.discard(archive.parent_path() / "deeper" / "x.quillmoorarchive");
    EXPECT_TRUE(fs::exists(archive.parent_path()));
    share.discard(archive);
    EXPECT_FALSE(fs::exists(archive.parent_path()));

    auto now = std::chrono::system_clock::now();
    auto setModified = [](const fs::path& path, Date date) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
        struct timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    auto day = std::chrono::seconds(86400);
    // Whole seconds, because setModified writes no nanoseconds: a fraction left here would blur
    // the limit. The old folder is then 86400 seconds of age and goes, the recent one 86399 and
    // stays.
    auto nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
    auto old = share.makeArchiveURL("Old").parent_path();
    auto recent = share.makeArchiveURL("Recent").parent_path();
    setModified(old, nowSeconds - day);
    setModified(recent, nowSeconds - day + std::chrono::seconds(1));
    // A link without a target; sweep reads the link's own date and has to get past it.
    fs::create_directory_symlink(folder.path() / "nowhere", folder.path() / "Share" / ".dangling");
    share.sweep(nowSeconds, day);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(recent));
    // A root that doesn't exist ends the listing at once, without an exception.
    ShareArchiveFolder { folder.path() / "missing" }.sweep(nowSeconds, day);
}
