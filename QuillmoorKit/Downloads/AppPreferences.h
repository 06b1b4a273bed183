#pragma once

#include "Platform/Core/Preferences.h"
#include "Platform/Core/UUID.h"

#include <set>

// The application's own preferences that downloads keep.
namespace qm::AppPreferences {

// "downloads.paused": the VMs whose download the user paused. Texts that aren't UUIDs are skipped.
std::set<UUID> pausedDownloads(const Preferences& preferences);
// Stored as UUID texts in sorted order.
void setPausedDownloads(Preferences& preferences, const std::set<UUID>& ids);

}
