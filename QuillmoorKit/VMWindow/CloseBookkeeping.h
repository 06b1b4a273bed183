#pragma once

#include "QuillmoorKit/Rules/VMState.h"

#include <cstdint>
#include <optional>

namespace qm {

// A window's wait for its VM to stop before it closes.
struct CloseBookkeeping {
    bool closeWhenStopped = false;
    // The runner's dropped shut-down count when a shut down was asked for; none for a suspend.
    std::optional<int64_t> shutDownMark;

    void markSuspend(bool busy, bool configRead, bool enoughSpace);
    void markShutDown(bool busy, int64_t droppedShutDownCount);
    // After the shut down was asked for: a request the runner didn't take up ends the wait, but a
    // paused VM's shut down goes ahead without the shutting-down flag.
    void shutDownAsked(bool isShuttingDownNow, bool wasPausedNotShuttingDown);
    // On every refresh; true when the window is to close now.
    bool settle(VMState previous, VMState now, int64_t droppedShutDownCount);
    void reset() { *this = {}; }

    bool operator==(const CloseBookkeeping&) const = default;
};

}
