#include "QuillmoorKit/GuestIntegration/RemoteAddressInput.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(RemoteAddressInput, ReadsOneDestination)
{
    struct Case {
        std::string text;
        std::string host;
        std::optional<std::string> user;
        std::optional<int64_t> port;
    };
    const std::vector<Case> cases {
        { "db", "db", {}, {} },
        { "  db  ", "  db  ", {}, {} },
        { "db:2222", "db", {}, 2222 },
        { "db:", "db", {}, {} },
        { "db:22x", "db:22x", {}, {} },
        { "db:+22", "db:+22", {}, {} },
        { "db:99999999999999999999", "db:99999999999999999999", {}, {} },
        { "ann@db:2222", "db", "ann", 2222 },
        { "a@b@db", "db", "a@b", {} },
        { "ann%40corp@db", "db", "ann@corp", {} },
        { "ann%4@db", "db", "ann%4", {} },
        { "%ff@db", "db", "%ff", {} },
        { "@db", "db", {}, {} },
        { "ssh://ann@db:2222/home", "db", "ann", 2222 },
        { "sftp://db", "db", {}, {} },
        { "[fe80::1]:2222", "fe80::1", {}, 2222 },
        { "[fe80::1]", "fe80::1", {}, {} },
        { "[fe80::1]:/x", "fe80::1", {}, {} },
        { "ann@[fe80::1]:22/x", "fe80::1", "ann", 22 },
        { "fe80::1", "fe80::1", {}, {} },
        { "[fe80::1]x", "[fe80::1]x", {}, {} },
        { "ann@[fe80::1]x", "ann@[fe80::1]x", {}, {} },
        { "[fe80::1", "[fe80::1", {}, {} },
        { "", "", {}, {} },
    };
    for (const Case& test : cases) {
        RemoteAddressInput input = RemoteAddressInput::parseDestination(test.text);
        EXPECT_EQ(input.host, test.host) << test.text;
        EXPECT_EQ(input.user, test.user) << test.text;
        EXPECT_EQ(input.port, test.port) << test.text;
        EXPECT_TRUE(input.forwards.empty() && input.ignored.empty() && !input.identityFile && !input.jumpHost);
    }
}

TEST(RemoteAddressInput, EqualityIgnoresForwardIds)
{
    SSHPortForward a, b;
    a.localPort = b.localPort = 8080;
    a.remotePort = b.remotePort = 80;
    a.remoteHost = "LOCALHOST";
    RemoteAddressInput one { "db", {}, {}, {}, { a }, {}, {} }, two { "db", {}, {}, {}, { b }, {}, {} };
    EXPECT_EQ(one, two);
    two.forwards.push_back(b);
    EXPECT_NE(one, two);
}
