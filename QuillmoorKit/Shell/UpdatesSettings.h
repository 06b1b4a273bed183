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

    // "Last checked: never", or "Last checked: " and the date as `formatted` writes it.
    std::string lastCheckedText(const std::optional<Date>& date, const std::string& formatted = {});
}

}
