#pragma once

#include "Platform/Core/Json.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The host's power state.
struct PowerReading {
    bool hasBattery = false;
    bool onBattery = false;
    std::optional<int64_t> percent;
    bool operator==(const PowerReading&) const = default;

    static PowerReading unavailable() { return {}; }
    // From power-source descriptions in the system's shape and the providing source's type.
    static PowerReading fromSources(const std::vector<Json>& sources, const std::optional<std::string>& providingType);
    static PowerReading current();
};

// Fires the low-battery action once per discharge.
struct LowBatteryTrigger {
    bool firedThisCycle = false;
    bool operator==(const LowBatteryTrigger&) const = default;

    static constexpr int64_t defaultThreshold = 10;
    static constexpr std::array<int64_t, 5> thresholdChoices { 5, 10, 15, 20, 30 };
    // Stored thresholds below 1 (an unset setting reads 0) mean the default.
    static int64_t effectiveThreshold(int64_t stored) { return stored < 1 ? defaultThreshold : stored; }

    bool update(const PowerReading& reading, int64_t threshold, bool enabled);
};

}
