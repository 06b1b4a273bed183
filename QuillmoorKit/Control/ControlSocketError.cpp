#include "QuillmoorKit/Control/ControlSocketError.h"

#include <cstring>

namespace qm {

static std::string describe(ControlSocketErrorKind kind, const std::string& detail, int code)
{
    switch (kind) {
    case ControlSocketErrorKind::system:
        return detail + " failed: " + std::strerror(code) + ".";
    case ControlSocketErrorKind::unsafeLocation:
        return "“" + detail + "” isn't a private folder, so it can't hold the control socket.";
    case ControlSocketErrorKind::notRunning:
        return "Quillmoor isn't running.";
    case ControlSocketErrorKind::pathTooLong:
        return "The control socket path is too long.";
    case ControlSocketErrorKind::inUse:
        return "Another copy of Quillmoor is already listening.";
    case ControlSocketErrorKind::timedOut:
        return "Quillmoor didn't answer in time.";
    case ControlSocketErrorKind::untrustedServer:
        return "The control socket belongs to another user.";
    case ControlSocketErrorKind::noEntry:
        return "This account can't enter “" + detail
            + "”, so Quillmoor's control socket can't be used. Make the folder this account's again: sudo chown $USER “"
            + detail + "” && chmod 700 “" + detail + "”.";
    }
    return {};
}

ControlSocketError::ControlSocketError(ControlSocketErrorKind kind, std::string detail, int code)
    : KindedError(kind, describe(kind, detail, code))
    , m_detail(std::move(detail))
    , m_code(code)
{
}

}
