#pragma once

#include "QuillmoorKit/Control/ControlRequest.h"

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace qm {

// What a request that came through a link may do.
struct ControlLinkAction {
    struct Refused {
        std::string text;
        bool operator==(const Refused&) const = default;
    };
    struct ReadOnly {
        bool operator==(const ReadOnly&) const = default;
    };
    struct StateChanging {
        bool operator==(const StateChanging&) const = default;
    };
    std::variant<Refused, ReadOnly, StateChanging> value;

    bool operator==(const ControlLinkAction&) const = default;
};

// The question asked before a link changes a VM.
struct ControlLinkConfirmation {
    std::string title;
    std::string message;
    std::string confirmTitle;
    bool isDestructive = false;

    bool operator==(const ControlLinkConfirmation&) const = default;
};

namespace ControlLinkPolicy {

    using Clock = std::chrono::steady_clock;
    inline constexpr std::chrono::milliseconds activeGrace { 1500 };

    ControlLinkAction action(const ControlRequest& request, const std::string& vmName, bool isTemplate);
    ControlLinkConfirmation confirmation(const ControlRequest& request, const std::string& vmName);

    // True only when the application is active and has been for at least activeGrace, so a link
    // that arrives as the application comes to the front still asks.
    bool skipsConfirmation(bool isActive, std::optional<Clock::time_point> activeSince, Clock::time_point now);
    inline bool isAppInUse(bool isActive, std::optional<Clock::time_point> activeSince, Clock::time_point now)
    {
        return skipsConfirmation(isActive, activeSince, now);
    }
    // Whether the question must be asked: only for a state-changing action while not in use.
    bool needsConfirmation(const ControlLinkAction& action, bool inUse);

}

}
