#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

namespace qm {

SSHTarget RemoteMachine::sshTarget() const
{
    return SSHTarget::make(user, host, port, identityFile, sshAlias, portForwards, jumpHost);
}

RemoteMachine RemoteMachine::fromJson(const Json& object)
{
    using namespace JsonRead;
    if (!object.is_object())
        throw DecodingError("Expected a dictionary.");
    // A missing or null value takes the default; anything else must have the right kind.
    auto present = [&object](std::string_view key) -> const Json* {
        const Json* value = member(object, key);
        return value && !value->is_null() ? value : nullptr;
    };

    RemoteMachine machine;
    machine.id = uuid(required(object, "id"), "id");
    machine.name = string(required(object, "name"), "name");
    machine.host = string(required(object, "host"), "host");
    machine.user = optionalString(object, "user").value_or("");
    machine.port = optionalInteger(object, "port").value_or(22);
    machine.identityFile = optionalString(object, "identityFile");
    machine.sshAlias = optionalString(object, "sshAlias");
    machine.viaProxy = optionalBool(object, "viaProxy").value_or(false);
    // An unknown word is kept as "other"; a missing system means Linux.
    if (auto word = optionalString(object, "provider"))
        machine.provider = fromString<RemoteProvider>(*word).value_or(RemoteProvider::other);
    if (auto word = optionalString(object, "os"))
        machine.os = fromString<RemoteOS>(*word).value_or(RemoteOS::other);
    machine.osChosen = optionalBool(object, "osChosen").value_or(false);
    machine.rdpPort = optionalInteger(object, "rdpPort").value_or(defaultRDPPort);
    machine.vncPort = optionalInteger(object, "vncPort");
    if (const Json* forwards = present("portForwards")) {
        if (!forwards->is_array())
            throw DecodingError("Expected an array for portForwards.");
        for (const Json& forward : *forwards)
            machine.portForwards.push_back(SSHPortForward::fromJson(forward));
    }
    machine.jumpHost = optionalString(object, "jumpHost");
    machine.notes = optionalString(object, "notes").value_or("");
    if (const Json* tags = present("tags")) {
        if (!tags->is_array())
            throw DecodingError("Expected an array for tags.");
        for (const Json& tag : *tags)
            machine.tags.push_back(string(tag, "tags"));
    }
    const Json* created = present("createdAt");
    machine.createdAt = created ? date(*created, "createdAt") : Date {};
    if (const Json* connected = present("lastConnectedAt"))
        machine.lastConnectedAt = date(*connected, "lastConnectedAt");
    return machine;
}

}
