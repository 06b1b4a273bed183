#pragma once

#include "Platform/Core/Json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The host's power sources in the shape of the system's power-source descriptions: one JSON
// object per source with "Type", "Is Present", "Power Source State", "Current Capacity" and
// "Max Capacity" where known, read from the kernel's power_supply class.
struct PowerSupplies {
    std::vector<Json> descriptions;
    // "AC Power" when a mains supply is online, "Battery Power" when only batteries remain, none
    // when nothing is known.
    std::optional<std::string> providingType;

    static constexpr const char* systemRoot = "/sys/class/power_supply";
    // An unreadable or missing root gives no sources.
    static PowerSupplies read(const std::filesystem::path& root = systemRoot);
};

}
