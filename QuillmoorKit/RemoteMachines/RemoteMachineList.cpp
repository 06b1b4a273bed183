#include "QuillmoorKit/RemoteMachines/RemoteMachineList.h"

#include "Platform/Text/Text.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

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

std::optional<RemoteMachine> match(const std::string& text, const std::vector<RemoteMachine>& machines)
{
    std::vector<VMReference> references;
    references.reserve(machines.size());
    for (const RemoteMachine& machine : machines)
        references.push_back(machine.reference());
    VMMatch matched = VMMatcher::match(text, references);
    auto found = std::get_if<VMMatch::Found>(&matched.value);
    if (!found)
        return std::nullopt;
    for (const RemoteMachine& machine : machines) {
        if (machine.id == found->id)
            return machine;
    }
    return std::nullopt;
}

std::string uniqueName(const std::string& base, const std::vector<std::string>& namesInUse)
{
    std::unordered_set<std::string> taken;
    for (const std::string& name : namesInUse)
        taken.insert(Text::lowercased(name));
    std::string trimmed = Text::trimmed(base);
    if (!taken.contains(Text::lowercased(trimmed)))
        return trimmed;
    for (int64_t number = 2;; ++number) {
        std::string candidate = trimmed + " " + std::to_string(number);
        if (!taken.contains(Text::lowercased(candidate)))
            return candidate;
    }
}

std::vector<RemoteMachine> imported(
    const std::vector<SSHConfigHost>& hosts, const std::vector<RemoteMachine>& machines, Date createdAt)
{
    std::unordered_set<std::string> aliases;
    std::vector<std::string> names;
    for (const RemoteMachine& machine : machines) {
        if (machine.sshAlias)
            aliases.insert(Text::lowercased(*machine.sshAlias));
        names.push_back(machine.name);
    }
    std::vector<RemoteMachine> result;
    for (const SSHConfigHost& host : hosts) {
        if (aliases.contains(Text::lowercased(host.alias)))
            continue;
        std::string name = uniqueName(host.alias, names);
        names.push_back(name);
        result.push_back(host.makeRemoteMachine(name, createdAt));
    }
    return result;
}

std::vector<TagSummary> tagSummaries(const std::vector<TagSummary>& library, const std::vector<RemoteMachine>& machines)
{
    std::vector<TagSummary> entries;
    std::unordered_map<std::string, size_t> index;
    for (const TagSummary& summary : library) {
        if (index.emplace(Text::lowercased(summary.name), entries.size()).second)
            entries.push_back(summary);
    }
    for (const RemoteMachine& machine : machines) {
        for (const std::string& tag : Tags::normalized(machine.tags)) {
            auto [found, added] = index.emplace(Text::lowercased(tag), entries.size());
            if (added)
                entries.push_back(TagSummary { tag, std::nullopt, 0 });
            entries[found->second].count += 1;
        }
    }
    std::sort(entries.begin(), entries.end(),
        [](const TagSummary& a, const TagSummary& b) { return Text::localizedStandardLess(a.name, b.name); });
    return entries;
}

}
