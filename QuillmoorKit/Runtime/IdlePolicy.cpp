/*
 * Stores a VM's idle policy, judges when it is due and tracks the attempts to carry it out. A
 * policy is read from the config's unknown keys, `decide` turns it and the last input time into a
 * desired action, and `IdleAttempts::next` picks what to try now. The caller reports the outcome
 * through `finished`, which shapes the following pick. Nothing here pauses or suspends a VM
 * itself.
 */
#include "QuillmoorKit/Runtime/IdlePolicy.h"

#include "Platform/Text/Text.h"

#include <algorithm>
#include <cmath>

namespace qm {

std::string_view toString(IdleAction action)
{
    switch (action) {
    case IdleAction::none:
        return "none";
    case IdleAction::pause:
        return "pause";
    case IdleAction::suspend:
        return "suspend";
    }
    // Reached only by a value outside the enumerators.
    return "none";
}

template <> std::optional<IdleAction> fromString<IdleAction>(std::string_view text)
{
    // Searches through `toString`, so reading and writing share one spelling. The match is exact,
    // including case.
    for (auto action : { IdleAction::none, IdleAction::pause, IdleAction::suspend })
        if (toString(action) == text)
            return action;
    return std::nullopt;
}

std::string_view toString(AutoAction action)
{
    return action == AutoAction::pause ? "pause" : "suspend";
}

std::string IdlePolicy::durationText(int64_t minutes)
{
    // Only whole hours are shown as hours: 90 gives "90 min" and 120 gives "2 hours".
    if (minutes < 60 || minutes % 60 != 0)
        return std::to_string(minutes) + " min";
    if (minutes == 60)
        return "1 hour";
    return std::to_string(minutes / 60) + " hours";
}

std::string IdlePolicy::summary() const
{
    if (!isEnabled())
        return "Off";
    return std::string(action == IdleAction::suspend ? "Suspend" : "Pause") + " after " + durationText(minutes);
}

JSONValue IdlePolicy::jsonValue() const
{
    return JSONValue(JSONValue::Object {
        { "action", JSONValue(std::string(toString(action))) }, { "minutes", JSONValue(minutes) } });
}

std::optional<IdlePolicy> IdlePolicy::fromJSON(const JSONValue& value)
{
    auto object = value.asObject();
    if (!object)
        return std::nullopt;
    auto action = object->find("action");
    // A missing or unknown action rejects the whole policy, whereas missing or unreadable minutes
    // only fall back to 15.
    if (action == object->end() || !action->second.asString())
        return std::nullopt;
    auto parsed = fromString<IdleAction>(*action->second.asString());
    if (!parsed)
        return std::nullopt;
    int64_t minutes = 15;
    if (auto found = object->find("minutes"); found != object->end())
        if (auto number = found->second.intValue())
            minutes = *number;
    // Stored minutes of 0 or -5 become 1, so a parsed policy always has a positive delay.
    return IdlePolicy { *parsed, std::max<int64_t>(minutes, 1) };
}

IdlePolicy IdlePolicy::forConfig(const VMConfig& config)
{
    auto found = config.unknownKeys.find(key);
    if (found == config.unknownKeys.end())
        return defaultPolicy();
    // An entry that can't be parsed counts as the default, just like an absent one.
    return fromJSON(found->second).value_or(defaultPolicy());
}

void IdlePolicy::store(VMConfig& config) const
{
    // The default leaves no entry behind. An action of none with 30 minutes differs from the
    // default, so it is stored and its minutes survive.
    if (*this == defaultPolicy())
        config.unknownKeys.erase(key);
    else
        config.unknownKeys.insert_or_assign(key, jsonValue());
}

namespace IdleEvaluator {

    bool isWatched(const IdlePolicy& policy, VMState state, bool windowIsFront, bool hasWindow)
    {
        return policy.action != IdleAction::none && policy.minutes > 0 && state == VMState::running && hasWindow
            && !windowIsFront;
    }

    std::optional<AutoAction> decide(const IdlePolicy& policy, VMState state, bool windowIsFront, bool hasWindow,
        Date lastInput, Date now, bool canSuspend)
    {
        if (!isWatched(policy, state, windowIsFront, hasWindow))
            return std::nullopt;
        // With 15 minutes the action is due from 900 seconds on; a last input later than `now`
        // gives a negative idle time, which is never due.
        double idle = std::chrono::duration<double>(now - lastInput).count();
        // A delay too large to reach is never due.
        if (idle < double(policy.minutes) * 60.0)
            return std::nullopt;
        // A policy that asks for suspend falls back to pause when the VM can't be suspended.
        return policy.action == IdleAction::suspend && canSuspend ? AutoAction::suspend : AutoAction::pause;
    }

    double nextCheckInterval(
        const std::vector<std::pair<IdlePolicy, Date>>& watched, Date now, double minimum, double maximum)
    {
        std::optional<double> soonest;
        for (auto& [policy, lastInput] : watched) {
            if (policy.action == IdleAction::none || policy.minutes < 1)
                continue;
            // Last input 600 seconds ago with a delay of 15 minutes leaves -600 + 900 = 300
            // seconds.
            double remaining = std::chrono::duration<double>(lastInput - now).count() + double(policy.minutes) * 60.0;
            soonest = soonest ? std::min(*soonest, remaining) : remaining;
        }
        if (!soonest)
            return maximum;
        // An overdue VM has a negative remainder, which is raised to the minimum. The maximum is
        // applied last, so it wins if the two limits conflict.
        return std::min(std::max(*soonest, minimum), maximum);
    }

}

std::optional<AutoAction> IdleAttempts::next(std::optional<AutoAction> desired, bool canPause)
{
    // One attempt at a time: nothing new starts until `finished` clears the one in flight.
    if (!desired || inFlight || isBackedOff)
        return std::nullopt;
    if (*desired == AutoAction::suspend && !failed.count(AutoAction::suspend)) {
        inFlight = AutoAction::suspend;
        return inFlight;
    }
    // Reached for a desired pause, and also for a desired suspend that has already failed.
    if (canPause && !failed.count(AutoAction::pause)) {
        inFlight = AutoAction::pause;
        return inFlight;
    }
    // Nothing is left to try, so later calls return at the top instead of repeating failed
    // actions.
    isBackedOff = true;
    return std::nullopt;
}

void IdleAttempts::finished(AutoAction action, bool succeeded)
{
    // A report for a different action leaves the current attempt in flight, but its failure is
    // still recorded below.
    if (inFlight == action)
        inFlight.reset();
    if (!succeeded)
        failed.insert(action);
}

std::string IdleAttempts::failureNotice(
    AutoAction failed, std::optional<AutoAction> fallback, const std::optional<std::string>& errorText)
{
    std::string text = "Couldn't " + std::string(toString(failed)) + " it automatically";
    if (errorText) {
        auto detail = Text::trimmed(*errorText, " \t\r\n");
        if (!detail.empty())
            text += ": " + std::string(detail);
    }
    // Error text may already end in a full stop, which must not be doubled.
    if (text.back() != '.')
        text += ".";
    if (!fallback)
        text += " It keeps running until you use it again.";
    else if (*fallback == AutoAction::suspend)
        text += " Suspended it instead.";
    else
        text += " Paused it instead.";
    return text;
}

}
