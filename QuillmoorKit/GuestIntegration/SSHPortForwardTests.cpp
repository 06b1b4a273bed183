#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/GuestIntegration/SSHPortForward.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {
SSHPortForward forward(int64_t local, std::string host, int64_t remote, std::optional<std::string> bind = {})
{
    SSHPortForward value;
    value.localPort = local;
    value.remoteHost = std::move(host);
    value.remotePort = remote;
    value.bindAddress = std::move(bind);
    return value;
}
}

TEST(SSHPortForward, ValidityAndSpec)
{
    struct Case {
        SSHPortForward forward;
        bool valid;
        std::string spec;
    };
    const std::vector<Case> cases {
        { forward(8080, "localhost", 80), true, "8080:localhost:80" },
        { forward(8080, "localhost", 80, "::1"), true, "[::1]:8080:localhost:80" },
        { forward(5900, "fe80::1", 5900), true, "5900:[fe80::1]:5900" },
        { forward(1, "h", 65535, "*"), true, "*:1:h:65535" },
        { forward(1, "h", 2, "0.0.0.0"), true, "0.0.0.0:1:h:2" },
        { forward(0, "h", 2), false, "0:h:2" },
        { forward(65536, "h", 2), false, "65536:h:2" },
        { forward(1, "[::1]", 2), false, "1:[[::1]]:2" },
        { forward(1, "h", 2, "my host"), false, "my host:1:h:2" },
        { forward(1, "-oProxyCommand=x", 2), false, "1:-oProxyCommand=x:2" },
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.forward.isValid(), test.valid) << test.spec;
        EXPECT_EQ(test.forward.sshSpec(), test.spec);
    }
    SSHPortForward a = forward(1, "DB", 2), b = forward(1, "db", 2);
    EXPECT_TRUE(a.matches(b));
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(forward(1, "db", 2, "127.0.0.1").matches(b));
}

TEST(SSHPortForward, ReadsItsStoredForm)
{
    SSHPortForward bare = SSHPortForward::fromJson(Json::parse(R"({"localPort": 5432, "remotePort": 5432})"));
    EXPECT_EQ(bare.remoteHost, "localhost");
    EXPECT_EQ(bare.bindAddress, std::nullopt);
    EXPECT_NE(bare.id, SSHPortForward::fromJson(Json::parse(R"({"localPort": 5432, "remotePort": 5432})")).id);

    SSHPortForward full = SSHPortForward::fromJson(Json::parse(
        R"({"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "localPort": 70000, "remoteHost": null,
            "remotePort": 1, "bindAddress": "*", "extra": 1})"));
    EXPECT_EQ(full.id.text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(full.localPort, 70000);
    EXPECT_EQ(full.remoteHost, "localhost");
    EXPECT_EQ(full.bindAddress, "*");

    for (const char* text : { R"({"remotePort": 1})", R"({"localPort": 1})", R"({"localPort": "1", "remotePort": 1})",
             R"({"id": "x", "localPort": 1, "remotePort": 1})", R"({"localPort": 1, "remotePort": 1, "remoteHost": 5})",
             R"([1, 2])" })
        EXPECT_THROW(SSHPortForward::fromJson(Json::parse(text)), DecodingError) << text;
}

TEST(SSHPortForward, ParsesWhatFollowsDashL)
{
    struct Case {
        const char* text;
        std::optional<std::string> bind;
        std::string host;
    };
    for (const Case& test : { Case { "8080:localhost:80", std::nullopt, "localhost" },
             Case { ":8080:localhost:80", std::nullopt, "localhost" },
             Case { " 127.0.0.1:8080:localhost:80\t", "127.0.0.1", "localhost" },
             Case { "[::1]:8080:[fe80::1%en0]:80", "::1", "fe80::1%en0" },
             Case { "*:8080:db.internal:80", "*", "db.internal" } }) {
        auto forward = SSHPortForward::parse(test.text);
        ASSERT_TRUE(forward) << test.text;
        EXPECT_EQ(forward->bindAddress, test.bind) << test.text;
        EXPECT_EQ(forward->remoteHost, test.host) << test.text;
        EXPECT_EQ(forward->localPort, 8080);
        EXPECT_EQ(forward->remotePort, 80);
    }
    EXPECT_NE(SSHPortForward::parse("8080:h:80")->id, SSHPortForward::parse("8080:h:80")->id);
    for (const char* bad :
        { "8080:80", "a:b:c:d:e", "8080:localhost:", "x:localhost:80", "8080::80", "[8080:localhost:80",
            "8080:localhost:70000", "8080:-oProxyCommand=x:80", "-1:h:80", "99999999999999999999:h:80", "" })
        EXPECT_EQ(SSHPortForward::parse(bad), std::nullopt) << bad;

    auto fromConfig = SSHPortForward::parseLocalForward({ "8080", "localhost:80", "ignored" });
    ASSERT_TRUE(fromConfig);
    EXPECT_EQ(fromConfig->sshSpec(), "8080:localhost:80");
    EXPECT_EQ(SSHPortForward::parseLocalForward({ "8080" }), std::nullopt);

    EXPECT_EQ(forward(8080, "db.internal", 5432, "::1").displayText(), "localhost:8080 \u2192 db.internal:5432");
    EXPECT_EQ(forward(1, "fe80::1", 2).displayText(), "localhost:1 \u2192 fe80::1:2");
}
