#pragma once

#include "QuillmoorKit/Library/VMMatcher.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qm {

// The tool's `ssh` verb: which VM or remote machine a typed name means, and the argument list
// for the ssh program (without its name). Runs nothing.
namespace CLISSH {

    struct Resolution {
        struct Remote {
            RemoteMachine machine;
            bool operator==(const Remote&) const = default;
        };
        struct VM {
            // The upper-case 36-character UUID text.
            std::string id;
            bool operator==(const VM&) const = default;
        };
        // Nothing or more than one thing matches; the text is for the user.
        struct Failure {
            std::string message;
            bool operator==(const Failure&) const = default;
        };
        std::variant<Remote, VM, Failure> value;
        bool operator==(const Resolution&) const = default;
    };

    // The VMs, then the remote machines (answering to their ssh alias, else their name, as a second
    // name), matched by the one rule of the tool.
    Resolution resolve(
        const std::string& target, const std::vector<VMReference>& vms, const std::vector<RemoteMachine>& remotes);

    // Port 22 (or `port`, a forwarded one) at a strict dotted IPv4 address, the VM's host key checked
    // as `hostKey` says; none for any other address or an unusable user.
    std::optional<std::vector<std::string>> vmArguments(const std::string& address,
        const std::optional<std::string>& user, const std::vector<std::string>& extra,
        std::optional<int64_t> port = std::nullopt, std::optional<SSHHostKey> hostKey = std::nullopt);

    // The machine's own target; a given user replaces its user, or travels as "-l" when an alias
    // stands for the connection. None for an unusable user or target.
    std::optional<std::vector<std::string>> remoteArguments(
        const RemoteMachine& machine, const std::optional<std::string>& user, const std::vector<std::string>& extra);

    std::optional<RemoteMachine> findRemote(const std::string& text, const std::vector<RemoteMachine>& remotes);

}

}
