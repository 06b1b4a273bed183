#pragma once

#include "Platform/Core/Error.h"
#include "QuillmoorKit/Control/ControlRequest.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace qm {

enum class CLIOutputFormat { text, json };

// The tool's exit statuses; the last three follow the BSD sysexits convention. `unanswered`: the
// request went out and Quillmoor quit before it answered, so it may have been done (EX_PROTOCOL:
// the exchange broke off).
enum class CLIExitCode : int32_t { success = 0, failure = 1, usage = 64, unavailable = 69, unanswered = 76 };
std::optional<CLIExitCode> cliExitCode(int32_t value);

// A mistake on the command line. `topic` names the verb whose usage line goes with it.
class CLIUsageError : public Error {
public:
    CLIUsageError(std::string message, std::optional<std::string> topic)
        : Error(std::move(message))
        , m_topic(std::move(topic))
    {
    }
    const std::string& message() const noexcept { return text(); }
    const std::optional<std::string>& topic() const noexcept { return m_topic; }

private:
    std::optional<std::string> m_topic;
};

// What a command line asks for.
struct CLIInvocation {
    struct Help {
        std::optional<std::string> topic;
        bool operator==(const Help&) const = default;
    };
    struct Request {
        ControlRequest request;
        CLIOutputFormat format = CLIOutputFormat::text;
        bool operator==(const Request&) const = default;
    };
    struct SSH {
        std::string vm;
        std::optional<std::string> user;
        std::vector<std::string> arguments;
        bool operator==(const SSH&) const = default;
    };
    struct Status {
        std::string vm;
        CLIOutputFormat format = CLIOutputFormat::text;
        bool operator==(const Status&) const = default;
    };
    struct Version {
        bool operator==(const Version&) const = default;
    };

    std::variant<Help, Request, SSH, Status, Version> value;

    bool operator==(const CLIInvocation&) const = default;
};

}
