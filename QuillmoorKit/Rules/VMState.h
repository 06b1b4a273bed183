#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <array>
#include <optional>
#include <string_view>

namespace qm {

enum class VMAction;

// The run state that a VM's runner keeps and every engine driver reports.
enum class VMState { stopped, starting, running, pausing, paused, resuming, stopping, saving, restoring, error };

inline constexpr std::array<VMState, 10> allVMStates
    = { VMState::stopped, VMState::starting, VMState::running, VMState::pausing, VMState::paused, VMState::resuming,
          VMState::stopping, VMState::saving, VMState::restoring, VMState::error };

std::string_view toString(VMState state);
template <> std::optional<VMState> fromString<VMState>(std::string_view text);

// The words used for the state in messages ("suspending" for `saving`).
std::string_view phrase(VMState state);
// Every state but `stopped` and `error`.
bool isActive(VMState state);
bool isTransitioning(VMState state);
// The state's own action table, before the runner's flags are applied.
bool permits(VMState state, VMAction action);
// The transitional state an action taken in `state` leads to.
std::optional<VMState> transitionState(VMState state, VMAction action);

}
