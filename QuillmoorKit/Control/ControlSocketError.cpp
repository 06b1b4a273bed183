#include "QuillmoorKit/Control/ControlSocketError.h"

#include "Platform/Host/UserAccount.h"
#include "Platform/Text/ShellWord.h"

#include <cstring>
#include <unistd.h>
#include <utility>

namespace qm {

namespace {

    // The account the process runs as and its own group, named as install takes them; by number
    // where the system doesn't know a name.
    std::pair<std::string, std::string> owner()
    {
        auto name = UserAccount::shortName();
        if (name.empty())
            name = std::to_string(::getuid());
        auto group = UserAccount::groupName(::getgid());
        if (group.empty())
            group = std::to_string(::getgid());
        return { name, group };
    }

    // What gives a folder of Quillmoor's back to this account: one command, the same pasted into
    // a root shell (where there may be no sudo) or after sudo; it names the account itself, not
    // whoever $USER names where it is pasted.
    std::string giveBack(const std::string& folder)
    {
        auto [user, group] = owner();
        return "install -d -m 700 -o " + Text::shellQuoted(user) + " -g " + Text::shellQuoted(group) + " "
            + Text::shellQuoted(folder);
    }

    // Said with the command wherever it shows: it needs root, got either way.
    constexpr const char* asAdministrator = "as root (or with sudo in front)";

    std::string leadOf(ControlSocketErrorKind kind, const std::string& detail, int code)
    {
        switch (kind) {
        case ControlSocketErrorKind::system:
            return detail + " failed: " + std::strerror(code) + ".";
        case ControlSocketErrorKind::unsafeLocation:
            return "“" + detail + "” isn't a private folder, so it can't hold the control socket.";
        case ControlSocketErrorKind::notRunning:
            return "Quillmoor isn't running.";
        case ControlSocketErrorKind::unanswered:
            return "Quillmoor quit before it answered, so it may not have done that.";
        case ControlSocketErrorKind::notTaken:
            return "Quillmoor closed the connection before it read the request, so it didn't do that.";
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
                + "”, so Quillmoor's control socket can't be used. An administrator can make the folder this "
                  "account's again";
        case ControlSocketErrorKind::noEntryAbove:
            return "This account can't enter “" + detail
                + "”, a folder on the way to Quillmoor's control socket, so the socket can't be used. It isn't "
                  "Quillmoor's folder: its owner or an administrator can let this account in.";
        }
        return {};
    }

    std::optional<std::string> commandFor(ControlSocketErrorKind kind, const std::string& detail)
    {
        if (kind != ControlSocketErrorKind::noEntry)
            return std::nullopt;
        return giveBack(detail);
    }

    // A command ends the line, so that it is pasted whole.
    std::string describe(ControlSocketErrorKind kind, const std::string& detail, int code)
    {
        auto lead = leadOf(kind, detail, code);
        if (auto command = commandFor(kind, detail))
            return lead + ", " + asAdministrator + ": " + *command;
        return lead;
    }

}

ControlSocketError::ControlSocketError(ControlSocketErrorKind kind, std::string detail, int code)
    : KindedError(kind, describe(kind, detail, code))
    , m_detail(std::move(detail))
    , m_code(code)
    , m_command(commandFor(kind, m_detail))
{
}

std::string ControlSocketError::textAboveCommand() const
{
    auto lead = leadOf(kind(), m_detail, m_code);
    return m_command ? lead + " with the command below, run " + asAdministrator + "." : lead;
}

}
