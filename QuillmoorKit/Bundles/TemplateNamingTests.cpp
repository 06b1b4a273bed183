#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/CloudImageDefaults.h"
#include "QuillmoorKit/Bundles/ShareArchiveFolder.h"
#include "QuillmoorKit/Bundles/TemplateNaming.h"
#include "QuillmoorKit/Bundles/TextEditingShortcuts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(TemplateNaming, SuggestedName)
{
    struct Case {
        std::string templateName;
        Names existing;
        std::string expected;
    };
    const std::vector<Case> cases { { "Work template", {}, "Work" }, { "Work template", { " work " }, "Work 2" },
        { "Work Template", {}, "Work" }, { "Work", {}, "Work 2" }, { "Work", { "Work 2" }, "Work 3" },
        { " Template ", {}, "Template 2" }, { "   ", {}, "Untitled" }, { "", { "untitled" }, "Untitled 2" },
        { " template", {}, "template 2" }, { "Caf\u00E9 template", {}, "Caf\u00E9" } };
    for (const auto& c : cases)
        EXPECT_EQ(TemplateNaming::suggestedName(c.templateName, c.existing), c.expected) << c.templateName;
}

TEST(TemplateNaming, Validate)
{
    EXPECT_EQ(TemplateNaming::validate(" work ", { "Work" }), "A VM with this name already exists.");
    EXPECT_EQ(TemplateNaming::validate(" \n", { "Work" }), "Enter a name.");
    EXPECT_EQ(TemplateNaming::validate("Other", { "Work" }), std::nullopt);
}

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
    auto nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
    auto old = share.makeArchiveURL("Old").parent_path();
    auto recent = share.makeArchiveURL("Recent").parent_path();
    setModified(old, nowSeconds - day);
    setModified(recent, nowSeconds - day + std::chrono::seconds(1));
    fs::create_directory_symlink(folder.path() / "nowhere", folder.path() / "Share" / ".dangling");
    share.sweep(nowSeconds, day);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(recent));
    ShareArchiveFolder { folder.path() / "missing" }.sweep(nowSeconds, day);
}

TEST(TextEditingShortcuts, CommandDelete)
{
    EXPECT_TRUE(TextEditingShortcuts::isCommandDelete(51, true, false, false, false));
    EXPECT_FALSE(TextEditingShortcuts::isCommandDelete(51, true, true, false, false));
    EXPECT_FALSE(TextEditingShortcuts::isCommandDelete(51, true, false, true, false));
    EXPECT_FALSE(TextEditingShortcuts::isCommandDelete(51, false, false, false, false));
    EXPECT_FALSE(TextEditingShortcuts::isCommandDelete(117, true, false, false, false));
    EXPECT_TRUE(TextEditingShortcuts::routesToText(51, true, false, false, false, true));
    EXPECT_FALSE(TextEditingShortcuts::routesToText(51, true, false, false, false, false));
}

TEST(CloudImageDefaults, FirstImage)
{
    CloudImageCatalog catalog;
    EXPECT_EQ(CloudImageDefaults::defaultImage(catalog), nullptr);
    catalog.images.resize(2);
    EXPECT_EQ(CloudImageDefaults::defaultImage(catalog), &catalog.images.front());
}
