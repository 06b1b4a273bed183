#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Configuration/DecodingError.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A forward from a port on the host's loopback address to a guest port, as the VM's settings
// keep it. Ports are checked only by `invalidIDs`.
struct QEMUPortForwardRule {
    enum class TransportProtocol { tcp, udp };

    // A well-known guest service offered as a ready-made forward.
    struct Service {
        std::string name;
        int64_t guestPort = 0;
        TransportProtocol transport = TransportProtocol::tcp;

        std::string id() const { return name + "-" + std::to_string(guestPort); }
        static Service remoteDesktop() { return { "Remote Desktop", 3389, TransportProtocol::tcp }; }
        static Service ssh() { return { "SSH", 22, TransportProtocol::tcp }; }
        static std::vector<Service> presets() { return { remoteDesktop(), ssh() }; }
        bool operator==(const Service&) const = default;
    };

    UUID id;
    TransportProtocol transport = TransportProtocol::tcp;
    int64_t hostPort = 0;
    int64_t guestPort = 0;

    bool operator==(const QEMUPortForwardRule&) const = default;

    static constexpr int64_t minPort = 1;
    static constexpr int64_t maxPort = 65535;
    bool isValid() const;

    // The first preset with this guest port and transport.
    std::optional<std::string> knownServiceName() const;

    // A host port that no rule of the same transport uses, starting from the guest port (plus
    // 10000 below 1024).
    static int64_t suggestedHostPort(
        int64_t guestPort, TransportProtocol transport, const std::vector<QEMUPortForwardRule>& rules);
    static QEMUPortForwardRule newRule(
        int64_t guestPort, TransportProtocol transport, const std::vector<QEMUPortForwardRule>& rules);

    // Rules that cannot be applied: a port out of range, or a transport and host port used before.
    static std::set<UUID> invalidIDs(const std::vector<QEMUPortForwardRule>& rules);
    static std::vector<QEMUPortForwardRule> validRules(const std::vector<QEMUPortForwardRule>& rules);

    // All four keys are required.
    static QEMUPortForwardRule fromJson(const Json& json);
    Json toJson() const;
};

std::string_view toString(QEMUPortForwardRule::TransportProtocol transport);
// "TCP" or "UDP".
std::string_view title(QEMUPortForwardRule::TransportProtocol transport);
template <>
std::optional<QEMUPortForwardRule::TransportProtocol> fromString<QEMUPortForwardRule::TransportProtocol>(
    std::string_view text);

}
