#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <gtest/gtest.h>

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
