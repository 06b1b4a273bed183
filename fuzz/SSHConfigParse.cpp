// ~/.ssh/config as the user (or anything that writes there) may have left it, with the files it
// includes, and pasted addresses or ssh command lines: what the import list and the editor build
// from them.
//
// The input is the main file, then any number of included files, each after a NUL byte as its name,
// a line feed and its text: "Include inc*\n\0inc1\nInclude inc*\nHost a\n".
#include "QuillmoorKit/GuestIntegration/RemoteAddressInput.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineList.h"
#include "QuillmoorKit/RemoteMachines/SSHConfig.h"

#include <cstdint>
#include <map>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string_view main = bytes.substr(0, bytes.find('\0'));
    std::map<std::string, std::string> files;
    for (size_t start = main.size(); start < bytes.size();) {
        size_t end = std::min(bytes.find('\0', start + 1), bytes.size());
        std::string_view file = bytes.substr(start + 1, end - start - 1);
        size_t newline = std::min(file.find('\n'), file.size());
        files[std::string(file.substr(0, newline))] = std::string(file.substr(std::min(newline + 1, file.size())));
        start = end;
    }
    // However the files include each other, the reading stays within the limits.
    size_t asked = 0;
    auto memory = qm::SSHConfigParser::readerOver(files);
    auto reader = [&](const std::string& argument) {
        ++asked;
        return memory(argument);
    };
    auto hosts = qm::SSHConfigParser::hosts(main, reader);
    if (asked > qm::SSHConfigParser::maximumIncludedFiles)
        __builtin_trap();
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
    for (const qm::SSHConfigHost& host : hosts) {
        (void)host.summary();
        if (host.localForwards.size() > qm::SSHConfigParser::maximumForwardsPerHost)
            __builtin_trap();
    }

    qm::RemoteAddressInput input = qm::RemoteAddressInput::parse(bytes);
    (void)qm::RemoteAddressInput::parseCommand(bytes);
    // A port kept as written is one that didn't read.
    if (input.port && input.invalidPort)
        __builtin_trap();
    qm::RemoteMachine pasted;
    pasted.name = "x";
    pasted.host = std::string(bytes);
    qm::RemoteMachine clean = pasted.normalized();
    if (clean.host != input.host)
        __builtin_trap();
    (void)clean.isUsable();
    return 0;
}
