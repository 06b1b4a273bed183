#include "QuillmoorKit/Shell/SwitcherList.h"

#include "Platform/Text/Text.h"

#include <algorithm>

namespace qm {

std::string SwitcherEntry::stateLine() const
{
    switch (kind) {
    case Kind::running:
        return isDisposable ? "Running \u00B7 Disposable" : "Running";
    case Kind::paused:
        return "Paused \u00B7 Return to resume";
    case Kind::suspended:
        return "Suspended \u00B7 Return to resume";
    }
    return {};
}

std::optional<SwitcherEntry::Kind> SwitcherEntry::kindFromRaw(int raw)
{
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return Kind(raw);
}

namespace SwitcherList {

    std::optional<SwitcherEntry::Kind> kind(
        VMState state, bool hasSavedState, bool isInstalled, bool isDisposable, bool hasLiveDisposableCopy)
    {
        bool stoppedOrFailed = state == VMState::stopped || state == VMState::error;
        if (hasLiveDisposableCopy && stoppedOrFailed)
            return std::nullopt;
        if (!isInstalled)
            return std::nullopt;
        switch (state) {
        case VMState::starting:
        case VMState::running:
        case VMState::pausing:
        case VMState::resuming:
        case VMState::stopping:
        case VMState::saving:
        case VMState::restoring:
            return SwitcherEntry::Kind::running;
        case VMState::paused:
            return SwitcherEntry::Kind::paused;
        case VMState::stopped:
        case VMState::error:
            if (hasSavedState && !isDisposable)
                return SwitcherEntry::Kind::suspended;
            return std::nullopt;
        }
        return std::nullopt;
    }

    std::vector<SwitcherEntry> sorted(std::vector<SwitcherEntry> entries)
    {
        std::stable_sort(entries.begin(), entries.end(), [](const SwitcherEntry& a, const SwitcherEntry& b) {
            if (a.kind != b.kind)
                return a.kind < b.kind;
            auto at = a.lastActive.value_or(Date::min()), bt = b.lastActive.value_or(Date::min());
            if (at != bt)
                return at > bt;
            return Text::localizedStandardLess(a.name, b.name);
        });
        return entries;
    }

    std::optional<size_t> initialSelection(
        const std::vector<SwitcherEntry>& entries, const std::optional<UUID>& current)
    {
        if (entries.empty())
            return std::nullopt;
        if (!current)
            return 0;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].id == *current)
                return (i + 1) % entries.size();
        return 0;
    }

    std::optional<size_t> wrappedIndex(std::optional<long> current, long offset, long count)
    {
        if (count <= 0)
            return std::nullopt;
        if (!current)
            return offset < 0 ? size_t(count - 1) : 0;
        return size_t(((*current + offset) % count + count) % count);
    }

}

std::vector<SwitcherEntry> SwitcherList::entries(const std::vector<SwitcherCandidate>& candidates)
{
    auto active = [](VMState state) { return state != VMState::stopped && state != VMState::error; };
    std::vector<SwitcherEntry> list;
    for (auto& candidate : candidates) {
        bool hasLiveCopy = std::any_of(candidates.begin(), candidates.end(), [&](const SwitcherCandidate& other) {
            return other.originalOf == candidate.id && active(other.state);
        });
        bool disposable = candidate.originalOf.has_value();
        auto kind = SwitcherList::kind(
            candidate.state, candidate.hasSavedState, candidate.isInstalled, disposable, hasLiveCopy);
        if (!kind)
            continue;
        auto lastActive = candidate.startedAt ? candidate.startedAt
            : candidate.savedStateDate        ? candidate.savedStateDate
                                              : candidate.lastRunAt;
        list.push_back({ candidate.id, candidate.name, *kind, lastActive, disposable });
    }
    return sorted(std::move(list));
}

std::optional<size_t> SwitcherList::keptSelection(
    const std::vector<SwitcherEntry>& entries, const std::optional<UUID>& keep, std::optional<size_t> previous)
{
    if (keep) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].id == *keep)
                return i;
    }
    if (entries.empty())
        return std::nullopt;
    if (previous)
        return std::min(*previous, entries.size() - 1);
    return 0;
}

}
