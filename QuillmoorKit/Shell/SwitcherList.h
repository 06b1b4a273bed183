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
}

}
