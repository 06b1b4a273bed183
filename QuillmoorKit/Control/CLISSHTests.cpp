/*
 * Checks how the command-line tool turns a typed target into a VM or a remote machine, and how the
 * words handed to ssh are built for both kinds. The resolution test feeds one list of VMs and one
 * of machines through a table of targets. The two argument tests compare whole word lists, so the
 * order of options, the “--”, the destination and the remote command is pinned. An empty optional
 * stands for input that must be refused.
 */
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Control/CLISSH.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace qm;

namespace {

using Words = std::vector<std::string>;

// Alias and user default to absent and empty. Port and jump host aren't parameters, so a test that
// needs them sets them on the returned machine.
RemoteMachine remote(std::string name, std::string host, std::optional<std::string> alias = {}, std::string user = "")
{
    RemoteMachine machine;
    machine.name = std::move(name);
    machine.host = std::move(host);
    machine.sshAlias = std::move(alias);
    machine.user = std::move(user);
    return machine;
}

}

TEST(CLISSH, ResolvesVMsAndRemoteMachinesByOneRule)
{
    VMReference webVM { UUID::random(), "web", "web" }, devVM { UUID::random(), "Dev", "Dev Box" };
    RemoteMachine webRemote = remote("web", "web.example.com"), api = remote("Production API", "api", "prod"),
                  db = remote("db", "db.internal");
    std::vector<VMReference> vms { webVM, devVM };
    std::vector<RemoteMachine> remotes { webRemote, api, db };

    using R = CLISSH::Resolution;
    struct Case {
        std::string target;
        R expected;
    };
    // Same names: typing more never decides, the identifiers do.
    auto [first, second] = std::minmax(webVM.id, webRemote.id);
    // The identifiers are random and the ambiguity message names the smaller one first, so the
    // expected text is built from the sorted pair. The other rows cover an alias (“prod”), the
    // start of a name (“Production”, “de”), and letter case and outer spaces being ignored (“
    // DB\n”). A blank target matches nothing, though an empty prefix would fit every name, and the
    // message quotes it as typed.
    const std::vector<Case> cases {
        { "web",
            R { R::Failure { "“web” matches web (" + first.text() + "), web (" + second.text()
                + "). They have the same name, so use the identifier of the one you mean." } } },
        { webRemote.id.text(), R { R::Remote { webRemote } } },
        { "prod", R { R::Remote { api } } },
        { "Production", R { R::Remote { api } } },
        { " DB\n", R { R::Remote { db } } },
        { Text::lowercased(db.id.text()), R { R::Remote { db } } },
        { "dev box", R { R::VM { devVM.id.text() } } },
        { "de", R { R::VM { devVM.id.text() } } },
        { webVM.id.text(), R { R::VM { webVM.id.text() } } },
        { "zzz", R { R::Failure { "Nothing is called “zzz”. Run “quillmoor list” to see VMs and remote machines." } } },
        { "  ", R { R::Failure { "Nothing is called “  ”. Run “quillmoor list” to see VMs and remote machines." } } },
    };
    for (const Case& test : cases)
        EXPECT_EQ(CLISSH::resolve(test.target, vms, remotes), test.expected) << test.target;

    // An alias is found in any letter case, but a mere beginning such as “Produc” isn't enough
    // here, while resolve takes “Production” for the same machine.
    EXPECT_EQ(CLISSH::findRemote("PROD", remotes), api);
    EXPECT_EQ(CLISSH::findRemote("Produc", remotes), std::nullopt);
}

TEST(CLISSH, ArgumentsForAVM)
{
    struct Case {
        std::string address;
        std::optional<std::string> user;
        Words extra;
        std::optional<Words> expected;
        // A forwarded port, as for a VM behind user-mode NAT.
        std::optional<int64_t> port = std::nullopt;
    };
    // Port 22 adds no “-p”, and 0 and 70000 are refused as out of range. Leading options in the
    // extra words go before “--” together with their value, and the rest follows the host as the
    // remote command: “-p 2222 uptime” is split after 2222. A “--” among the extra words ends the
    // options, so “-x” lands in the command. An absent user leaves the bare address, but an empty
    // one is refused.
    const std::vector<Case> cases {
        { " 192.168.64.5\n", {}, {}, Words { "--", "192.168.64.5" } },
        { "127.0.0.1", "anna", {}, Words { "-p", "40222", "--", "anna@127.0.0.1" }, 40222 },
        { "127.0.0.1", {}, { "uptime" }, Words { "-p", "40222", "--", "127.0.0.1", "uptime" }, 40222 },
        { "127.0.0.1", {}, {}, Words { "--", "127.0.0.1" }, 22 },
        { "127.0.0.1", {}, {}, std::nullopt, 0 },
        { "127.0.0.1", {}, {}, std::nullopt, 70000 },
        { "192.168.64.5", "admin", {}, Words { "--", "admin@192.168.64.5" } },
        { "192.168.64.5", " admin\t", {}, Words { "--", "admin@192.168.64.5" } },
        { "192.168.64.5", {}, { "-p", "2222", "uptime" }, Words { "-p", "2222", "--", "192.168.64.5", "uptime" } },
        { "192.168.64.5", {}, { "--", "-x" }, Words { "--", "192.168.64.5", "-x" } },
        { "10.0.0.07", {}, {}, std::nullopt },
        { "256.1.1.1", {}, {}, std::nullopt },
        { "10.0.0", {}, {}, std::nullopt },
        { "fe80::1", {}, {}, std::nullopt },
        { "-oProxyCommand=x", {}, {}, std::nullopt },
        { "", {}, {}, std::nullopt },
        { "192.168.64.5", "-bad", {}, std::nullopt },
        { "192.168.64.5", "DOMAIN\\admin", {}, std::nullopt },
        { "192.168.64.5", "", {}, std::nullopt },
    };
    for (const Case& test : cases)
        EXPECT_EQ(CLISSH::vmArguments(test.address, test.user, test.extra, test.port), test.expected)
            << test.address << " " << test.user.value_or("(no user)");
}

TEST(CLISSH, ArgumentsForARemoteMachine)
{
    // With an alias, ssh gets only the alias: neither the host “ignored” nor the user “ops” may
    // show up in the expected words.
    RemoteMachine aliased = remote("Production API", "ignored", "prod", "ops");
    RemoteMachine plain = remote("db", " db.internal ", {}, " ops ");
    plain.port = 2222;
    // Text that starts with a dash would be read by ssh as an option, so these three machines
    // carry one as host, user and jump host in turn.
    RemoteMachine hostile = remote("evil", "-oProxyCommand=touch /tmp/x");
    RemoteMachine hostileUser = remote("evil", "h", {}, "-oProxyCommand=x");
    RemoteMachine hostileJump = remote("evil", "h");
    hostileJump.jumpHost = "-oProxyCommand=x";

    struct Case {
        const char* what;
        RemoteMachine machine;
        std::optional<std::string> user;
        Words extra;
        std::optional<Words> expected;
    };
    // A user given for an aliased machine travels as “-l”, for a plain one as “user@host”,
    // replacing the stored “ops”. The machine's own “-p 2222” stays in front of options typed by
    // the user, even when these name a port too.
    const std::vector<Case> cases {
        { "alias", aliased, {}, { "uptime" }, Words { "--", "prod", "uptime" } },
        { "alias with a user", aliased, "deploy", { "-v", "uptime" },
            Words { "-l", "deploy", "-v", "--", "prod", "uptime" } },
        { "own user", plain, {}, {}, Words { "-p", "2222", "--", "ops@db.internal" } },
        { "user replaced", plain, "root", { "-p", "22" },
            Words { "-p", "2222", "-p", "22", "--", "root@db.internal" } },
        { "bad user", plain, "-bad", {}, std::nullopt },
        { "option as host", hostile, {}, {}, std::nullopt },
        { "option as user", hostileUser, {}, {}, std::nullopt },
        { "option as jump host", hostileJump, {}, {}, std::nullopt },
        // A good user doesn't mend a bad target.
        { "option as host, user given", hostile, "root", {}, std::nullopt },
    };
    for (const Case& test : cases)
        EXPECT_EQ(CLISSH::remoteArguments(test.machine, test.user, test.extra), test.expected) << test.what;
}
