#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/GuestIntegration/SSHPortForward.h"
#include "QuillmoorKit/GuestIntegration/SSHTarget.h"
#include "QuillmoorKit/Library/VMMatcher.h"
#include "QuillmoorKit/RemoteMachines/RemoteOS.h"
#include "QuillmoorKit/RemoteMachines/RemoteProvider.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// A server on the library shelf, reached over SSH, Remote Desktop or Screen Sharing. Nothing here
// enforces ranges or formats; whatever uses a value checks it.
struct RemoteMachine {
    static constexpr int64_t defaultRDPPort = 3389;
    static constexpr int64_t defaultVNCPort = 5900;

    UUID id = UUID::random();
    std::string name;
    // IPv6 without brackets.
    std::string host;
    // Empty leaves the choice to ssh.
    std::string user;
    int64_t port = 22;
    std::optional<std::string> identityFile;
    // A Host of ~/.ssh/config, used instead of the host.
    std::optional<std::string> sshAlias;
    // Reached through a proxy the ssh configuration defines.
    bool viaProxy = false;
    RemoteProvider provider = RemoteProvider::other;
    RemoteOS os = RemoteOS::linux;
    // The user picked `os`; a detected system no longer replaces it.
    bool osChosen = false;
    int64_t rdpPort = defaultRDPPort;
    std::optional<int64_t> vncPort;
    std::vector<SSHPortForward> portForwards;
    std::optional<std::string> jumpHost;
    std::string notes;
    std::vector<std::string> tags;
    Date createdAt = std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
    std::optional<Date> lastConnectedAt;

    // The editable fields that can carry a message; stored texts are the case names.
    enum class Field { name, host, user, port, identityFile, sshAlias, rdpPort, vncPort, portForwards, jumpHost };
    // At most one message per field; a field that is fine has none.
    using Problems = std::map<Field, std::string>;

    // The target every SSH action starts from: texts trimmed of spaces and tabs, blank ones absent.
    // Never checked here; the target's own rules decide.
    SSHTarget sshTarget() const;

    // What the library's search matches: name, host, user, alias, provider, system, "remote",
    // notes and tags, joined with single spaces (empty parts keep their space).
    std::string searchText() const;
    // The alias; else [user@]host[:port] with an IPv6 host in brackets when a port follows.
    std::string addressText() const;
    // vncPort on Linux and macOS, 5900 on macOS without one; never on Windows or other systems.
    std::optional<int64_t> screenSharingPort() const;
    // Such a machine can't be probed from here.
    bool goesThroughProxy() const;
    // The host and port to probe directly, when the machine has a usable one and no proxy.
    std::optional<std::pair<std::string, int64_t>> directEndpoint() const;
    std::optional<std::string> checkedHost() const;
    // The user's home folder on Linux and macOS machines with a plain login name.
    std::optional<std::string> homeFolder() const;
    // The candidate for typed-name matching: the alias stands in as the second name.
    VMReference reference() const;

    // Validation of the current values, nothing trimmed or changed.
    Problems problems() const;
    // No problems, and the SSH target's own check passes.
    bool isUsable() const;

    // The copy that is saved: texts trimmed, blank optionals absent, what a pasted address or ssh
    // command in `host` tells taken into the empty fields, tags cleaned. Nothing is validated.
    RemoteMachine normalized() const;

    // One element of the store's "machines". "id", "name" and "host" are required, the rest have
    // defaults; a value of the wrong kind anywhere fails the whole machine with DecodingError.
    static RemoteMachine fromJson(const Json& object);
    // Absent optionals leave their keys out; dates in whole UTC seconds.
    Json toJson() const;

    bool operator==(const RemoteMachine&) const = default;
};

std::string toString(RemoteMachine::Field field);
template <> std::optional<RemoteMachine::Field> fromString<RemoteMachine::Field>(std::string_view text);
inline constexpr RemoteMachine::Field allRemoteMachineFields[]
    = { RemoteMachine::Field::name, RemoteMachine::Field::host, RemoteMachine::Field::user, RemoteMachine::Field::port,
          RemoteMachine::Field::identityFile, RemoteMachine::Field::sshAlias, RemoteMachine::Field::rdpPort,
          RemoteMachine::Field::vncPort, RemoteMachine::Field::portForwards, RemoteMachine::Field::jumpHost };

}

template <> struct std::hash<qm::RemoteMachine> {
    // Equal machines have equal ids, and the id is the machine's identity.
    size_t operator()(const qm::RemoteMachine& machine) const noexcept { return std::hash<qm::UUID>()(machine.id); }
};
