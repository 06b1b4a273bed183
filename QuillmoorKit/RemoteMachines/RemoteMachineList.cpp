#include "QuillmoorKit/RemoteMachines/RemoteMachineList.h"

#include "Platform/Text/Text.h"

namespace qm::RemoteMachineList {

namespace {
    template <typename Key>
    std::optional<RemoteMachine> only(const std::vector<RemoteMachine>& machines, const std::string& folded, Key key)
    {
        const RemoteMachine* found = nullptr;
        for (const RemoteMachine& machine : machines) {
            std::optional<std::string> value = key(machine);
            if (!value || Text::caseAndDiacriticFolded(*value) != folded)
                continue;
            if (found)
                return std::nullopt;
            found = &machine;
        }
        return found ? std::optional(*found) : std::nullopt;
    }
}

std::optional<RemoteMachine> find(const std::string& text, const std::vector<RemoteMachine>& machines)
{
    std::string trimmed = Text::trimmed(text);
    if (trimmed.empty())
        return std::nullopt;
    if (auto id = UUID::parse(trimmed)) {
        for (const RemoteMachine& machine : machines) {
            if (machine.id == *id)
                return machine;
        }
    }
    std::string folded = Text::caseAndDiacriticFolded(trimmed);
    if (auto machine = only(machines, folded, [](const RemoteMachine& m) { return std::optional(m.name); }))
        return machine;
    return only(machines, folded, [](const RemoteMachine& m) { return m.sshAlias; });
}

}
