/*
 * Declares the modes for keeping the computer awake, the demand that asks for it, and the
 * functions that turn both into a decision.
 */
#pragma once

#include "QuillmoorKit/Runtime/PowerReading.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

enum class KeepAwakeMode { never, whileRunning, whileRunningOnPower };
std::string_view toString(KeepAwakeMode mode);
// Gives nullopt for an unknown string, where fromPreference falls back to a mode instead.
std::optional<KeepAwakeMode> keepAwakeMode(std::string_view raw);
std::string_view title(KeepAwakeMode mode);

namespace KeepAwakeModes {
    std::vector<KeepAwakeMode> options(bool hasBattery);
    KeepAwakeMode effective(KeepAwakeMode mode, bool hasBattery);
    // The stored preference "energy.keepAwake": unknown or absent values mean on power adapter.
    KeepAwakeMode fromPreference(const std::optional<std::string>& stored);
}

// A count of zero or less means no demand. Equality compares the raw counts, so { 0, 0 } and { -1,
// 0 } are both empty yet not equal.
struct KeepAwakeDemand {
    int64_t runningVMs = 0;
    int64_t transfers = 0;
    bool operator==(const KeepAwakeDemand&) const = default;
    bool isEmpty() const { return runningVMs <= 0 && transfers <= 0; }
};

namespace KeepAwakePolicy {
    inline constexpr const char* statusTitle = "Keeping your computer awake";
    bool shouldHold(KeepAwakeMode mode, const KeepAwakeDemand& demand, const PowerReading& power);
    bool watchesPowerSource(KeepAwakeMode mode, const KeepAwakeDemand& demand, bool hasBattery);
    std::string reason(const KeepAwakeDemand& demand);
}

}
