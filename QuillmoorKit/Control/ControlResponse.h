#pragma once

#include "Platform/Core/Json.h"
#include "QuillmoorKit/Control/SnapshotSummary.h"
#include "QuillmoorKit/Control/VMSummary.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// One response. An empty array is present (and written); only absent members are left out.
struct ControlResponse {
    bool ok = false;
    std::optional<std::string> error;
    std::optional<std::string> message;
    std::optional<std::vector<VMSummary>> vms;
    std::optional<VMSummary> vm;
    std::optional<std::vector<SnapshotSummary>> snapshots;
    std::optional<std::string> ip;
    // Where the host reaches the VM's SSH server when that isn't the VM's own address (a loopback
    // port forwarded to the guest's port 22).
    std::optional<std::string> sshHost;
    std::optional<int64_t> sshPort;
    // The name the running guest's host keys are kept under in Quillmoor's known_hosts; an older
    // application sends none, and its VMs' keys are kept under their ids.
    std::optional<std::string> sshHostKeyAlias;

    static ControlResponse failure(std::string error);
    static ControlResponse success(std::string message, std::optional<VMSummary> vm = std::nullopt);

    Json toJson() const;
    static ControlResponse fromJson(const Json& object);

    bool operator==(const ControlResponse&) const = default;
};

}
