/*
 * Tracks one request at a time through requestedAt. begin hands out a token, which lapseIfDue
 * later compares with generation; a lapse moves the time to lapsedRequestAt, where expectsStop
 * still finds it.
 */
#include "QuillmoorKit/Rules/ShutDownRequest.h"

#include <chrono>

namespace qm {

namespace {

    double secondsBetween(Date from, Date to)
    {
        return std::chrono::duration<double>(to - from).count();
    }

}

int64_t ShutDownRequest::begin(Date now)
{
    generation += 1;
    requestedAt = now;
    pausedSinceRequest = false;
    lapsedRequestAt.reset();
    return generation;
}

// Leaves generation alone, so tokens handed out earlier can't match a later request.
void ShutDownRequest::clear()
{
    requestedAt.reset();
    pausedSinceRequest = false;
    lapsedRequestAt.reset();
}

bool ShutDownRequest::lapseIfDue(int64_t token, VMState state, Date now)
{
    if (!requestedAt)
        return false;
    // A superseded request, or one whose VM isn't running, never lapses.
    if (token != generation || state != VMState::running || secondsBetween(*requestedAt, now) < timeout)
        return false;
    // Copied before the reset, since the late window counts from the request, not from the lapse.
    lapsedRequestAt = requestedAt;
    requestedAt.reset();
    pausedSinceRequest = false;
    return true;
}

bool ShutDownRequest::noteStateChange(VMState from, VMState to)
{
    if (!requestedAt)
        return false;
    if (to == VMState::pausing || to == VMState::paused) {
        pausedSinceRequest = true;
        return false;
    }
    // A guest that was paused and resumed is no longer expected to be shutting down.
    if (to == VMState::running && from != VMState::running && pausedSinceRequest) {
        clear();
        return true;
    }
    return false;
}

bool ShutDownRequest::expectsStop(Date now) const
{
    if (requestedAt)
        return true;
    // With the defaults, a request made at 0 that lapsed at 60 still explains a stop at 599
    // seconds, but not at 600.
    return lapsedRequestAt && secondsBetween(*lapsedRequestAt, now) < lateWindow;
}

}
