#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/Library/SavedStateRestore.h"

#include <cstdint>
#include <optional>
#include <string>

// A state saved while an installer ran on a still empty disk can't be resumed reliably; the user
// is asked before resuming it.
namespace qm::EmptyDiskSavedState {

// Disks with less than this allocated count as empty.
inline constexpr int64_t emptyDiskBytes = 67'108'864;
// The preference key of the acknowledgement, followed by the VM's id.
inline constexpr const char* acknowledgedKeyPrefix = "savedState.emptyDiskAcknowledged.";

bool needsConfirmation(bool hasSavedState, std::optional<int64_t> diskAllocatedBytes, std::optional<Date> savedAt,
    std::optional<Date> acknowledgedAt);

SavedStateRestore::Confirmation confirmation(
    const std::string& name, const std::string& systemName, std::optional<int64_t> stateBytes);

}
