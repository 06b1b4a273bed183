#pragma once

#include "Platform/Core/UUID.h"

#include <set>
#include <vector>

namespace qm {

// The VMs paused because the host went to sleep, to be resumed after it wakes.
struct SleepPauseTracker {
    std::set<UUID> pausedForSleep;

    // Records the VMs paused for sleep; gives the same list back.
    std::vector<UUID> recordPaused(const std::vector<UUID>& ids);
    void forget(const UUID& id);
    // The recorded VMs that are still paused, by upper-case id text; the record is emptied.
    std::vector<UUID> takeResumable(const std::set<UUID>& pausedNow);

    bool operator==(const SleepPauseTracker&) const = default;
};

}
