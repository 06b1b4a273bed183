#include "QuillmoorKit/Control/ControlSocketError.h"

#include "Platform/Text/ShellWord.h"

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
    case ControlSocketErrorKind::noEntry: {
        // ASCII shell quoting, so that the command works when pasted.
        auto folder = Text::shellQuoted(detail);
        return "This account can't enter “" + detail
            + "”, so Quillmoor's control socket can't be used. Make the folder this account's again (sudo chown $USER "
            + folder + " && chmod 700 " + folder + ").";
    }
    case ControlSocketErrorKind::noEntryAbove:
        return "This account can't enter “" + detail
            + "”, a folder on the way to Quillmoor's control socket, so the socket can't be used. It isn't "
              "Quillmoor's folder: its owner or an administrator can let this account in.";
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
