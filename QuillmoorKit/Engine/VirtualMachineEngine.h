#pragma once

#include "Platform/Concurrency/AsyncStream.h"
#include "QuillmoorKit/Configuration/VMEngine.h"
#include "QuillmoorKit/Engine/EngineRunState.h"

namespace qm {

// An engine as the engine driver sees it. The operations may wait for the engine's turn; the
// throwing ones fail with the engine's own error type.
class VirtualMachineEngine {
public:
    virtual ~VirtualMachineEngine() = default;

    // Fixed for the engine's lifetime.
    virtual VMEngine kind() const = 0;
    virtual EngineRunState state() const = 0;
    virtual EngineDisplay display() const = 0;
    // A stream for one subscriber: the current state first, then every change.
    virtual AsyncStream<EngineRunState> stateChanges() = 0;

    virtual void start() = 0;
    // Asks the guest to shut down.
    virtual void requestStop() = 0;
    // Ends the engine processes.
    virtual void forceStop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Paused by the engine itself on a write the host's full disk refused, and not gone on since.
    virtual bool isHeldForRoom() const { return false; }
};

}
