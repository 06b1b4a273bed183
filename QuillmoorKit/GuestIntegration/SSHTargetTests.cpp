/*
 * Checks how an SSHTarget is validated, turned into ssh arguments, shown as a command and offered
 * as a link, mostly with tables of cases that one loop per test walks through. SSHTarget::make
 * tidies the input; a target that isn't valid then gives no arguments, shell line or link, while
 * displayCommand still gives text for it. Quoting is proved by sending a line through a real
 * /bin/sh and comparing the words that come back. The last test connects with the installed ssh to
 * local SSHServer instances, and is skipped when either program is absent.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/SSHServer.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/GuestIntegration/GuestAddress.h"
#include "QuillmoorKit/GuestIntegration/SSHTarget.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace qm;

namespace {

// One predicate with the texts it must accept and those it must refuse. The loop checks each row
// from the same two statements, so `rule` is printed on failure to tell which predicate went
// wrong.
struct RuleCase {
    const char* rule;
    std::function<bool(std::string_view)> check;
    std::vector<std::string> accepted;
    std::vector<std::string> refused;
};

// Fills the fields as given, with no check of its own. That is what lets the "bad forward" case
// hold a local port of 0 and leave the refusal to SSHTarget.
SSHPortForward portForward(int64_t local, std::string host, int64_t remote, std::optional<std::string> bind = {})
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
    // Several limits are tested from both sides: a user of 32 letters passes and 33 fails, a safe
    // argument 256 and 257, a host label 63 and 64, an alias 255 and 256. Moving a limit means
    // changing both texts. The predicates also differ on purpose: "DOMAIN\admin" is a safe
    // argument and a user ssh takes, though it isn't among the plain login names, and "a;b" is
    // refused by isUserSSHTakes alone of the rules that list it.
    const std::vector<RuleCase> cases {
        { "isIPv4", GuestAddress::isIPv4, { "0.0.0.0", "192.168.64.5", "255.255.255.255" },
            { "1.2.3", "1.2.3.4.", "1..2.3", " 1.2.3.4", "00.1.2.3", "10.0.0.07", "256.1.1.1", "1234.1.1.1", "",
                "1.2.3.-4" } },
        { "isValidUser", SSHTarget::isValidUser, { "alice", "a.b_c-d", std::string(32, 'u'), "  alice\t" },
            { std::string(33, 'u'), "", "-x", ".x", "al ice", "a@b", "josé", "   " } },
        { "isSafeArgument", SSHTarget::isSafeArgument,
            { "DOMAIN\\admin", "first last", "José", " alice ", std::string(256, 'a') },
            { "-oProxyCommand=x", "a\tb", std::string(257, 'a'), "", "a\nb", "a\u200Bb", "a\xff" } },
        // As OpenSSH's own check of a user on its command line.
        { "isUserSSHTakes", SSHTarget::isUserSSHTakes,
            { "DOMAIN\\admin", "first last", "José", " alice ", "a$b", "a*b", "a!b#c~d%e?f[g]=h^i", "a\\b", "x-" },
            { "o'neil", "a\"b", "a`b", "a;b", "a&b", "a<b", "a>b", "a|b", "a(b", "a)b", "a{b", "a}b", "a -b", "a\t-b",
                "x -", "-x", "a\\" } },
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
    // Both ends of the port range: 1 and 65535 are the last values inside it, 0 and 65536 the
    // first outside.
    EXPECT_FALSE(SSHTarget::isValidPort(0));
    EXPECT_TRUE(SSHTarget::isValidPort(1));
    EXPECT_TRUE(SSHTarget::isValidPort(65535));
    EXPECT_FALSE(SSHTarget::isValidPort(65536));
}

// Each target is checked in three ways at once, so that validity, the argument vector and the
// displayed text can't drift apart when one of them changes.
TEST(SSHTarget, CommandsForTargets)
{
    struct Case {
        const char* what;
        SSHTarget target;
        // No value means the target must be refused. The loop also reads isValid's expected result
        // from this, so a case can't claim to be valid without arguments.
        std::optional<std::vector<std::string>> arguments; // with the remote word "uptime"
        // Filled in for refused targets too, since displayCommand doesn't depend on validity. It
        // leaves out the "--" and the remote word that the arguments carry.
        std::string shown;
    };
    SSHTarget keyed = SSHTarget::make("", "192.168.64.5", 2222, "~/.ssh/id_ed25519");
    // make takes user, host, port, key path, alias, forwards and jump host, in that order. This
    // target sets all but user and alias, so its case fixes the order of the options: -p, -i,
    // IdentitiesOnly, -J, then -L.
    SSHTarget forwarded = SSHTarget::make("", "db", 2200, "/k", {}, { portForward(8080, "localhost", 80) }, "bastion");
    // Port 22 is the default and gives no -p. A user who isn't a plain login name moves from
    // "user@host" to -l. An alias replaces all the rest, so even a bad host, port 0 or a refused
    // user behind it does no harm to validity. In the displayed text "~/" stays outside the
    // quotes, as in ~/'keys/my key', because a shell expands only an unquoted tilde. The empty key
    // path is built as an aggregate, since make would turn a blank one into no key at all.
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
        { "user that needs quoting", SSHTarget::make("o$neil x", "h"),
            std::vector<std::string> { "-l", "o$neil x", "--", "h", "uptime" }, "ssh -l 'o$neil x' h" },
        // ssh refuses these itself: "remote username contains invalid characters".
        { "quote inside a user", SSHTarget::make("o'neil x", "h"), std::nullopt, "ssh -l 'o'\\''neil x' h" },
        { "shell characters in a user", SSHTarget::make("a;b", "h"), std::nullopt, "ssh -l 'a;b' h" },
        { "refused user behind an alias", SSHTarget::make("a;b", "", 22, {}, "work-vm"),
            std::vector<std::string> { "--", "work-vm", "uptime" }, "ssh work-vm" },
        { "jump host and forward after port and key", forwarded,
            std::vector<std::string> { "-p", "2200", "-i", "/k", "-o", "IdentitiesOnly=yes", "-J", "bastion", "-L",
                "8080:localhost:80", "--", "db", "uptime" },
            "ssh -p 2200 -i /k -o IdentitiesOnly=yes -J bastion -L 8080:localhost:80 db" },
        { "alias stands for everything",
            SSHTarget::make("bob", "-bad", 0, "/k", "work-vm", { portForward(1, "h", 2) }, "bastion"),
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
        { "bad forward", SSHTarget::make("", "h", 22, {}, {}, { portForward(0, "h", 1) }), std::nullopt,
            "ssh -L 0:h:1 h" },
        { "empty key path", SSHTarget { "", "h", 22, "", {}, {}, {}, {} }, std::nullopt,
            "ssh -i '' -o IdentitiesOnly=yes h" },
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.target.commandArguments({}, { "uptime" }), test.arguments) << test.what;
        // Ties isValid to commandArguments: a target is valid exactly when it gives arguments.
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
    // Trimming covers the plain space, the tab and the no-break space. A key path or jump host
    // with nothing left after it becomes nullopt, not an empty string; an empty key path would
    // make the target invalid, as the table above shows.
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
    // An empty word holds no character that needs quotes, yet it must be written as '' or the
    // shell would drop it and shift the arguments after it. So needsQuoting alone can't decide how
    // a word is written.
    EXPECT_FALSE(SSHTarget::needsQuoting(""));
    EXPECT_EQ(SSHTarget::shellQuoted(""), "''");
    EXPECT_EQ(SSHTarget::shellQuoted("a/b._-@:=+,%9"), "a/b._-@:=+,%9");
    // None of these words holds a single quote, so wrapping them is the whole job. A quote inside
    // a word is written as '\'' instead, as the case "o'neil x" shows.
    for (std::string word : { "~", "a b", "*", "[", "é", "$HOME", "`x`", ";" })
        EXPECT_EQ(SSHTarget::shellQuoted(word), "'" + word + "'") << word;
    // With nothing behind "~/" the path is quoted whole, tilde included; the tilde is left bare
    // only when a path follows it.
    EXPECT_EQ(SSHTarget::quotedKeyPath("~/"), "'~/'");
    EXPECT_EQ(SSHTarget::quotedKeyPath("/a b"), "'/a b'");
}

namespace {
// The words a POSIX shell makes of a line, read back through a real /bin/sh.
std::vector<std::string> shellWords(const std::string& words)
{
    // printf uses its format again for each argument, so every word comes back with a NUL behind
    // it. A NUL can't occur inside an argument, which keeps words with spaces or line breaks
    // apart: a 'b c' returns as "a", NUL, "b c", NUL.
    std::string command = "printf '%s\\0' " + words;
    // popen runs its text through a shell of its own. The command is quoted once more for that
    // outer shell, so that the inner /bin/sh gets it unchanged and is the one that splits the
    // words.
    FILE* pipe = ::popen(("/bin/sh -c " + SSHTarget::shellQuoted(command)).c_str(), "r");
    std::string out;
    char chunk[512];
    // Appends by length, because the output holds NULs and a C string would end at the first.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, n);
    ::pclose(pipe);
    std::vector<std::string> list;
    // Each NUL closes one word. For "-v", NUL, "h", NUL the first is found at 2 and gives "-v",
    // the search goes on from 3, finds the next at 4 and gives "h". Two NULs in a row give an
    // empty word.
    for (size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
        list.push_back(out.substr(start, end - start));
    return list;
}
}

TEST(SSHTarget, ShellCommandReadsBackAsTheArguments)
{
    SSHTarget keyed = SSHTarget::make("", "192.168.64.5", 2222, "~/.ssh/id_ed25519");
    // Unlike displayCommand, this line keeps the "--" and names ssh by its full path.
    EXPECT_EQ(SSHTarget::make("", "192.168.64.5").shellCommand(), "exec /usr/bin/ssh -- 192.168.64.5");
    // The home folder may end in a slash: "/Users/me/" and "~/.ssh/id_ed25519" join without
    // doubling it.
    EXPECT_EQ(keyed.shellCommand("/Users/me/"),
        "exec /usr/bin/ssh -p 2222 -i /Users/me/.ssh/id_ed25519 -o IdentitiesOnly=yes -- 192.168.64.5");
    // Without a home folder the tilde is quoted, so the shell passes it on as it stands and ssh
    // receives the same word that commandArguments gives.
    EXPECT_EQ(
        keyed.shellCommand(), "exec /usr/bin/ssh -p 2222 -i '~/.ssh/id_ed25519' -o IdentitiesOnly=yes -- 192.168.64.5");
    EXPECT_EQ(SSHTarget::make("-x", "h").shellCommand(), std::nullopt);

    // Whatever a user or key path holds, the shell hands ssh exactly these words.
    for (const char* user : { "o$neil x", "DOMAIN\\admin", "a $HOME*[x]", "~q! #" }) {
        // The key path has both a space and single quotes, so each round tests quoting inside a
        // word as well as around it, whatever the user holds.
        SSHTarget target = SSHTarget::make(user, "h", 22, "/keys/my 'key'");
        auto line = target.shellCommand(std::nullopt, { "-v" });
        ASSERT_TRUE(line) << user;
        // The cut at 18 below relies on this start: "exec " is 5 characters, "/usr/bin/ssh" 12,
        // and the space after it 1.
        ASSERT_TRUE(line->starts_with("exec /usr/bin/ssh "));
        auto expected = *target.commandArguments({ "-v" }, {});
        // Only the part after the program name is read back, as commandArguments doesn't include
        // the program either.
        EXPECT_EQ(shellWords(line->substr(18)), expected) << user;
    }
}

TEST(SSHTarget, Links)
{
    struct Case {
        const char* what;
        SSHTarget target;
        std::optional<std::string> ssh;
        // Not simply the opposite of having an ssh link. The IPv6 address with a zone and the
        // invalid target have no link, yet don't ask for a command line; a key or an unusual user
        // does.
        bool needsCommandLine;
        std::optional<std::string> editor; // with the folder /home/alice
    };
    const std::string prefix = "vscode://vscode-remote/ssh-remote+";
    EXPECT_EQ(prefix.size(), 34u);
    // The ssh link names a port only when it isn't 22, and puts an IPv6 address in brackets. The
    // editor link uses the plain "user@host" while the port is 22 and the user is a plain login
    // name; another port, an unusual user or an IPv6 address without a zone switches it to the
    // long hexadecimal form. An alias stays plain in both links, whatever port and key are stored
    // with it.
    const std::vector<Case> cases {
        { "host alone", SSHTarget::make("", "192.168.64.5"), "ssh://192.168.64.5", false,
            prefix + "192.168.64.5/home/alice" },
        { "plain user", SSHTarget::make("alice", "192.168.64.5"), "ssh://alice@192.168.64.5", false,
            prefix + "alice@192.168.64.5/home/alice" },
        { "port", SSHTarget::make("alice", "db", 2222), "ssh://alice@db:2222", false,
            prefix
                + "7b22686f73744e616d65223a226462222c22706f7274223a323232322c2275736572223a22616c696365227d/home/"
                  "alice" },
        { "IPv6", SSHTarget::make("", "fe80::1"), "ssh://[fe80::1]", false,
            prefix + "7b22686f73744e616d65223a22666538303a3a31222c22706f7274223a32327d/home/alice" },
        { "IPv6 with a zone", SSHTarget::make("", "fe80::1%en0"), std::nullopt, false,
            prefix + "fe80::1%en0/home/alice" },
        { "key", SSHTarget::make("", "192.168.64.5", 2222, "~/.ssh/id_ed25519"), std::nullopt, true,
            prefix + "7b22686f73744e616d65223a223139322e3136382e36342e35222c22706f7274223a323232327d/home/alice" },
        { "unusual user", SSHTarget::make("DOMAIN\\admin", "h"), std::nullopt, true,
            prefix
                + "7b22686f73744e616d65223a2268222c22706f7274223a32322c2275736572223a22444f4d41494e5c5c61646d696e227d/"
                  "home/alice" },
        { "alias", SSHTarget::make("bob", "h", 2200, "/k", "work-vm"), "ssh://work-vm", false,
            prefix + "work-vm/home/alice" },
        { "invalid", SSHTarget::make("-x", "h"), std::nullopt, false, std::nullopt },
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.target.sshURL(), test.ssh) << test.what;
        EXPECT_EQ(test.target.needsCommandLine(), test.needsCommandLine) << test.what;
        EXPECT_EQ(test.target.editorRemoteURL("/home/alice"), test.editor) << test.what;
    }
    SSHTarget alice = SSHTarget::make("alice", "192.168.64.5");
    // A folder the link can't carry is left off, and the link still opens the host. That holds for
    // a doubled slash, a relative path, a space, a quote and no folder at all.
    for (std::optional<std::string> folder : std::initializer_list<std::optional<std::string>> {
             "/home/alice//x", "home/alice", "/home/al ice", "/home/al'ice", std::nullopt })
        EXPECT_EQ(alice.editorRemoteURL(folder), prefix + "alice@192.168.64.5") << folder.value_or("none");
    // Given a system instead of a path, the link uses the user's home folder there.
    EXPECT_EQ(alice.editorRemoteURL(GuestOS::macOS), prefix + "alice@192.168.64.5/Users/alice");
}

TEST(SSHTarget, HomeFoldersAndTildes)
{
    // root is the exception on Linux, where its home isn't below /home; on macOS it follows the
    // same pattern as other users.
    EXPECT_EQ(SSHTarget::make("root", "h").homeFolder(GuestOS::linux), "/root");
    EXPECT_EQ(SSHTarget::make("root", "h").homeFolder(GuestOS::macOS), "/Users/root");
    EXPECT_EQ(SSHTarget::make("alice", "h").homeFolder(GuestOS::other), "/home/alice");
    // With no user the last part of the path is simply empty.
    EXPECT_EQ(SSHTarget::make("", "h").homeFolder(GuestOS::windows), "/home/");
    // A home of "/" must not give "//x".
    EXPECT_EQ(SSHTarget::expandingTilde("~/x", "/"), "/x");
    EXPECT_EQ(SSHTarget::expandingTilde("~/x", "/Users/me"), "/Users/me/x");
    // Only a leading "~/" is expanded. A lone "~" and another person's "~bob" come back unchanged.
    EXPECT_EQ(SSHTarget::expandingTilde("~", "/Users/me"), "~");
    EXPECT_EQ(SSHTarget::expandingTilde("~bob/x", "/Users/me"), "~bob/x");
    EXPECT_EQ(SSHTarget::make("", "h").expandedIdentityFile("/x"), std::nullopt);
    EXPECT_EQ(SSHTarget::jsonString("a\tb\"c\\d\x7f\xc3\xa9\x01"), "\"a\\u0009b\\\"c\\\\d\x7f\xc3\xa9\\u0001\"");
}

namespace {

// The files below `folder`, as paths from it: what ssh made there.
std::vector<std::string> filesBelow(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (!entry.is_directory())
            found.push_back(std::filesystem::relative(entry.path(), folder).string());
    // Directory iteration has no fixed order, and callers compare the whole list.
    std::sort(found.begin(), found.end());
    return found;
}

}

TEST(SSHTarget, AVMsHostKeyIsKeptUnderItsAliasAfterThePersonsOwnOptions)
{
    SSHTarget vm = SSHTarget::make("anna", "127.0.0.1", 40222);
    // The host key isn't one of make's parameters here; it is set afterwards, and can be absent
    // because SSHHostKey::make refuses some names and paths.
    vm.hostKey = SSHHostKey::make("e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "/data/Quillmoor/KnownHosts");
    ASSERT_TRUE(vm.hostKey);
    // The person's options first: ssh takes the first value it is given.
    EXPECT_EQ(vm.commandArguments({ "-o", "StrictHostKeyChecking=no" }, { "hostname" }),
        (std::vector<std::string> { "-p", "40222", "-o", "StrictHostKeyChecking=no", "-o",
            "HostKeyAlias=e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "-o", "UserKnownHostsFile=/data/Quillmoor/KnownHosts",
            "-o", "StrictHostKeyChecking=accept-new", "--", "anna@127.0.0.1", "hostname" }));
    // The displayed command has only the target's own options, so the person's
    // StrictHostKeyChecking from above isn't in it.
    EXPECT_EQ(vm.displayCommand(),
        "ssh -p 40222 -o HostKeyAlias=e621e1f8-c36c-495a-93fc-0c247a3e6e5f -o "
        "UserKnownHostsFile=/data/Quillmoor/KnownHosts -o StrictHostKeyChecking=accept-new anna@127.0.0.1");
    // No link can carry the options.
    EXPECT_EQ(vm.sshURL(), std::nullopt);
    EXPECT_TRUE(vm.needsCommandLine());

    // A file ssh couldn't be told exactly, or a name that isn't one, gives no entry.
    for (const auto& [alias, file] : std::vector<std::pair<std::string, std::string>> {
             { "e621", "relative/KnownHosts" }, { "e621", "/d/${HOME}/KnownHosts" }, { "e621", "/d/a\nb" },
             { "-oProxyCommand=x", "/d/KnownHosts" }, { "", "/d/KnownHosts" } })
        EXPECT_EQ(SSHHostKey::make(alias, file), std::nullopt) << alias << " " << file;
    // The fields can be changed after SSHHostKey::make has checked them, so isValid has to check
    // them again.
    SSHTarget forged = vm;
    forged.hostKey->alias = "a b";
    EXPECT_FALSE(forged.isValid());
}

// Whatever the data folder's path holds, ssh learns a VM's host key into the one file Quillmoor
// names, under the VM's alias, and checks it there at every later connection: by the argument
// vector, the terminal's command line and the copied command alike, each run as a person or a
// script runs it, against a real sshd on loopback. A key changed behind Quillmoor's back is
// refused, on whatever port; the person's own known-hosts file still wins.
TEST(SSHTarget, AVMsHostKeyIsLearntAndCheckedInTheFileQuillmoorNames)
{
    auto ssh = findProgram("ssh");
    if (!ssh || !SSHServer::installed())
        GTEST_SKIP() << "ssh or sshd is not installed";
    // Two servers that must hold different host keys. Both are reached under one alias, which
    // makes the second look like the same VM with its key changed.
    SSHServer server({ .logins = true }), changed({ .logins = true });
    ASSERT_TRUE(server.ready() && changed.ready());
    TemporaryFolder root;
    const std::string alias = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    // The test's own options, none about host keys: its key, none of the account's ssh settings,
    // and a session of the server's SFTP subsystem, which its remote word "sftp" names.
    const std::vector<std::string> own { "-F", "/dev/null", "-i", server.clientKey().string(), "-o",
        "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-s" };
    // Each word is quoted and has a space before it, so the whole can be put straight behind
    // "ssh".
    std::string ownWords;
    for (const auto& word : own)
        ownWords += " " + SSHTarget::shellQuoted(word);
    using Connect = std::function<ProgramOutput(const SSHTarget&)>;
    // The three ways a connection is started. Each takes only the target, so the steps below run
    // alike for all of them.
    const std::vector<std::pair<std::string, Connect>> forms {
        { "the argument vector",
            [&](const SSHTarget& target) {
                auto words = *target.commandArguments(own, { "sftp" });
                // commandArguments leaves out the program, which has to come first in the vector.
                words.insert(words.begin(), ssh->string());
                return runProgramWithInput(words);
            } },
        // As the terminal's script runs it, the remote word after it.
        { "the terminal's command line",
            [&](const SSHTarget& target) {
                return runProgramWithInput({ "/bin/sh", "-c", *target.shellCommand(std::nullopt, own) + " sftp" });
            } },
        // Pasted, the test's own options where the person's would go, the remote word after it.
        { "the copied command",
            [&](const SSHTarget& target) {
                auto copied = target.displayCommand();
                EXPECT_TRUE(copied.starts_with("ssh "));
                // substr(3) drops "ssh" but keeps the space after it, so the test's options slip
                // in between: "ssh -p 1 h" becomes "ssh", the options, " -p 1 h".
                return runProgramWithInput({ "/bin/sh", "-c", "ssh" + ownWords + copied.substr(3) + " sftp" });
            } },
    };
    int run = 0;
    // Names with characters that a shell or ssh itself treats specially. Quoting for the shell
    // isn't enough: ssh expands tokens such as %d in this option's value and splits it at spaces,
    // so the path needs care at both levels.
    for (const char* folder : { "plain", "o'neil/My Data", "100%d/a\"b\\c", "#x $HOME" }) {
        for (const auto& [form, connect] : forms) {
            SCOPED_TRACE(form + " for the folder " + folder);
            // A new home for each of the twelve runs. With a shared one, the key would already be
            // known and the first connection would add nothing.
            auto home = root.path() / std::to_string(++run);
            auto file = home / folder / "Quillmoor" / "KnownHosts";
            // Only the port differs between the two servers. User, alias and file stay the same,
            // so ssh looks up the same entry for both.
            auto toVM = [&](const SSHServer& at) {
                SSHTarget target = SSHTarget::make(server.user(), "127.0.0.1", at.port());
                target.hostKey = SSHHostKey::make(alias, file);
                return target;
            };
            ASSERT_TRUE(toVM(server).hostKey);
            toVM(server).hostKey->makeFolder();
            const std::vector<std::string> named {
                (std::filesystem::path(folder) / "Quillmoor" / "KnownHosts").string()
            };

            auto first = connect(toVM(server));
            EXPECT_EQ(first.status, 0) << first.output;
            EXPECT_NE(first.output.find("Permanently added"), std::string::npos) << first.output;
            // Stops here on a mismatch, as the steps after it read this file.
            ASSERT_EQ(filesBelow(home), named) << "ssh wrote another file than the one named";
            const auto learnt = FileIO::read(file);
            // The entry begins with the bare alias. Without HostKeyAlias ssh would write the
            // address with its port, and the entry would be lost as soon as the VM got another
            // port.
            EXPECT_EQ(learnt, alias + " " + server.hostKey() + "\n");

            // The same path must now serve for reading. If ssh had understood it differently than
            // when writing, the key would be unknown again and be added a second time.
            auto again = connect(toVM(server));
            EXPECT_EQ(again.status, 0) << again.output;
            EXPECT_EQ(again.output.find("Permanently added"), std::string::npos) << "read back: " << again.output;

            // accept-new takes unknown keys but not changed ones. 255 is ssh's own failure status,
            // and the host key is checked before any login, so the user and client key don't
            // matter here.
            auto refused = connect(toVM(changed));
            EXPECT_EQ(refused.status, 255) << refused.output;
            EXPECT_NE(refused.output.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos)
                << refused.output;
            EXPECT_EQ(filesBelow(home), named);
            // A refused key must not replace or join the one already learnt.
            EXPECT_EQ(FileIO::read(file), learnt);
        }
    }

    // The person's own UserKnownHostsFile comes before the target's, and ssh keeps the first
    // value, so the key must land in "mine" and Quillmoor's file must not appear.
    auto home = root.path() / "theirs";
    SSHTarget vm = SSHTarget::make(server.user(), "127.0.0.1", server.port());
    vm.hostKey = SSHHostKey::make(alias, home / "Quillmoor" / "KnownHosts");
    ASSERT_TRUE(vm.hostKey);
    vm.hostKey->makeFolder();
    auto words = own;
    words.insert(words.end(), { "-o", "UserKnownHostsFile=" + (home / "mine").string() });
    words = *vm.commandArguments(words, { "sftp" });
    words.insert(words.begin(), ssh->string());
    auto theirs = runProgramWithInput(words);
    EXPECT_EQ(theirs.status, 0) << theirs.output;
    EXPECT_EQ(filesBelow(home), std::vector<std::string> { "mine" });
}
