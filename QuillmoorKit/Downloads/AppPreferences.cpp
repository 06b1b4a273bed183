#include "QuillmoorKit/Downloads/AppPreferences.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qm::AppPreferences {

static const std::string pausedKey = "downloads.paused";

std::set<UUID> pausedDownloads(const Preferences& preferences)
{
    std::set<UUID> ids;
    auto stored = preferences.value(pausedKey);
    if (!stored || !stored->is_array())
        return ids;
    for (const auto& entry : *stored)
        if (entry.is_string())
            if (auto id = UUID::parse(entry.get<std::string>()))
                ids.insert(*id);
    return ids;
}

void setPausedDownloads(Preferences& preferences, const std::set<UUID>& ids)
{
    std::vector<std::string> texts;
    for (const auto& id : ids)
        texts.push_back(id.text());
    std::sort(texts.begin(), texts.end());
    preferences.setValue(pausedKey, Json(texts));
}

}
