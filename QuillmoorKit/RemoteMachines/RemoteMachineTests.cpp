#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <functional>
#include <gtest/gtest.h>
#include <tuple>

using namespace qm;

namespace {
const std::string idText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

Json machine(Json extra)
{
    Json object { { "id", idText }, { "name", "db" }, { "host", "db.example.com" } };
    object.update(extra);
    return object;
}
}

TEST(RemoteMachine, DecodesWithDefaults)
{
    RemoteMachine bare = RemoteMachine::fromJson(machine(Json::object()));
    EXPECT_EQ(bare.id.text(), idText);
    EXPECT_EQ(bare.user, "");
    EXPECT_EQ(bare.port, 22);
    EXPECT_EQ(bare.provider, RemoteProvider::other);
    EXPECT_EQ(bare.os, RemoteOS::linux);
    EXPECT_EQ(bare.rdpPort, 3389);
    EXPECT_EQ(bare.vncPort, std::nullopt);
    EXPECT_TRUE(bare.portForwards.empty() && bare.tags.empty() && bare.notes.empty());
    EXPECT_EQ(bare.createdAt, Date {});
    EXPECT_FALSE(bare.viaProxy || bare.osChosen);
    EXPECT_EQ(RemoteMachine::fromJson(machine({ { "user", nullptr }, { "port", nullptr } })), bare);

    RemoteMachine full = RemoteMachine::fromJson(
        machine({ { "user", "ops" }, { "port", 99999 }, { "identityFile", "~/.ssh/id" }, { "sshAlias", "prod" },
            { "viaProxy", true }, { "provider", "hetzner" }, { "os", "macOS" }, { "osChosen", true }, { "rdpPort", 0 },
            { "vncPort", 5901 }, { "portForwards", Json::array({ { { "localPort", 1 }, { "remotePort", 2 } } }) },
            { "jumpHost", "b" }, { "notes", "n" }, { "tags", { "a", "b" } }, { "createdAt", "2025-01-31T09:15:00Z" },
            { "lastConnectedAt", "2025-02-01T00:00:00Z" }, { "unknown", { 1, 2 } } }));
    EXPECT_EQ(full.port, 99999);
    EXPECT_EQ(full.sshAlias, "prod");
    EXPECT_EQ(full.provider, RemoteProvider::hetzner);
    EXPECT_EQ(full.os, RemoteOS::macOS);
    EXPECT_EQ(full.vncPort, 5901);
    ASSERT_EQ(full.portForwards.size(), 1u);
    EXPECT_EQ(full.portForwards[0].remoteHost, "localhost");
    EXPECT_EQ(full.tags, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(ISO8601::format(full.createdAt), "2025-01-31T09:15:00Z");
    EXPECT_EQ(full.lastConnectedAt.has_value(), true);

    // Unknown words are kept as "other"; note that a missing system is Linux.
    RemoteMachine unknown = RemoteMachine::fromJson(machine({ { "os", "beos" }, { "provider", "ovh" } }));
    EXPECT_EQ(unknown.os, RemoteOS::other);
    EXPECT_EQ(unknown.provider, RemoteProvider::other);
}

TEST(RemoteMachine, RefusesValuesOfTheWrongKind)
{
    const std::vector<Json> bad {
        Json::array(),
        Json::object({ { "name", "x" }, { "host", "h" } }),
        machine({ { "id", "not-a-uuid" } }),
        machine({ { "id", nullptr } }),
        machine({ { "name", 5 } }),
        machine({ { "host", nullptr } }),
        machine({ { "port", "22" } }),
        machine({ { "port", 1.5 } }),
        machine({ { "os", 1 } }),
        machine({ { "provider", true } }),
        machine({ { "viaProxy", "yes" } }),
        machine({ { "tags", { "a", 1 } } }),
        machine({ { "tags", "a" } }),
        machine({ { "portForwards", { { { "localPort", 1 } } } } }),
        machine({ { "portForwards", Json::object() } }),
        machine({ { "createdAt", 1700000000 } }),
        machine({ { "createdAt", "31.01.2025" } }),
        machine({ { "lastConnectedAt", 0 } }),
        machine({ { "vncPort", "5900" } }),
        machine({ { "identityFile", 1 } }),
    };
    for (const Json& object : bad)
        EXPECT_THROW(RemoteMachine::fromJson(object), DecodingError) << object.dump();
}

TEST(RemoteMachine, TargetTrimsSpacesAndTabs)
{
    RemoteMachine machine;
    machine.host = " db.example.com\t";
    machine.user = " ops ";
    machine.port = 2222;
    machine.identityFile = "  ";
    machine.sshAlias = "";
    machine.jumpHost = " bastion ";
    SSHTarget target = machine.sshTarget();
    EXPECT_EQ(target, SSHTarget::make("ops", "db.example.com", 2222, {}, {}, {}, "bastion"));
    EXPECT_EQ(target.displayCommand(), "ssh -p 2222 -J bastion ops@db.example.com");
}

TEST(RemoteMachine, EncodesWhatItDecodes)
{
    RemoteMachine bare = RemoteMachine::fromJson(machine(Json::object()));
    Json written = bare.toJson();
    // Absent values leave their keys out; empty lists are still written.
    for (const char* key : { "identityFile", "sshAlias", "vncPort", "jumpHost", "lastConnectedAt" })
        EXPECT_FALSE(written.contains(key)) << key;
    EXPECT_EQ(written["portForwards"], Json::array());
    EXPECT_EQ(written["tags"], Json::array());
    EXPECT_EQ(written["createdAt"], "1970-01-01T00:00:00Z");
    EXPECT_EQ(written["id"], idText);
    EXPECT_EQ(RemoteMachine::fromJson(written), bare);

    RemoteMachine full = bare;
    full.user = "ops";
    full.identityFile = "~/.ssh/id";
    full.sshAlias = "prod";
    full.viaProxy = full.osChosen = true;
    full.provider = RemoteProvider::googleCloud;
    full.os = RemoteOS::macOS;
    full.rdpPort = 0;
    full.vncPort = 5901;
    full.portForwards = { *SSHPortForward::parse("127.0.0.1:8080:db:5432") };
    full.jumpHost = "jump";
    full.notes = "n\n";
    full.tags = { "a" };
    full.createdAt = *ISO8601::parse("2025-01-31T09:15:00Z");
    full.lastConnectedAt = full.createdAt;
    written = full.toJson();
    EXPECT_EQ(written["provider"], "googleCloud");
    EXPECT_EQ(written["os"], "macOS");
    EXPECT_EQ(written["portForwards"][0]["bindAddress"], "127.0.0.1");
    EXPECT_EQ(written["lastConnectedAt"], "2025-01-31T09:15:00Z");
    EXPECT_EQ(RemoteMachine::fromJson(written), full);
}

TEST(RemoteMachine, DerivesWhatTheShelfShows)
{
    struct Case {
        std::string user, host;
        int64_t port;
        std::optional<std::string> alias;
        std::string address;
    };
    const std::vector<Case> addresses {
        { "ops", "fd00::5", 2222, {}, "ops@[fd00::5]:2222" },
        { "ops", "fd00::5", 22, {}, "ops@fd00::5" },
        { "", "10.0.0.7", 22, {}, "10.0.0.7" },
        { "", "db", 0, {}, "db:0" },
        { "ops", "db", 2222, "prod", "prod" },
    };
    for (const Case& test : addresses) {
        RemoteMachine value;
        value.user = test.user;
        value.host = test.host;
        value.port = test.port;
        value.sshAlias = test.alias;
        EXPECT_EQ(value.addressText(), test.address) << test.address;
    }

    RemoteMachine value;
    value.os = RemoteOS::macOS;
    EXPECT_EQ(value.screenSharingPort(), 5900);
    value.os = RemoteOS::linux;
    EXPECT_EQ(value.screenSharingPort(), std::nullopt);
    value.vncPort = 5901;
    EXPECT_EQ(value.screenSharingPort(), 5901);
    value.os = RemoteOS::windows;
    EXPECT_EQ(value.screenSharingPort(), std::nullopt);

    const std::vector<std::tuple<RemoteOS, std::string, std::optional<std::string>>> homes {
        { RemoteOS::linux, "root", "/root" },
        { RemoteOS::linux, "ann", "/home/ann" },
        { RemoteOS::macOS, "ann", "/Users/ann" },
        { RemoteOS::macOS, "-ann", std::nullopt },
        { RemoteOS::linux, "", std::nullopt },
        { RemoteOS::windows, "ann", std::nullopt },
    };
    for (const auto& [os, user, home] : homes) {
        value.os = os;
        value.user = user;
        EXPECT_EQ(value.homeFolder(), home) << user;
    }

    RemoteMachine proxied;
    proxied.host = "db.example.com";
    proxied.port = 2222;
    EXPECT_EQ(proxied.directEndpoint(), std::pair(std::string("db.example.com"), int64_t(2222)));
    EXPECT_EQ(proxied.checkedHost(), "db.example.com");
    proxied.jumpHost = "jump";
    proxied.sshAlias = "prod";
    EXPECT_FALSE(proxied.goesThroughProxy());
    EXPECT_EQ(proxied.reference().folderName, "prod");
    proxied.sshAlias.reset();
    EXPECT_TRUE(proxied.goesThroughProxy());
    EXPECT_EQ(proxied.directEndpoint(), std::nullopt);
    EXPECT_EQ(proxied.reference().folderName, proxied.name);
    proxied.jumpHost.reset();
    proxied.port = 70000;
    EXPECT_EQ(proxied.directEndpoint(), std::nullopt);
    proxied.port = 22;
    proxied.host = "-oProxyCommand=x";
    EXPECT_EQ(proxied.directEndpoint(), std::nullopt);
    EXPECT_EQ(proxied.checkedHost(), std::nullopt);

    RemoteMachine searched;
    searched.name = "Web";
    searched.tags = { "a", "b" };
    EXPECT_EQ(searched.searchText(), "Web    Other Linux remote  a b");
}

TEST(RemoteMachine, ProviderTextsAndGuess)
{
    const std::vector<std::pair<std::string, RemoteProvider>> guesses {
        { "ec2-1-2-3-4.eu-west-1.compute.AMAZONAWS.com", RemoteProvider::aws },
        { "vm.westeurope.cloudapp.azure.com", RemoteProvider::azure },
        { "web.cloudapp.net", RemoteProvider::azure },
        { "4.3.2.1.bc.googleusercontent.com", RemoteProvider::googleCloud },
        { "static.1.2.3.4.clients.your-server.de", RemoteProvider::hetzner },
        { "amazonaws.com", RemoteProvider::other },
        { "db.amazonaws.com.example.org", RemoteProvider::other },
        { "droplet.digitalocean.com", RemoteProvider::other },
        { "", RemoteProvider::other },
    };
    for (const auto& [host, provider] : guesses)
        EXPECT_EQ(guessProvider(host), provider) << host;

    EXPECT_EQ(firewallHint(RemoteProvider::aws, 22),
        "On AWS, allow inbound TCP 22 from your IP in the instance's security group.");
    EXPECT_EQ(firewallHint(RemoteProvider::googleCloud, 3389),
        "On Google Cloud, allow TCP 3389 in a VPC firewall rule for this VM, and check it has an external IP.");
    EXPECT_EQ(firewallHint(RemoteProvider::other, 22), std::nullopt);
    EXPECT_EQ(userHint(RemoteProvider::other), std::nullopt);
    EXPECT_EQ(userHint(RemoteProvider::digitalOcean), "Usually “root”.");
    EXPECT_EQ(userPlaceholder(RemoteProvider::aws), "ubuntu or ec2-user");
    EXPECT_EQ(glyphName(RemoteProvider::digitalOcean), "drop");
    EXPECT_EQ(glyphName(RemoteProvider::hetzner), "server.rack");
    EXPECT_EQ(title(RemoteOS::macOS), "macOS");
    EXPECT_FALSE(offersScreenSharing(RemoteOS::windows));
    for (RemoteMachine::Field field : allRemoteMachineFields)
        EXPECT_EQ(fromString<RemoteMachine::Field>(toString(field)), field);
    EXPECT_EQ(fromString<RemoteMachine::Field>("Name"), std::nullopt);
}

TEST(RemoteMachine, ReportsOneProblemPerField)
{
    using Field = RemoteMachine::Field;
    using Problems = RemoteMachine::Problems;
    const std::string port = "Use a port from 1 to 65535.";
    auto forward = [](int64_t local, std::string host, int64_t remote) {
        SSHPortForward value;
        value.localPort = local;
        value.remoteHost = std::move(host);
        value.remotePort = remote;
        return value;
    };
    struct Case {
        std::string what;
        std::function<void(RemoteMachine&)> change;
        Problems problems;
    };
    const std::vector<Case> cases {
        { "new", [](RemoteMachine& m) { m.name = m.host = ""; },
            { { Field::name, "Enter a name." }, { Field::host, "Enter a host name or IP address." } } },
        { "fine", [](RemoteMachine&) {}, {} },
        { "blank name", [](RemoteMachine& m) { m.name = " \n\t"; }, { { Field::name, "Enter a name." } } },
        { "alias, no host", [](RemoteMachine& m) { m.sshAlias = "prod", m.host = ""; }, {} },
        { "alias, bad host", [](RemoteMachine& m) { m.sshAlias = "prod", m.host = "-oProxyCommand=x"; },
            { { Field::host, "Enter a host name or IP address." } } },
        { "bad host", [](RemoteMachine& m) { m.host = "-oProxyCommand=x"; },
            { { Field::host, "Use a host name or IP address, without spaces or a leading “-”." } } },
        { "space host", [](RemoteMachine& m) { m.host = " "; },
            { { Field::host, "Use a host name or IP address, without spaces or a leading “-”." } } },
        { "bad alias", [](RemoteMachine& m) { m.sshAlias = ".prod"; },
            { { Field::sshAlias, "Use the Host name exactly as in ~/.ssh/config." } } },
        { "dash alias", [](RemoteMachine& m) { m.sshAlias = "-prod", m.host = ""; },
            { { Field::sshAlias, "Use the Host name exactly as in ~/.ssh/config." } } },
        { "user", [](RemoteMachine& m) { m.user = "-l"; },
            { { Field::user, "Remove the leading “-” or the control characters." } } },
        { "blank user", [](RemoteMachine& m) { m.user = "  "; },
            { { Field::user, "Remove the leading “-” or the control characters." } } },
        // What ssh refuses on its command line ("remote username contains invalid characters"); a
        // user that stays in ~/.ssh/config behind an alias never reaches it.
        { "shell user", [](RemoteMachine& m) { m.user = "ann;id"; },
            { { Field::user, std::string(SSHTarget::refusedUserMessage) } } },
        { "quoted user", [](RemoteMachine& m) { m.user = "a'b"; },
            { { Field::user, std::string(SSHTarget::refusedUserMessage) } } },
        { "dash after space", [](RemoteMachine& m) { m.user = "ann -oX"; },
            { { Field::user, std::string(SSHTarget::refusedUserMessage) } } },
        { "final backslash", [](RemoteMachine& m) { m.user = "ann\\"; },
            { { Field::user, std::string(SSHTarget::refusedUserMessage) } } },
        { "apostrophe", [](RemoteMachine& m) { m.user = "ann.o'"; },
            { { Field::user, std::string(SSHTarget::refusedUserMessage) } } },
        { "alias user", [](RemoteMachine& m) { m.sshAlias = "prod", m.user = "a;b"; }, {} },
        { "odd but taken", [](RemoteMachine& m) { m.user = "DOMAIN\\ann$ x@corp"; }, {} },
        { "ports", [](RemoteMachine& m) { m.port = 0, m.rdpPort = 65536, m.vncPort = -22; },
            { { Field::port, port }, { Field::rdpPort, port }, { Field::vncPort, port } } },
        { "edge ports", [](RemoteMachine& m) { m.port = 65535, m.rdpPort = 1, m.vncPort = 5900; }, {} },
        { "relative key", [](RemoteMachine& m) { m.identityFile = "id_ed25519"; },
            { { Field::identityFile, "Choose a key file (a full path or one starting with ~/)." } } },
        { "keys", [](RemoteMachine& m) { m.identityFile = "~/.ssh/id_ed25519"; }, {} },
        { "same local port",
            [&](RemoteMachine& m) {
                m.portForwards = { forward(8080, "localhost", 80), forward(8080, "localhost", 81) };
            },
            { { Field::portForwards, "Each forward needs its own local port." } } },
        { "bad port first",
            [&](RemoteMachine& m) {
                m.portForwards = { forward(0, "localhost", 80), forward(8080, "a b", 80), forward(0, "x", 1) };
            },
            { { Field::portForwards, "Use ports from 1 to 65535." } } },
        { "bad remote host", [&](RemoteMachine& m) { m.portForwards = { forward(8080, "a b", 80) }; },
            { { Field::portForwards,
                "Use a host name or IP address for the remote host (localhost is the server)." } } },
        { "remote ports repeat",
            [&](RemoteMachine& m) {
                m.portForwards = { forward(1, "x", 80), forward(2, "x", 80) };
            },
            {} },
        { "jump hosts", [](RemoteMachine& m) { m.jumpHost = "ops@jump:2222,jump2"; }, {} },
        { "jump port", [](RemoteMachine& m) { m.jumpHost = "ops@jump:0"; },
            { { Field::jumpHost, "Use [user@]host[:port], comma-separated for several hops." } } },
        { "jump space", [](RemoteMachine& m) { m.jumpHost = "jump one"; },
            { { Field::jumpHost, "Use [user@]host[:port], comma-separated for several hops." } } },
        { "several", [](RemoteMachine& m) { m.name = "", m.port = 0, m.jumpHost = ""; },
            { { Field::name, "Enter a name." }, { Field::port, port },
                { Field::jumpHost, "Use [user@]host[:port], comma-separated for several hops." } } },
    };
    for (const Case& test : cases) {
        RemoteMachine value;
        value.name = "db";
        value.host = "db.example.com";
        test.change(value);
        EXPECT_EQ(value.problems(), test.problems) << test.what;
        EXPECT_EQ(value.isUsable(), test.problems.empty()) << test.what;
    }
}

TEST(RemoteMachine, NormalizesBeforeSaving)
{
    RemoteMachine pasted;
    pasted.name = "  db \n";
    pasted.host = "  ann@db:2222 ";
    RemoteMachine clean = pasted.normalized();
    EXPECT_EQ(clean.name, "db");
    EXPECT_EQ(clean.host, "db");
    EXPECT_EQ(clean.user, "ann");
    EXPECT_EQ(clean.port, 2222);
    EXPECT_EQ(clean.id, pasted.id);
    EXPECT_EQ(clean.createdAt, pasted.createdAt);

    pasted.user = " bob ";
    pasted.port = 2200;
    clean = pasted.normalized();
    EXPECT_EQ(clean.user, "bob");
    EXPECT_EQ(clean.port, 2200);

    // A pasted port that isn't a number leaves the machine unusable, not on port 22.
    for (const char* text : { "ssh -p 0x16 db", "ssh -p 99999999999999999999 db", "ssh -o Port=twenty db" }) {
        RemoteMachine pastedPort;
        pastedPort.name = "db";
        pastedPort.host = text;
        RemoteMachine cleaned = pastedPort.normalized();
        EXPECT_EQ(cleaned.host, "db") << text;
        EXPECT_EQ(cleaned.port, 0) << text;
        EXPECT_EQ(cleaned.problems(),
            (RemoteMachine::Problems { { RemoteMachine::Field::port, "Use a port from 1 to 65535." } }))
            << text;
        pastedPort.port = 2200;
        EXPECT_EQ(pastedPort.normalized().port, 2200) << text;
    }

    RemoteMachine command;
    command.host = "ssh -i ~/.ssh/k -J jump -L 8080:LOCALHOST:80 -L 9090:db:5432 db";
    command.identityFile = " ";
    command.portForwards = { *SSHPortForward::parse("8080:localhost:80"), *SSHPortForward::parse("7070:h:70") };
    command.portForwards[1].remoteHost = " h ";
    command.portForwards[1].bindAddress = "  ";
    command.sshAlias = "\t";
    command.notes = " note \n";
    command.tags = { " web", "Web", "", "db " };
    clean = command.normalized();
    EXPECT_EQ(clean.host, "db");
    EXPECT_EQ(clean.identityFile, "~/.ssh/k");
    EXPECT_EQ(clean.jumpHost, "jump");
    // The pasted 8080 forward is the one already there, in other letter case.
    ASSERT_EQ(clean.portForwards.size(), 3u);
    EXPECT_EQ(clean.portForwards[0].id, command.portForwards[0].id);
    EXPECT_EQ(clean.portForwards[1].id, command.portForwards[1].id);
    EXPECT_EQ(clean.portForwards[1].remoteHost, "h");
    EXPECT_EQ(clean.portForwards[1].bindAddress, std::nullopt);
    EXPECT_EQ(clean.portForwards[2].sshSpec(), "9090:db:5432");
    EXPECT_EQ(clean.sshAlias, std::nullopt);
    EXPECT_EQ(clean.notes, "note");
    EXPECT_EQ(clean.tags, (std::vector<std::string> { "web", "db" }));

    // The machine's own jump host wins; a blank one counts as none.
    command.jumpHost = " mine ";
    EXPECT_EQ(command.normalized().jumpHost, "mine");
    command.host = "db";
    command.jumpHost = " ";
    EXPECT_EQ(command.normalized().jumpHost, std::nullopt);
    EXPECT_EQ(clean.normalized(), clean);
}
