/*
 * Declares the idle policy kept in a VM's config, the stateless functions that judge it, and the
 * per-VM record of attempts. The evaluator gets times, window state and limits as arguments, so
 * its results depend on nothing else. `IdleAttempts` is the part that changes between checks, and
 * it needs each action handed out by `next` to be answered by `finished`.
 */
#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/Configuration/JSONValue.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Rules/VMState.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

enum class IdleAction { none, pause, suspend };
std::string_view toString(IdleAction action);
template <> std::optional<IdleAction> fromString<IdleAction>(std::string_view text);

// The automatic action actually tried on a VM.
enum class AutoAction { pause, suspend };
std::string_view toString(AutoAction action);

// What a VM does once idle long enough; stored under "autoPause" unless it is the default.
struct IdlePolicy {
    // These two initializers are the default policy, against which `store` compares. Changing them
    // also changes what configs without an entry mean.
    IdleAction action = IdleAction::none;
    int64_t minutes = 15;
    bool operator==(const IdlePolicy&) const = default;

    static constexpr const char* key = "autoPause";
    // Not a limit: `fromJSON` accepts other delays of one minute or more.
    static constexpr std::array<int64_t, 4> presetMinutes { 5, 15, 30, 60 };
    static constexpr const char* explanation
        = "Counts clicks and keys in its window. VMs running without a window are never paused or suspended.";
    static IdlePolicy defaultPolicy() { return {}; }

    bool isEnabled() const { return action != IdleAction::none && minutes > 0; }
    static std::string durationText(int64_t minutes);
    std::string summary() const;
    JSONValue jsonValue() const;
    static std::optional<IdlePolicy> fromJSON(const JSONValue& value);
    static IdlePolicy forConfig(const VMConfig& config);
    void store(VMConfig& config) const;
};

namespace IdleEvaluator {
    // True only for a running VM that has a window which is not in front, under an enabled policy.
    bool isWatched(const IdlePolicy& policy, VMState state, bool windowIsFront, bool hasWindow);
    std::optional<AutoAction> decide(const IdlePolicy& policy, VMState state, bool windowIsFront, bool hasWindow,
        Date lastInput, Date now, bool canSuspend);
    // Seconds until the next check, between `minimum` and `maximum`.
    double nextCheckInterval(
        const std::vector<std::pair<IdlePolicy, Date>>& watched, Date now, double minimum, double maximum);
}

// The automatic actions tried on one VM since its last reset.
struct IdleAttempts {
    // Only grows through `finished`, so a failed action is not tried again until the record is
    // reset.
    std::set<AutoAction> failed;
    // Set by `next` when it returns an action, and cleared by `finished` for that same action.
    std::optional<AutoAction> inFlight;
    // Neither method clears this; a fresh record does.
    bool isBackedOff = false;
    bool operator==(const IdleAttempts&) const = default;

    bool isReady() const { return !inFlight && !isBackedOff; }
    // Not a plain query: returning an action also marks it as in flight, so call it only when
    // ready to carry that action out.
    std::optional<AutoAction> next(std::optional<AutoAction> desired, bool canPause);
    void finished(AutoAction action, bool succeeded);
    static std::string failureNotice(
        AutoAction failed, std::optional<AutoAction> fallback, const std::optional<std::string>& errorText);
};

}
