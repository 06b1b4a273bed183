#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/GuestIntegration/RemoteAddressInput.h"
#include "QuillmoorKit/Library/Tags.h"

#include <algorithm>
#include <array>
#include <set>

namespace qm {

namespace {

    constexpr std::array<std::string_view, 10> fieldWords { "name", "host", "user", "port", "identityFile", "sshAlias",
        "rdpPort", "vncPort", "portForwards", "jumpHost" };

    // Blank optional texts count as absent once trimmed.
    std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text)
    {
        if (!text)
            return std::nullopt;
        std::string value = Text::trimmed(*text);
        return value.empty() ? std::nullopt : std::optional(value);
    }

    bool inPortRange(int64_t port)
    {
        return port >= 1 && port <= 65535;
    }

    bool sameForward(const SSHPortForward& a, const SSHPortForward& b)
    {
        return a.matches(b);
    }

}

std::string toString(RemoteMachine::Field field)
{
    return std::string(fieldWords[size_t(field)]);
}

template <> std::optional<RemoteMachine::Field> fromString<RemoteMachine::Field>(std::string_view text)
{
    for (size_t index = 0; index < fieldWords.size(); ++index) {
        if (fieldWords[index] == text)
            return RemoteMachine::Field(index);
    }
    return std::nullopt;
}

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

Json RemoteMachine::toJson() const
{
    Json forwards = Json::array();
    for (const SSHPortForward& forward : portForwards)
        forwards.push_back(forward.toJson());
    Json object {
        { "id", id.text() },
        { "name", name },
        { "host", host },
        { "user", user },
        { "port", port },
        { "viaProxy", viaProxy },
        { "provider", toString(provider) },
        { "os", toString(os) },
        { "osChosen", osChosen },
        { "rdpPort", rdpPort },
        { "portForwards", std::move(forwards) },
        { "notes", notes },
        { "tags", tags },
        { "createdAt", ISO8601::format(createdAt) },
    };
    if (identityFile)
        object["identityFile"] = *identityFile;
    if (sshAlias)
        object["sshAlias"] = *sshAlias;
    if (vncPort)
        object["vncPort"] = *vncPort;
    if (jumpHost)
        object["jumpHost"] = *jumpHost;
    if (lastConnectedAt)
        object["lastConnectedAt"] = ISO8601::format(*lastConnectedAt);
    return object;
}

std::string RemoteMachine::searchText() const
{
    std::string text = name + " " + host + " " + user + " " + sshAlias.value_or("") + " " + title(provider) + " "
        + title(os) + " remote " + notes;
    for (const std::string& tag : tags)
        text += " " + tag;
    return text;
}

std::string RemoteMachine::addressText() const
{
    if (sshAlias)
        return *sshAlias;
    std::string text = SSHTarget::isValidIPv6(host) && port != 22 ? "[" + host + "]" : host;
    if (!user.empty())
        text = user + "@" + text;
    if (port != 22)
        text += ":" + std::to_string(port);
    return text;
}

std::optional<int64_t> RemoteMachine::screenSharingPort() const
{
    switch (os) {
    case RemoteOS::linux:
        return vncPort;
    case RemoteOS::macOS:
        return vncPort.value_or(defaultVNCPort);
    case RemoteOS::windows:
    case RemoteOS::other:
        break;
    }
    return std::nullopt;
}

bool RemoteMachine::goesThroughProxy() const
{
    return viaProxy || (!sshAlias && jumpHost);
}

std::optional<std::pair<std::string, int64_t>> RemoteMachine::directEndpoint() const
{
    if (goesThroughProxy() || !SSHTarget::isValidHost(host) || !inPortRange(port))
        return std::nullopt;
    return std::pair(host, port);
}

std::optional<std::string> RemoteMachine::checkedHost() const
{
    return SSHTarget::isValidHost(host) ? std::optional(host) : std::nullopt;
}

std::optional<std::string> RemoteMachine::homeFolder() const
{
    if (!SSHTarget::isValidUser(user))
        return std::nullopt;
    switch (os) {
    case RemoteOS::linux:
        return user == "root" ? "/root" : "/home/" + user;
    case RemoteOS::macOS:
        return "/Users/" + user;
    case RemoteOS::windows:
    case RemoteOS::other:
        break;
    }
    return std::nullopt;
}

VMReference RemoteMachine::reference() const
{
    return VMReference { id, name, sshAlias.value_or(name) };
}

RemoteMachine::Problems RemoteMachine::problems() const
{
    Problems found;
    const std::string portMessage = "Use a port from 1 to 65535.";
    if (Text::trimmed(name).empty())
        found[Field::name] = "Enter a name.";
    if (sshAlias) {
        if (!SSHTarget::isValidAlias(*sshAlias))
            found[Field::sshAlias] = "Use the Host name exactly as in ~/.ssh/config.";
        // With an alias ssh needs no host, but one that is there must still be a host.
        if (!host.empty() && !SSHTarget::isValidHost(host))
            found[Field::host] = "Enter a host name or IP address.";
    } else if (host.empty()) {
        found[Field::host] = "Enter a host name or IP address.";
    } else if (!SSHTarget::isValidHost(host)) {
        found[Field::host] = "Use a host name or IP address, without spaces or a leading “-”.";
    }
    if (!user.empty() && !SSHTarget::isSafeArgument(user))
        found[Field::user] = "Remove the leading “-” or the control characters.";
    else if (!user.empty() && !sshAlias && !SSHTarget::isUserSSHTakes(user))
        found[Field::user] = std::string(SSHTarget::refusedUserMessage);
    if (!inPortRange(port))
        found[Field::port] = portMessage;
    if (!inPortRange(rdpPort))
        found[Field::rdpPort] = portMessage;
    if (vncPort && !inPortRange(*vncPort))
        found[Field::vncPort] = portMessage;
    if (identityFile && !SSHTarget::isValidIdentityPath(*identityFile))
        found[Field::identityFile] = "Choose a key file (a full path or one starting with ~/).";

    auto invalid = std::find_if(
        portForwards.begin(), portForwards.end(), [](const SSHPortForward& forward) { return !forward.isValid(); });
    if (invalid != portForwards.end()) {
        found[Field::portForwards] = SSHTarget::isValidHost(invalid->remoteHost)
            ? "Use ports from 1 to 65535."
            : "Use a host name or IP address for the remote host (localhost is the server).";
    } else {
        std::set<int64_t> localPorts;
        for (const SSHPortForward& forward : portForwards) {
            if (!localPorts.insert(forward.localPort).second) {
                found[Field::portForwards] = "Each forward needs its own local port.";
                break;
            }
        }
    }
    if (jumpHost && !SSHTarget::isValidJumpHost(*jumpHost))
        found[Field::jumpHost] = "Use [user@]host[:port], comma-separated for several hops.";
    return found;
}

bool RemoteMachine::isUsable() const
{
    return problems().empty() && sshTarget().isValid();
}

RemoteMachine RemoteMachine::normalized() const
{
    RemoteMachine clean = *this;
    clean.name = Text::trimmed(name);
    clean.user = Text::trimmed(user);
    clean.identityFile = trimmedOrNone(identityFile);

    RemoteAddressInput parsed = RemoteAddressInput::parse(host);
    clean.host = parsed.host;
    if (clean.user.empty() && parsed.user)
        clean.user = *parsed.user;
    // A port the user set wins over a pasted one.
    if (parsed.port && clean.port == 22)
        clean.port = *parsed.port;
    // A pasted port that isn't a number is no reason to connect to 22: it stays wrong, and is shown so.
    else if (parsed.invalidPort && clean.port == 22)
        clean.port = 0;
    if (!clean.identityFile && parsed.identityFile)
        clean.identityFile = parsed.identityFile;
    for (const SSHPortForward& forward : parsed.forwards) {
        bool known = std::any_of(clean.portForwards.begin(), clean.portForwards.end(),
            [&](const SSHPortForward& existing) { return sameForward(existing, forward); });
        if (!known)
            clean.portForwards.push_back(forward);
    }
    clean.jumpHost = trimmedOrNone(jumpHost ? jumpHost : parsed.jumpHost);
    for (SSHPortForward& forward : clean.portForwards) {
        forward.remoteHost = Text::trimmed(forward.remoteHost);
        forward.bindAddress = trimmedOrNone(forward.bindAddress);
    }
    clean.sshAlias = trimmedOrNone(sshAlias);
    clean.notes = Text::trimmed(notes);
    clean.tags = Tags::normalized(tags);
    return clean;
}

}
