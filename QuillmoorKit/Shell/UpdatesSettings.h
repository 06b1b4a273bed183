#pragma once

#include "Platform/Core/Date.h"

#include <optional>
#include <string>

namespace qm {

// What the Updates section of the settings reads of an updater. This build has none: new versions
// come with the system's packages, so the section shows updates as off and says why.
struct UpdaterState {
    bool isRunning = false;
    bool canCheckForUpdates = false;
    bool automaticallyChecks = false;
    std::optional<Date> lastUpdateCheckDate;
    // Why updates are off; none while an updater runs.
    std::optional<std::string> disabledReason = "Updater not started.";

    static UpdaterState thisBuild();
};

namespace UpdatesSettings {
    inline constexpr const char* title = "Updates";
    inline constexpr const char* automaticChecks = "Automatically check for updates";
    inline constexpr const char* checkNow = "Check Now";
    inline constexpr const char* unavailable = "Updates aren't available in this build.";

    // "Last checked: never", or "Last checked: " and the date as `formatted` writes it.
    std::string lastCheckedText(const std::optional<Date>& date, const std::string& formatted = {});
}

}
