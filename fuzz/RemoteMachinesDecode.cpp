// RemoteMachines.json as any program (or person) may have left it, and what the tool builds from it.
#include "QuillmoorKit/GuestIntegration/SSHArgumentSplitter.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineList.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineStore.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<qm::RemoteMachine> machines;
    try {
        machines = qm::RemoteMachineStore::decode(bytes);
    } catch (const qm::Error&) {
        return 0;
    }
    for (const qm::RemoteMachine& machine : machines) {
        qm::SSHTarget target = machine.sshTarget();
        (void)target.displayCommand();
        if (auto arguments = target.commandArguments({}, {})) {
            // What a valid stored target hands to ssh never reads as an option before "--".
            auto separator = std::find(arguments->begin(), arguments->end(), "--");
            if (separator == arguments->end() || separator + 1 == arguments->end() || (separator + 1)->starts_with("-"))
                __builtin_trap();
        }
        (void)qm::RemoteMachineList::find(machine.name, machines);
    }
    return 0;
}
