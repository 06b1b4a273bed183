#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Core/UUID.h"

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

// The application's own preferences that downloads keep.
namespace qm::AppPreferences {

// "downloads.paused": the VMs whose download the user paused. Texts that aren't UUIDs are skipped.
std::set<UUID> pausedDownloads(const Preferences& preferences);
// Stored as UUID texts in sorted order.
void setPausedDownloads(Preferences& preferences, const std::set<UUID>& ids);

// "library.path": the library folder; the default library when missing or empty.
std::filesystem::path libraryPath(const Preferences& preferences);
// Removes the key when the folder is the default library.
void setLibraryPath(Preferences& preferences, const std::filesystem::path& folder);
// "library.externalBundles": the VM packages kept outside the library, in stored order.
std::vector<std::filesystem::path> externalBundles(const Preferences& preferences);
// Stored standardized, each path once, sorted.
void setExternalBundles(Preferences& preferences, const std::vector<std::filesystem::path>& bundles);
// "savedState.emptyDiskAcknowledged.<UUID>": the saved state the user chose to resume on an empty disk.
std::optional<Date> emptyDiskAcknowledged(const Preferences& preferences, const UUID& id);
void setEmptyDiskAcknowledged(Preferences& preferences, const UUID& id, Date date);
// "installs.failed.<UUID>": how an install failed whose Config.json couldn't be given its last
// error, so that a later launch shows the failure instead of starting it again unasked.
struct KeptInstallFailure {
    std::string title;
    std::string message;
    bool operator==(const KeptInstallFailure&) const = default;
};
std::optional<KeptInstallFailure> keptInstallFailure(const Preferences& preferences, const UUID& id);
// None removes the key.
void keepInstallFailure(Preferences& preferences, const UUID& id, const std::optional<KeptInstallFailure>& failure);

}
