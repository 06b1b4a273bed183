#pragma once

#include "Platform/Core/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The link to the Linux guest agent: a stream socket the host connects to, JSON lines both ways.
namespace LinuxAgentLink {
inline constexpr uint32_t port = 18499;
inline constexpr int64_t protocolVersion = 1;
// The longest reply line kept, its line feed not counted.
inline constexpr size_t maxLineLength = 65536;
}

enum class LinuxAgentOperation { hello, addresses, ping, remount, shutdown, reboot, setTime };

std::string_view wireValue(LinuxAgentOperation operation);
// Exact, case-sensitive.
std::optional<LinuxAgentOperation> linuxAgentOperation(std::string_view wire);

struct LinuxAgentRequest {
    int64_t id = 0;
    LinuxAgentOperation op = LinuxAgentOperation::ping;
    std::optional<int64_t> epochMs;
    std::optional<std::string> host;

    // One compact JSON object with its keys sorted, no nulls, then a line feed.
    std::string encodedLine() const;

    bool operator==(const LinuxAgentRequest&) const = default;
};

struct LinuxAgentAddress {
    std::string family;
    std::string address;
    std::optional<int64_t> prefix;

    // "inet" and a dotted quad.
    bool isIPv4() const;
    bool operator==(const LinuxAgentAddress&) const = default;
};

struct LinuxAgentInterface {
    std::string name;
    std::optional<std::string> mac;
    bool up = true;
    std::vector<LinuxAgentAddress> addresses;

    // `mac` read leniently (one or two hex digits per piece); none when absent or unreadable.
    std::optional<std::vector<uint8_t>> macBytes() const;
    bool operator==(const LinuxAgentInterface&) const = default;
};

struct LinuxAgentMount {
    enum class Status { mounted, already, failed };
    std::string tag;
    std::string path;
    Status status = Status::mounted;
    std::optional<std::string> error;

    bool operator==(const LinuxAgentMount&) const = default;
};

// notAnObject: the line doesn't begin with "{"; invalid: the JSON reader's or a type rule's refusal.
enum class LinuxAgentDecodeErrorKind { notAnObject, invalid };
class LinuxAgentDecodeError : public KindedError<LinuxAgentDecodeErrorKind> {
public:
    using Kind = LinuxAgentDecodeErrorKind;
    using KindedError::KindedError;
};

struct LinuxAgentResponse {
    std::optional<int64_t> id;
    bool ok = false;
    std::optional<std::string> error;
    std::optional<std::string> agent;
    std::optional<int64_t> protocolVersion;
    std::optional<std::string> hostname;
    std::optional<std::string> os;
    std::optional<std::string> kernel;
    std::optional<std::string> arch;
    std::optional<std::vector<LinuxAgentInterface>> interfaces;
    std::optional<int64_t> offsetMs;
    std::optional<bool> adjusted;
    std::optional<std::vector<LinuxAgentMount>> mounts;

    // One line without its line feed. Throws LinuxAgentDecodeError; any rule broken anywhere in
    // the line fails the whole reply.
    static LinuxAgentResponse decode(std::string_view line);
    static LinuxAgentResponse simple(std::optional<int64_t> id, bool ok, std::optional<std::string> error = {});

    bool operator==(const LinuxAgentResponse&) const = default;
};

// Cuts the agent's byte stream into lines. Over-long lines are skipped whole and counted.
struct LinuxAgentLineBuffer {
    std::string pending;
    bool discarding = false;
    int64_t droppedLines = 0;

    std::vector<std::string> append(std::string_view chunk);
};

}
