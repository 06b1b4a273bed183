#include "QuillmoorKit/Library/SleepPauseTracker.h"

#include <algorithm>

namespace qm {

std::vector<UUID> SleepPauseTracker::recordPaused(const std::vector<UUID>& ids)
{
    pausedForSleep.insert(ids.begin(), ids.end());
    return ids;
}

void SleepPauseTracker::forget(const UUID& id)
{
    pausedForSleep.erase(id);
}

std::vector<UUID> SleepPauseTracker::takeResumable(const std::set<UUID>& pausedNow)
{
    std::vector<UUID> resumable;
    for (const auto& id : pausedForSleep)
        if (pausedNow.contains(id))
            resumable.push_back(id);
    std::sort(resumable.begin(), resumable.end(), [](const UUID& a, const UUID& b) { return a.text() < b.text(); });
    pausedForSleep.clear();
    return resumable;
}

}
