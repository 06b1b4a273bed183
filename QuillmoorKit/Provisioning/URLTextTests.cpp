/*
 * Runs one table of URL texts through all four functions of URLText. The rows cover absolute and
 * relative references, escapes, a hidden file, an upper-case scheme and text that must be
 * rejected.
 */
#include "QuillmoorKit/Provisioning/URLText.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(URLText, ParsesSchemesAndPathPieces)
{
    struct Case {
        std::string text;
        bool parses;
        std::optional<std::string> scheme;
        std::string last;
        std::string extension;
    };
    const Case cases[] = {
        { "https://example.org/a/b/installer-arm64.ISO?x=1#f", true, "https", "installer-arm64.ISO", "ISO" },
        { "https://example.org/dir/", true, "https", "dir", "" },
        { "https://example.org", true, "https", "", "" },
        { "http://example.org/a%20b.iso", true, "http", "a b.iso", "iso" },
        { "images/x.qcow2", true, std::nullopt, "x.qcow2", "qcow2" },
        { "/.hidden", true, std::nullopt, ".hidden", "" },
        { "HTTPS://example.org/x.iso", true, "HTTPS", "x.iso", "iso" },
        { "", false, std::nullopt, "", "" },
        { "https://exa mple.org/", false, "https", "", "" },
        { "https://example.org/%zz", false, "https", "%zz", "" },
        { "https://example.org/\xC3\xA9.iso", false, "https", "\xC3\xA9.iso", "iso" },
    };
    // The scheme is compared for every row, even a rejected one, because it is found without
    // checking the rest of the text. The path pieces are compared only where the text parses.
    for (const auto& c : cases) {
        EXPECT_EQ(URLText::parses(c.text), c.parses) << c.text;
        EXPECT_EQ(URLText::scheme(c.text), c.scheme) << c.text;
        if (c.parses) {
            EXPECT_EQ(URLText::lastPathComponent(c.text), c.last) << c.text;
            EXPECT_EQ(URLText::pathExtension(c.text), c.extension) << c.text;
        }
    }
}
