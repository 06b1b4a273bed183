#pragma once

#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <optional>
#include <string>
#include <vector>

namespace qm::RemoteMachineList {

// The machine a typed text names: its id, else the only machine of that name, else the only one
// with that ssh alias (names and aliases compared ignoring case and diacritics). None otherwise.
std::optional<RemoteMachine> find(const std::string& text, const std::vector<RemoteMachine>& machines);

}
