#pragma once

#include "Platform/Core/Date.h"

#include <optional>
#include <string>

namespace qm {

// The texts of the Updates section of the settings, which reads the application's updater.
namespace UpdatesSettings {
    inline constexpr const char* title = "Updates";
    inline constexpr const char* automaticChecks = "Automatically check for updates";
    inline constexpr const char* checkNow = "Check Now";
    inline constexpr const char* unavailable = "Updates aren't available in this build.";

    // The row that announces a waiting update in a settings pane or a window.
    inline constexpr const char* availableSymbol = "arrow.down.circle.fill";
    inline constexpr const char* updateButton = "Update\u2026";
    inline std::string availableText(const std::string& version)
    {
        return "Version " + version + " is available";
    }

    // "Last checked: never", or "Last checked: " and the date as `formatted` writes it.
    std::string lastCheckedText(const std::optional<Date>& date, const std::string& formatted = {});
}

}
