/*
 * Decides which machine a typed name means and builds the argument list for ssh. A caller resolves
 * the name first, then uses vmArguments with the VM's address or remoteArguments with the machine
 * that came back. Both split the extra words into options and a remote command and give no list
 * when the user or destination is unusable.
 */
#include "QuillmoorKit/Control/CLISSH.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/GuestIntegration/GuestAddress.h"
#include "QuillmoorKit/GuestIntegration/SSHArgumentSplitter.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineList.h"

namespace qm::CLISSH {

Resolution resolve(
    const std::string& target, const std::vector<VMReference>& vms, const std::vector<RemoteMachine>& remotes)
{
    // VMs and remote machines go into one list, so a name shared by both can come out as ambiguous
    // instead of one kind silently winning.
    std::vector<VMReference> candidates = vms;
    for (const RemoteMachine& machine : remotes)
        candidates.push_back({ machine.id, machine.name, machine.sshAlias.value_or(machine.name) });

    VMMatch match = VMMatcher::match(target, candidates);
    if (auto* notFound = std::get_if<VMMatch::NotFound>(&match.value))
        return { Resolution::Failure {
            "Nothing is called “" + notFound->query + "”. Run “quillmoor list” to see VMs and remote machines." } };
    if (auto* ambiguous = std::get_if<VMMatch::Ambiguous>(&match.value))
        return { Resolution::Failure { VMMatcher::ambiguityText(*ambiguous) } };
    // The two returns above leave Found as the remaining case; std::get would throw on another
    // one.
    UUID id = std::get<VMMatch::Found>(match.value).id;
    for (const RemoteMachine& machine : remotes) {
        if (machine.id == id)
            return { Resolution::Remote { machine } };
    }
    return { Resolution::VM { id.text() } };
}

std::optional<std::vector<std::string>> vmArguments(const std::string& address, const std::optional<std::string>& user,
    const std::vector<std::string>& extra, std::optional<int64_t> port, std::optional<SSHHostKey> hostKey)
{
    std::string host = Text::trimmed(address);
    // Checked after trimming, so a line break or space around the address doesn't cause a refusal.
    if (!GuestAddress::isIPv4(host))
        return std::nullopt;
    if (user && !SSHTarget::isValidUser(*user))
        return std::nullopt;
    SSHTarget target = SSHTarget::make(user.value_or(""), host, port.value_or(22));
    target.hostKey = std::move(hostKey);
    auto [options, command] = SSHArgumentSplitter::split(extra);
    return target.commandArguments(options, command);
}

std::optional<std::vector<std::string>> remoteArguments(
    const RemoteMachine& machine, const std::optional<std::string>& user, const std::vector<std::string>& extra)
{
    SSHTarget target = machine.sshTarget();
    std::vector<std::string> options;
    if (user) {
        if (!SSHTarget::isValidUser(*user))
            return std::nullopt;
        // Built as a target's user is: spaces and tabs around it aren't part of the name.
        std::string name = SSHTarget::make(*user, "").user;
        // An alias leaves the user to ssh's own configuration, so the given name travels as an
        // option.
        if (target.alias)
            options = { "-l", name };
        else
            target.user = name;
    }
    // Checked after the user is replaced, so the final target is what counts.
    if (!target.isValid())
        return std::nullopt;
    auto [extraOptions, command] = SSHArgumentSplitter::split(extra);
    // The “-l” pair stays ahead of the caller's options.
    options.insert(options.end(), extraOptions.begin(), extraOptions.end());
    return target.commandArguments(options, command);
}

std::optional<RemoteMachine> findRemote(const std::string& text, const std::vector<RemoteMachine>& remotes)
{
    return RemoteMachineList::find(text, remotes);
}

}
