#pragma once

#include "QuillmoorKit/Engine/EngineRunState.h"
#include "QuillmoorKit/Rules/VMState.h"

#include <string>

namespace qm::QEMUDriverLogic {

// What an engine state change means for the runner.
struct Event {
    enum class Kind { failed, none, stopped };
    Kind kind = Kind::none;
    // The engine's message; `failed` only.
    std::string message;

    static Event failed(std::string message) { return { Kind::failed, std::move(message) }; }
    static Event none() { return { Kind::none, {} }; }
    static Event stopped() { return { Kind::stopped, {} }; }
    bool operator==(const Event&) const = default;
};

// Engine VMs never pass through pausing or resuming.
VMState vmState(const EngineRunState& state);

// A stop or failure counts only when the VM was up; a failure while starting reaches the runner
// as the start's own error instead.
Event event(const EngineRunState& old, const EngineRunState& next);

}
