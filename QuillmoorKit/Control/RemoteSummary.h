#pragma once

#include "Platform/Core/Json.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// A remote machine as the tool's JSON list shows it, beside the VMs.
struct RemoteSummary {
    // Always "remote"; VM objects in the same list have no "kind".
    std::string kind = "remote";
    UUID id;
    std::string name;
    // As stored, not trimmed.
    std::string host;
    // Absent when the stored user is empty.
    std::optional<std::string> user;
    int64_t port = 22;
    std::optional<std::string> sshAlias;
    std::optional<std::string> identityFile;
    // The provider's stored word ("aws", ..., "other").
    std::string provider;
    // The one-line ssh command shown for the machine.
    std::string ssh;

    static RemoteSummary make(const RemoteMachine& machine);

    Json toJson() const;
    // All members but user, sshAlias and identityFile are required. Fails with DecodingError.
    static RemoteSummary fromJson(const Json& object);

    bool operator==(const RemoteSummary&) const = default;
};

}
