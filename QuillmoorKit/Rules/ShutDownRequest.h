#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/Rules/VMState.h"

#include <cstdint>
#include <optional>

namespace qm {

// A request to the guest to shut itself down: when it lapses, whether a pause cancels it, and whether
// a stop that arrives later still counts as the requested one. The clock is passed in.
struct ShutDownRequest {
    static constexpr double defaultTimeout = 60;
    static constexpr double defaultLateWindow = 600;

    // When the pending request was made; none when no request is pending.
    std::optional<Date> requestedAt;
    // Counts the requests made; identifies the latest one.
    int64_t generation = 0;
    bool pausedSinceRequest = false;
    // When the request that last lapsed had been made.
    std::optional<Date> lapsedRequestAt;
    // Seconds the guest has to stop before the request lapses.
    double timeout = defaultTimeout;
    // Seconds after the lapsed request was made during which a stop still counts as requested.
    double lateWindow = defaultLateWindow;

    // Starts a request; returns its token.
    int64_t begin(Date now);
    void clear();
    bool isPending() const { return requestedAt.has_value(); }
    // True when the request with this token lapsed now (the guest did not stop in time).
    bool lapseIfDue(int64_t token, VMState state, Date now);
    // Called on every run-state change; true when a pause and resume dropped the request.
    bool noteStateChange(VMState from, VMState to);
    bool expectsStop(Date now) const;

    bool operator==(const ShutDownRequest&) const = default;
};

}
