/*
 * Decides whether the computer should be held awake, from the chosen mode, the current work and
 * the power state, and words the reason. A stored string becomes a mode in fromPreference,
 * effective adapts it to a computer without a battery, and shouldHold gives the answer. The
 * functions keep no state, so a caller has to ask again when demand or power changes.
 */
#include "QuillmoorKit/Runtime/KeepAwakePolicy.h"

namespace qm {

std::string_view toString(KeepAwakeMode mode)
{
    switch (mode) {
    case KeepAwakeMode::never:
        return "never";
    case KeepAwakeMode::whileRunning:
        return "whileRunning";
    case KeepAwakeMode::whileRunningOnPower:
        return "whileRunningOnPower";
    }
    return "whileRunningOnPower";
}

// Compares against toString, so both directions share one spelling. The match is exact and
// case-sensitive, and a new mode has to be added to this list to be found.
std::optional<KeepAwakeMode> keepAwakeMode(std::string_view raw)
{
    for (auto mode : { KeepAwakeMode::never, KeepAwakeMode::whileRunning, KeepAwakeMode::whileRunningOnPower })
        if (toString(mode) == raw)
            return mode;
    return std::nullopt;
}

std::string_view title(KeepAwakeMode mode)
{
    switch (mode) {
    case KeepAwakeMode::never:
        return "Never";
    case KeepAwakeMode::whileRunning:
        return "While a VM Is Running";
    case KeepAwakeMode::whileRunningOnPower:
        return "While a VM Is Running on Power Adapter";
    }
    return "Never";
}

std::vector<KeepAwakeMode> KeepAwakeModes::options(bool hasBattery)
{
    if (hasBattery)
        return { KeepAwakeMode::never, KeepAwakeMode::whileRunning, KeepAwakeMode::whileRunningOnPower };
    return { KeepAwakeMode::never, KeepAwakeMode::whileRunning };
}

// Without a battery the power mode is not among the options. It becomes whileRunning, for which
// shouldHold gives the same answer on such a computer.
KeepAwakeMode KeepAwakeModes::effective(KeepAwakeMode mode, bool hasBattery)
{
    return mode == KeepAwakeMode::whileRunningOnPower && !hasBattery ? KeepAwakeMode::whileRunning : mode;
}

KeepAwakeMode KeepAwakeModes::fromPreference(const std::optional<std::string>& stored)
{
    if (stored == "never")
        return KeepAwakeMode::never;
    if (stored == "whileRunning")
        return KeepAwakeMode::whileRunning;
    return KeepAwakeMode::whileRunningOnPower;
}

bool KeepAwakePolicy::shouldHold(KeepAwakeMode mode, const KeepAwakeDemand& demand, const PowerReading& power)
{
    if (demand.isEmpty())
        return false;
    switch (mode) {
    case KeepAwakeMode::never:
        return false;
    case KeepAwakeMode::whileRunning:
        return true;
    case KeepAwakeMode::whileRunningOnPower:
        // Only a battery that is present and in use lets the computer sleep.
        return !(power.hasBattery && power.onBattery);
    }
    return false;
}

// In the other modes, or with no demand, the power source cannot change what shouldHold returns.
bool KeepAwakePolicy::watchesPowerSource(KeepAwakeMode mode, const KeepAwakeDemand& demand, bool hasBattery)
{
    return !demand.isEmpty() && mode == KeepAwakeMode::whileRunningOnPower && hasBattery;
}

std::string KeepAwakePolicy::reason(const KeepAwakeDemand& demand)
{
    if (demand.runningVMs <= 0)
        return demand.transfers <= 0 ? "Quillmoor" : "Quillmoor is downloading or installing an OS";
    // Tested before the VM count, so 3 VMs and 1 transfer still read "a VM".
    if (demand.transfers >= 1)
        return "Quillmoor is running a VM and installing an OS";
    if (demand.runningVMs == 1)
        return "Quillmoor is running a VM";
    return "Quillmoor is running " + std::to_string(demand.runningVMs) + " VMs";
}

}
