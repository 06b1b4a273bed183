#pragma once

#include "Platform/Core/Error.h"

#include <optional>
#include <string>

namespace qm {

enum class ControlSocketErrorKind {
    system,
    unsafeLocation,
    notRunning,
    // The request went out and the connection closed without a reply: the application may have
    // taken it, so it is never sent again.
    unanswered,
    // The connection closed before the application had read the whole request: nothing was
    // taken, so it may be sent again.
    notTaken,
    pathTooLong,
    inUse,
    timedOut,
    untrustedServer,
    noEntry,
    noEntryAbove,
};

// A failure of the control socket, server or client side, with the text a person reads.
class ControlSocketError : public KindedError<ControlSocketErrorKind> {
public:
    // `detail` is the call's name for `system` and the folder's path for `unsafeLocation`, `noEntry`
    // (Quillmoor's own folder on the way to the socket, which this account can't enter) and
    // `noEntryAbove` (one above Quillmoor's own, which isn't Quillmoor's to give back).
    explicit ControlSocketError(ControlSocketErrorKind kind, std::string detail = {}, int code = 0);
    static ControlSocketError system(std::string call, int code)
    {
        return ControlSocketError(ControlSocketErrorKind::system, std::move(call), code);
    }

    const std::string& detail() const noexcept { return m_detail; }
    int code() const noexcept { return m_code; }
    // For `noEntry`: the command that gives the folder back to this account, which the text ends
    // with; and the text for a command shown below it instead.
    const std::optional<std::string>& command() const noexcept { return m_command; }
    std::string textAboveCommand() const;

    bool operator==(const ControlSocketError& other) const
    {
        return kind() == other.kind() && m_detail == other.m_detail && m_code == other.m_code;
    }

private:
    std::string m_detail;
    int m_code;
    std::optional<std::string> m_command;
};

}
