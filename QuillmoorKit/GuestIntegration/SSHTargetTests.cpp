#include "QuillmoorKit/GuestIntegration/GuestAddress.h"
#include "QuillmoorKit/GuestIntegration/SSHTarget.h"

#include <functional>
#include <gtest/gtest.h>

using namespace qm;

namespace {

struct RuleCase {
    const char* rule;
    std::function<bool(std::string_view)> check;
    std::vector<std::string> accepted;
    std::vector<std::string> refused;
};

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

TEST(SSHTarget, RulesKeepOptionsAndBadAddressesOut)
{
    const std::vector<RuleCase> cases {
        { "isIPv4", GuestAddress::isIPv4, { "0.0.0.0", "192.168.64.5", "255.255.255.255" },
            { "1.2.3", "1.2.3.4.", "1..2.3", " 1.2.3.4", "00.1.2.3", "10.0.0.07", "256.1.1.1", "1234.1.1.1", "",
                "1.2.3.-4" } },
        { "isValidUser", SSHTarget::isValidUser, { "alice", "a.b_c-d", std::string(32, 'u'), "  alice\t" },
            { std::string(33, 'u'), "", "-x", ".x", "al ice", "a@b", "josé", "   " } },
        { "isSafeArgument", SSHTarget::isSafeArgument,
            { "DOMAIN\\admin", "first last", "José", " alice ", std::string(256, 'a') },
            { "-oProxyCommand=x", "a\tb", std::string(257, 'a'), "", "a\nb", "a\u200Bb", "a\xff" } },
        { "isValidIPv6", SSHTarget::isValidIPv6,
            { "::", "::1", "fe80::1", "2001:db8::8a2e:370:7334", "1:2:3:4:5:6:7:8",
                "1:2:3:4:5:6:7::", "::ffff:192.0.2.1" },
            { "1:2:3:4:5:6:7:8:9", "1::2::3", "1:::2", ":1:2:3:4:5:6:7:8", "12345::1", "::ffff:192.0.2.256", "1.2.3.4",
                "fe80::1%en0", ":", "g::1" } },
        { "isValidScopedIPv6", SSHTarget::isValidScopedIPv6, { "fe80::1%en0", "fe80::1" },
            { "fe80::1%", "fe80::1%en-0", "fe80::1%" + std::string(17, 'a') } },
        { "isValidHostName", SSHTarget::isValidHostName,
            { "example.com", "example.com.", "my_host", "a-b.c", std::string(63, 'a') },
            { ".", "a..b", "-a.com", "a-.com", std::string(64, 'a'), "123", "10.0.0.256", "", "a b" } },
        { "isValidHost", SSHTarget::isValidHost, { "192.168.64.5", "fe80::1%en0", "build-box" },
            { "[::1]", "192.168.064.5", "", "-oProxyCommand=x", "host name" } },
        { "isValidAlias", SSHTarget::isValidAlias, { "work-vm", "vm.01", std::string(255, 'a') },
            { ".hidden", "-x", "my vm", std::string(256, 'a'), "" } },
        { "isValidJumpHost", SSHTarget::isValidJumpHost, { "ops@bastion", "bastion:2222", "a,b", "a..b" },
            { "a,,b", "o ps@bastion", "host:0", "host:70000", "", "-oProxyCommand=x", "ops@-x",
                std::string(1025, 'a') } },
        { "isValidIdentityPath", SSHTarget::isValidIdentityPath, { "/Users/a/.ssh/id_ed25519", "~/.ssh/key" },
            { ".ssh/key", "~user/key", "", "/" + std::string(1024, 'k'), "-i/key", "/key\n" } },
    };
    for (const RuleCase& rule : cases) {
        for (const std::string& text : rule.accepted)
            EXPECT_TRUE(rule.check(text)) << rule.rule << " refused " << text;
        for (const std::string& text : rule.refused)
            EXPECT_FALSE(rule.check(text)) << rule.rule << " accepted " << text;
    }
    EXPECT_FALSE(SSHTarget::isValidPort(0));
    EXPECT_TRUE(SSHTarget::isValidPort(1));
    EXPECT_TRUE(SSHTarget::isValidPort(65535));
    EXPECT_FALSE(SSHTarget::isValidPort(65536));
}

TEST(SSHTarget, CommandsForTargets)
{
    struct Case {
        const char* what;
        SSHTarget target;
        std::optional<std::vector<std::string>> arguments; // with the remote word "uptime"
        std::string shown;
    };
    SSHTarget keyed = SSHTarget::make("", "192.168.64.5", 2222, "~/.ssh/id_ed25519");
    SSHTarget forwarded = SSHTarget::make("", "db", 2200, "/k", {}, { forward(8080, "localhost", 80) }, "bastion");
    const std::vector<Case> cases {
        { "host alone", SSHTarget::make("", "192.168.64.5"),
            std::vector<std::string> { "--", "192.168.64.5", "uptime" }, "ssh 192.168.64.5" },
        { "plain user", SSHTarget::make("alice", "192.168.64.5"),
            std::vector<std::string> { "--", "alice@192.168.64.5", "uptime" }, "ssh alice@192.168.64.5" },
        { "port and key", keyed,
            std::vector<std::string> {
                "-p", "2222", "-i", "~/.ssh/id_ed25519", "-o", "IdentitiesOnly=yes", "--", "192.168.64.5", "uptime" },
            "ssh -p 2222 -i ~/.ssh/id_ed25519 -o IdentitiesOnly=yes 192.168.64.5" },
        { "key path with a space", SSHTarget::make("", "h", 22, "~/keys/my key"),
            std::vector<std::string> { "-i", "~/keys/my key", "-o", "IdentitiesOnly=yes", "--", "h", "uptime" },
            "ssh -i ~/'keys/my key' -o IdentitiesOnly=yes h" },
        { "user that isn't a login name", SSHTarget::make("DOMAIN\\admin", "192.168.64.5"),
            std::vector<std::string> { "-l", "DOMAIN\\admin", "--", "192.168.64.5", "uptime" },
            "ssh -l 'DOMAIN\\admin' 192.168.64.5" },
        { "quote inside a user", SSHTarget::make("o'neil x", "h"),
            std::vector<std::string> { "-l", "o'neil x", "--", "h", "uptime" }, "ssh -l 'o'\\''neil x' h" },
        { "jump host and forward after port and key", forwarded,
            std::vector<std::string> { "-p", "2200", "-i", "/k", "-o", "IdentitiesOnly=yes", "-J", "bastion", "-L",
                "8080:localhost:80", "--", "db", "uptime" },
            "ssh -p 2200 -i /k -o IdentitiesOnly=yes -J bastion -L 8080:localhost:80 db" },
        { "alias stands for everything",
            SSHTarget::make("bob", "-bad", 0, "/k", "work-vm", { forward(1, "h", 2) }, "bastion"),
            std::vector<std::string> { "--", "work-vm", "uptime" }, "ssh work-vm" },
        // Nothing that starts with "-" reaches ssh from a stored target.
        { "option as user", SSHTarget::make("-oProxyCommand=x", "h"), std::nullopt, "ssh -l -oProxyCommand=x h" },
        { "option as host", SSHTarget::make("", "-oProxyCommand=x"), std::nullopt, "ssh -oProxyCommand=x" },
        { "option as alias", SSHTarget::make("", "h", 22, {}, "-oProxyCommand=x"), std::nullopt,
            "ssh -oProxyCommand=x" },
        { "option as jump host", SSHTarget::make("", "h", 22, {}, {}, {}, "-oProxyCommand=x"), std::nullopt,
            "ssh -J -oProxyCommand=x h" },
        { "option as key path", SSHTarget::make("", "h", 22, "-oProxyCommand=x"), std::nullopt,
            "ssh -i -oProxyCommand=x -o IdentitiesOnly=yes h" },
        { "alias starting with a dot", SSHTarget::make("", "good", 22, {}, ".work"), std::nullopt, "ssh .work" },
        { "port out of range", SSHTarget::make("", "h", 70000), std::nullopt, "ssh -p 70000 h" },
        { "bad forward", SSHTarget::make("", "h", 22, {}, {}, { forward(0, "h", 1) }), std::nullopt, "ssh -L 0:h:1 h" },
        { "empty key path", SSHTarget { "", "h", 22, "", {}, {}, {} }, std::nullopt,
            "ssh -i '' -o IdentitiesOnly=yes h" },
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.target.commandArguments({}, { "uptime" }), test.arguments) << test.what;
        EXPECT_EQ(test.target.isValid(), test.arguments.has_value()) << test.what;
        EXPECT_EQ(test.target.displayCommand(), test.shown) << test.what;
    }
    // Extra options go after the target's own, before "--".
    EXPECT_EQ(keyed.commandArguments({ "-v" }, {}),
        (std::vector<std::string> {
            "-p", "2222", "-i", "~/.ssh/id_ed25519", "-o", "IdentitiesOnly=yes", "-v", "--", "192.168.64.5" }));
}

TEST(SSHTarget, MakingTrimsSpacesAndTabsOnly)
{
    SSHTarget target = SSHTarget::make(" alice\t", "\u00A0db ", 22, "   ", " prod ", {}, "\t");
    EXPECT_EQ(target.user, "alice");
    EXPECT_EQ(target.host, "db");
    EXPECT_EQ(target.identityFile, std::nullopt);
    EXPECT_EQ(target.alias, "prod");
    EXPECT_EQ(target.jumpHost, std::nullopt);
    EXPECT_TRUE(target.isValid());
    // A line break is no space: it stays, and the host is then refused.
    EXPECT_FALSE(SSHTarget::make("", "db\n").isValid());
}

TEST(SSHTarget, ShellQuoting)
{
    EXPECT_FALSE(SSHTarget::needsQuoting(""));
    EXPECT_EQ(SSHTarget::shellQuoted(""), "''");
    EXPECT_EQ(SSHTarget::shellQuoted("a/b._-@:=+,%9"), "a/b._-@:=+,%9");
    for (std::string word : { "~", "a b", "*", "[", "é", "$HOME", "`x`", ";" })
        EXPECT_EQ(SSHTarget::shellQuoted(word), "'" + word + "'") << word;
    EXPECT_EQ(SSHTarget::quotedKeyPath("~/"), "'~/'");
    EXPECT_EQ(SSHTarget::quotedKeyPath("/a b"), "'/a b'");
}
