#pragma once

#include "QuillmoorKit/Library/Tags.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"
#include "QuillmoorKit/RemoteMachines/SSHConfig.h"

#include <optional>
#include <string>
#include <vector>

namespace qm::RemoteMachineList {

// The machine a typed text names: its id, else the only machine of that name, else the only one
// with that ssh alias (names and aliases compared ignoring case and diacritics). None otherwise.
std::optional<RemoteMachine> find(const std::string& text, const std::vector<RemoteMachine>& machines);

// The machine a typed text names by the VM name rules (VMMatcher over each machine's reference);
// none when nothing or more than one machine matches.
std::optional<RemoteMachine> match(const std::string& text, const std::vector<RemoteMachine>& machines);

// The base, trimmed, else the base followed by " 2", " 3", ...: the first that no name in use
// equals ignoring case.
std::string uniqueName(const std::string& base, const std::vector<std::string>& namesInUse);

// New machines for the chosen hosts, in their order, each named after its alias and made unique.
// A host whose alias an existing machine already carries (ignoring case) is left out.
std::vector<RemoteMachine> imported(
    const std::vector<SSHConfigHost>& hosts, const std::vector<RemoteMachine>& machines, Date createdAt);

// The library's tags with the machines' tags counted in; a tag only machines use has no colour.
std::vector<TagSummary> tagSummaries(
    const std::vector<TagSummary>& library, const std::vector<RemoteMachine>& machines);

}
