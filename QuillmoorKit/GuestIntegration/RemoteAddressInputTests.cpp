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
    RemoteAddressInput one { "db", {}, {}, {}, { a }, {}, {}, {} }, two { "db", {}, {}, {}, { b }, {}, {}, {} };
    EXPECT_EQ(one, two);
    two.forwards.push_back(b);
    EXPECT_NE(one, two);
}

TEST(RemoteAddressInput, ReadsPastedAddressesAndCommands)
{
    using Words = std::vector<std::string>;
    struct Case {
        std::string text;
        std::string host;
        std::optional<std::string> user = {};
        std::optional<int64_t> port = {};
        std::optional<std::string> identityFile = {};
        std::optional<std::string> jumpHost = {};
        Words forwards = {};
        Words ignored = {};
        std::optional<std::string> invalidPort = {};
    };
    const std::vector<Case> cases {
        { "  db  ", "db" },
        { "db:2222", "db", {}, 2222 },
        { "my db", "my db" },
        { "ssh -p 2222 -i ~/.ssh/key -L 8080:localhost:80 ann@db", "db", "ann", 2222, "~/.ssh/key", {},
            { "8080:localhost:80" } },
        { "ssh -vAt -o StrictHostKeyChecking=no -NT db", "db", {}, {}, {}, {}, {},
            { "-vAt", "-o StrictHostKeyChecking=no" } },
        { "ssh -l bob ann@db", "db", "bob" },
        { "ssh -p 2200 db:2222", "db", {}, 2200 },
        // Nothing after the destination is read.
        { "ssh db -p 2222", "db" },
        { "ssh -p", "ssh -p" },
        { "ssh -v", "ssh -v" },
        { "ssh -- -weird", "-weird" },
        { "ssh --", "ssh --" },
        { "$ ssh db", "db" },
        { "/opt/local/bin/ssh db", "/opt/local/bin/ssh db" },
        { "/usr/bin/ssh ann@db", "db", "ann" },
        { "ssh 'my host'", "my host" },
        { R"(ssh a\ b)", "a b" },
        { "ssh -o ProxyJump=none db", "db" },
        { "ssh -o ProxyJump=none -J bastion db", "db", {}, {}, {}, "bastion" },
        { "ssh -oProxyJump=jump1 -J jump2 db", "db", {}, {}, {}, "jump1" },
        { "ssh -o LocalForward=8080 db", "db", {}, {}, {}, {}, {}, { "-o LocalForward=8080" } },
        { "ssh -o 'LocalForward 8080 localhost:80' db", "db", {}, {}, {}, {}, { "8080:localhost:80" } },
        { "ssh -o IdentitiesOnly=yes -o User=ann -o Port=2200 -o IdentityFile=/k db", "db", "ann", 2200, "/k" },
        { "ssh -o Port=x -p 2222 db", "db", {}, 2222 },
        { "ssh -o = db", "db", {}, {}, {}, {}, {}, { "-o =" } },
        { "ssh -L 99999:localhost:80 db", "db", {}, {}, {}, {}, {}, { "-L 99999:localhost:80" } },
        { "ssh -p abc -p 2222 db", "db", {}, 2222 },
        { "ssh -p 2222 -p 22 db", "db", {}, 2222 },
        { "ssh -p -5 db", "db", {}, -5 },
        // A port that doesn't read is kept as written, to be shown as wrong; a later one that reads wins.
        { "ssh -p 0x16 db", "db", {}, {}, {}, {}, {}, {}, "0x16" },
        { "ssh -p 99999999999999999999 db", "db", {}, {}, {}, {}, {}, {}, "99999999999999999999" },
        { "ssh -o Port=0x16 -p 22x db", "db", {}, {}, {}, {}, {}, {}, "0x16" },
        { "ssh -p 0x16 db:2222", "db", {}, 2222 },
        { "ssh -p2222 -lann -vAL 8080:localhost:80 db", "db", "ann", 2222, {}, {}, { "8080:localhost:80" }, { "-vA" } },
        { "ssh -NTF ~/.ssh/other -4 db", "db", {}, {}, {}, {}, {}, { "-F ~/.ssh/other", "-4" } },
        { "ssh - db", "-" },
        { "ssh\tdb", "ssh\tdb" },
    };
    for (const Case& test : cases) {
        RemoteAddressInput input = RemoteAddressInput::parse(test.text);
        EXPECT_EQ(input.host, test.host) << test.text;
        EXPECT_EQ(input.user, test.user) << test.text;
        EXPECT_EQ(input.port, test.port) << test.text;
        EXPECT_EQ(input.identityFile, test.identityFile) << test.text;
        EXPECT_EQ(input.jumpHost, test.jumpHost) << test.text;
        Words forwards;
        for (const SSHPortForward& forward : input.forwards)
            forwards.push_back(forward.sshSpec());
        EXPECT_EQ(forwards, test.forwards) << test.text;
        EXPECT_EQ(input.ignored, test.ignored) << test.text;
        EXPECT_EQ(input.invalidPort, test.invalidPort) << test.text;
    }

    // The command field takes any path to ssh and any white space, but only commands.
    EXPECT_EQ(RemoteAddressInput::parseCommand("/opt/local/bin/ssh  db")->host, "db");
    EXPECT_EQ(RemoteAddressInput::parseCommand("ssh\tann@db")->user, "ann");
    for (const char* text : { "db", "ann@db:22", "ssh", "ssh -p", "$", "sshd db", "" })
        EXPECT_EQ(RemoteAddressInput::parseCommand(text), std::nullopt) << text;

    const char* withForward = "ssh -L 8080:localhost:80 db";
    EXPECT_EQ(RemoteAddressInput::parse(withForward), RemoteAddressInput::parse(withForward));
}

TEST(RemoteAddressInput, SplitsWordsAsAShellDoes)
{
    using Words = std::vector<std::string>;
    const std::vector<std::pair<std::string, Words>> cases {
        { "", {} },
        { "  a  b\n c ", { "a", "b", "c" } },
        { "a\u00a0b", { "a", "b" } },
        { R"('a b' "c d")", { "a b", "c d" } },
        { R"('a\b')", { R"(a\b)" } },
        { R"("a\"b\\c")", { R"(a"b\c)" } },
        { R"(a\ b \'c)", { "a b", "'c" } },
        { R"(x'y'"z")", { "xyz" } },
        { R"('' "")", { "", "" } },
        { "'open quote", { "open quote" } },
        { R"(a\)", { "a" } },
        { R"(\)", { "" } },
    };
    for (const auto& [text, words] : cases)
        EXPECT_EQ(RemoteAddressInput::tokenize(text), words) << text;
}
