#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Rules/VMState.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// One VM the switcher lists.
struct SwitcherEntry {
    enum class Kind { running = 0, paused = 1, suspended = 2 };

    UUID id;
    std::string name;
    Kind kind;
    std::optional<Date> lastActive;
    bool isDisposable = false;

    bool operator==(const SwitcherEntry&) const = default;

    // "Running", "Running · Disposable", "Paused · Return to resume" or "Suspended · Return to resume".
    std::string stateLine() const;
    static std::optional<Kind> kindFromRaw(int raw);
};

// What the switcher needs to know of one VM of the library or of a throw-away run.
struct SwitcherCandidate {
    UUID id;
    std::string name;
    VMState state = VMState::stopped;
    bool hasSavedState = false;
    // Its settings were read and no install is pending.
    bool isInstalled = false;
    // For a throw-away copy: the VM it was copied from.
    std::optional<UUID> originalOf;
    std::optional<Date> startedAt;
    std::optional<Date> savedStateDate;
    std::optional<Date> lastRunAt;
};

// Which VMs the switcher lists, in what order, and where its selection starts and moves.
namespace SwitcherList {
    std::optional<SwitcherEntry::Kind> kind(
        VMState state, bool hasSavedState, bool isInstalled, bool isDisposable, bool hasLiveDisposableCopy);
    // Running, then paused, then suspended; the most recently active first, then by name as a file
    // browser sorts names. Stable.
    std::vector<SwitcherEntry> sorted(std::vector<SwitcherEntry> entries);
    // The entry after the VM in front, so that choosing at once switches away from it.
    std::optional<size_t> initialSelection(
        const std::vector<SwitcherEntry>& entries, const std::optional<UUID>& current);
    std::optional<size_t> wrappedIndex(std::optional<long> current, long offset, long count);
    // The library's VMs then the throw-away copies, made entries where they are listed, in order.
    // A VM counts as active last when it started, else when its state was saved, else when it last ran.
    std::vector<SwitcherEntry> entries(const std::vector<SwitcherCandidate>& candidates);
    // After the list changed: the VM to keep where it went, else the old index clamped to the list.
    std::optional<size_t> keptSelection(const std::vector<SwitcherEntry>& entries, const std::optional<UUID>& keep,
        std::optional<size_t> previous);
}

}
