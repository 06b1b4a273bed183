// ~/.ssh/config as the user (or anything that writes there) may have left it, and pasted addresses or
// ssh command lines: what the import list and the editor build from them.
#include "QuillmoorKit/GuestIntegration/RemoteAddressInput.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineList.h"
#include "QuillmoorKit/RemoteMachines/SSHConfig.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Every Include reads one small fixed file, so nesting can't multiply the work.
    auto reader = [](const std::string&) { return std::vector<std::string> { "Host included\n  User inc\n" }; };
    auto hosts = qm::SSHConfigParser::hosts(bytes, reader);
    auto machines = qm::RemoteMachineList::imported(hosts, {}, qm::Date {});
    if (machines.size() != hosts.size())
        __builtin_trap();
    for (const qm::RemoteMachine& machine : machines) {
        // What reaches ssh from an imported host is always safe to pass.
        if (!machine.sshAlias || !qm::SSHTarget::isValidAlias(*machine.sshAlias))
            __builtin_trap();
        if (!machine.user.empty() && !qm::SSHTarget::isSafeArgument(machine.user))
            __builtin_trap();
        (void)machine.problems();
    }
    for (const qm::SSHConfigHost& host : hosts)
        (void)host.summary();

    qm::RemoteAddressInput input = qm::RemoteAddressInput::parse(bytes);
    (void)qm::RemoteAddressInput::parseCommand(bytes);
    qm::RemoteMachine pasted;
    pasted.name = "x";
    pasted.host = std::string(bytes);
    qm::RemoteMachine clean = pasted.normalized();
    if (clean.host != input.host)
        __builtin_trap();
    (void)clean.isUsable();
    return 0;
}
