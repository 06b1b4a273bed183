/*
 * Checks port forwards, proposes free host ports and converts rules to and from JSON. A host port
 * is taken per transport, so TCP 8080 and UDP 8080 can stand side by side; both the suggestion and
 * the duplicate check go by that pair. Decoding doesn't look at port ranges: a rule with port 0
 * loads, and `invalidIDs` reports it afterwards.
 */
#include "QuillmoorKit/Engine/QEMUPortForwardRule.h"

#include <algorithm>

namespace qm {

std::string_view toString(QEMUPortForwardRule::TransportProtocol transport)
{
    return transport == QEMUPortForwardRule::TransportProtocol::udp ? "udp" : "tcp";
}

std::string_view title(QEMUPortForwardRule::TransportProtocol transport)
{
    return transport == QEMUPortForwardRule::TransportProtocol::udp ? "UDP" : "TCP";
}

template <>
std::optional<QEMUPortForwardRule::TransportProtocol> fromString<QEMUPortForwardRule::TransportProtocol>(
    std::string_view text)
{
    // Exact and lower case, the form toString writes; "TCP" gives nothing.
    if (text == "tcp")
        return QEMUPortForwardRule::TransportProtocol::tcp;
    if (text == "udp")
        return QEMUPortForwardRule::TransportProtocol::udp;
    return std::nullopt;
}

static bool inRange(int64_t port)
{
    return port >= QEMUPortForwardRule::minPort && port <= QEMUPortForwardRule::maxPort;
}

bool QEMUPortForwardRule::isValid() const
{
    return inRange(hostPort) && inRange(guestPort);
}

std::optional<std::string> QEMUPortForwardRule::knownServiceName() const
{
    for (const auto& service : Service::presets())
        if (service.guestPort == guestPort && service.transport == transport)
            return service.name;
    return std::nullopt;
}

int64_t QEMUPortForwardRule::suggestedHostPort(
    int64_t guestPort, TransportProtocol transport, const std::vector<QEMUPortForwardRule>& rules)
{
    std::set<int64_t> taken;
    for (const auto& rule : rules)
        if (rule.transport == transport)
            taken.insert(rule.hostPort);
    // Guest port 22 starts the search at 10022 and 8080 starts at 8080. If 10022 is taken, 10023
    // comes next.
    int64_t candidate = guestPort >= 1024 ? guestPort : guestPort + 10000;
    // Every port from 1024 up is tried at most once, so the search ends even when all are taken.
    for (int64_t tries = 0; tries <= maxPort + 1; ++tries) {
        // The guest port is not checked beforehand, so the start may lie outside the range: 70000
        // is passed over here and the search goes on at 1024.
        if (inRange(candidate) && !taken.contains(candidate))
            return candidate;
        // After 65535 the search returns to 1024 and not to 1, which keeps it off the low ports.
        candidate = candidate < maxPort ? candidate + 1 : 1024;
    }
    // Reached when no free port was found, so this result is not known to be unused.
    return candidate;
}

QEMUPortForwardRule QEMUPortForwardRule::newRule(
    int64_t guestPort, TransportProtocol transport, const std::vector<QEMUPortForwardRule>& rules)
{
    return { UUID::random(), transport, suggestedHostPort(guestPort, transport, rules), guestPort };
}

std::set<UUID> QEMUPortForwardRule::invalidIDs(const std::vector<QEMUPortForwardRule>& rules)
{
    std::set<std::pair<TransportProtocol, int64_t>> seen;
    std::set<UUID> invalid;
    for (const auto& rule : rules) {
        // Every rule marks its key, so a later rule on the port of an out-of-range one is invalid too.
        bool repeated = !seen.insert({ rule.transport, rule.hostPort }).second;
        // The first rule of a repeated pair stays valid: with TCP 8080 listed twice, only the
        // second is named, so the order of the list matters.
        if (!rule.isValid() || repeated)
            invalid.insert(rule.id);
    }
    return invalid;
}

std::vector<QEMUPortForwardRule> QEMUPortForwardRule::validRules(const std::vector<QEMUPortForwardRule>& rules)
{
    auto invalid = invalidIDs(rules);
    std::vector<QEMUPortForwardRule> valid;
    // Keeps the order of the input. Selection goes by id, so rules that share an id are kept or
    // dropped together.
    std::copy_if(
        rules.begin(), rules.end(), std::back_inserter(valid), [&](const auto& r) { return !invalid.contains(r.id); });
    return valid;
}

QEMUPortForwardRule QEMUPortForwardRule::fromJson(const Json& json)
{
    if (!json.is_object())
        throw DecodingError("Expected an object for a port forward.");
    // Filled by position, so this order must follow the struct's members. Braced values are
    // evaluated left to right, so the first bad key is the one reported.
    return { JsonRead::uuid(JsonRead::required(json, "id"), "id"),
        JsonRead::enumeration<TransportProtocol>(JsonRead::required(json, "transport"), "transport"),
        JsonRead::integer(JsonRead::required(json, "hostPort"), "hostPort"),
        JsonRead::integer(JsonRead::required(json, "guestPort"), "guestPort") };
}

Json QEMUPortForwardRule::toJson() const
{
    return { { "id", id.text() }, { "transport", std::string(toString(transport)) }, { "hostPort", hostPort },
        { "guestPort", guestPort } };
}

}
