#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/GuestIntegration/SSHPortForward.h"
#include "QuillmoorKit/GuestIntegration/SSHTarget.h"
#include "QuillmoorKit/RemoteMachines/RemoteOS.h"
#include "QuillmoorKit/RemoteMachines/RemoteProvider.h"

#include <cstdint>
#include <optional>
#include <string>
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

    // The target every SSH action starts from: texts trimmed of spaces and tabs, blank ones absent.
    // Never checked here; the target's own rules decide.
    SSHTarget sshTarget() const;

    // One element of the store's "machines". "id", "name" and "host" are required, the rest have
    // defaults; a value of the wrong kind anywhere fails the whole machine with DecodingError.
    static RemoteMachine fromJson(const Json& object);

    bool operator==(const RemoteMachine&) const = default;
};

}
