#include "QuillmoorKit/GuestIntegration/SSHArgumentSplitter.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(SSHArgumentSplitter, SplitsOptionsFromTheRemoteCommand)
{
    using Words = std::vector<std::string>;
    struct Case {
        Words words, options, rest;
    };
    const std::vector<Case> cases {
        { { "-p", "2222", "uptime" }, { "-p", "2222" }, { "uptime" } },
        { { "-vp", "2222", "ls", "-l" }, { "-vp", "2222" }, { "ls", "-l" } },
        { { "-p2222", "ls" }, { "-p2222" }, { "ls" } },
        { { "-oBatchMode=yes", "true" }, { "-oBatchMode=yes" }, { "true" } },
        { { "-L", "8080:localhost:80", "-N" }, { "-L", "8080:localhost:80", "-N" }, {} },
        { { "-i" }, { "-i" }, {} },
        { { "--", "-p", "x" }, {}, { "-p", "x" } },
        { { "-v", "--", "-p", "x" }, { "-v" }, { "-p", "x" } },
        { { "ls", "-l" }, {}, { "ls", "-l" } },
        { { "-", "x" }, {}, { "-", "x" } },
        { { "-l", "--" }, { "-l", "--" }, {} },
        { {}, {}, {} },
    };
    for (const Case& test : cases) {
        auto [options, rest] = SSHArgumentSplitter::split(test.words);
        EXPECT_EQ(options, test.options) << ::testing::PrintToString(test.words);
        EXPECT_EQ(rest, test.rest) << ::testing::PrintToString(test.words);
    }
}
