#include "QuillmoorKit/Shell/OpenedURLs.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(OpenedURLs, LinksFirstInOrderThenFilesAndNothingElse)
{
    auto routed = OpenedURLs::route({ "file:///home/a/Lab.quillmoor", "QUILLMOOR://start?name=Lab",
        "https://example.invalid/x", "quillmoor:stop?name=B", "file:///home/a/VM%20copy.quillmoorarchive",
        "file://otherhost/etc/passwd", "no scheme here", "file:relative" });
    EXPECT_EQ(routed.links, (std::vector<std::string> { "QUILLMOOR://start?name=Lab", "quillmoor:stop?name=B" }));
    EXPECT_EQ(routed.files,
        (std::vector<std::filesystem::path> { "/home/a/Lab.quillmoor", "/home/a/VM copy.quillmoorarchive" }));
    EXPECT_EQ(OpenedURLs::route({ "https://example.invalid" }), OpenedURLs {});
}

TEST(OpenedURLs, ArgumentsBecomeURLs)
{
    EXPECT_EQ(argumentAsURL("quillmoor://start?name=A", "/w"), "quillmoor://start?name=A");
    EXPECT_EQ(argumentAsURL("Lab.quillmoor", "/home/me"), "file:///home/me/Lab.quillmoor");
    EXPECT_EQ(argumentAsURL("./a:b.quillmoor", "/home/me"), "file:///home/me/a%3Ab.quillmoor");
    EXPECT_EQ(argumentAsURL("/x/My VM.quillmoor", "/w"), "file:///x/My%20VM.quillmoor");
    // Round trip through the router.
    auto routed = OpenedURLs::route({ argumentAsURL("../odd %41 name.quillmoor", "/home/me/dir") });
    EXPECT_EQ(routed.files, (std::vector<std::filesystem::path> { "/home/me/odd %41 name.quillmoor" }));
}
