/*
 * Decides whether the user must be asked before a state saved on a nearly empty disk is dealt
 * with, and supplies the text of that question. An acknowledgement holds only for the state it was
 * given for, recognised by its save time.
 */
#include "QuillmoorKit/Library/EmptyDiskSavedState.h"

#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm::EmptyDiskSavedState {

bool needsConfirmation(bool hasSavedState, std::optional<int64_t> diskAllocatedBytes, std::optional<Date> savedAt,
    std::optional<Date> acknowledgedAt)
{
    // An unknown disk size never asks, nor does a disk with exactly emptyDiskBytes allocated.
    if (!hasSavedState || !diskAllocatedBytes || *diskAllocatedBytes >= emptyDiskBytes)
        return false;
    if (!acknowledgedAt)
        return true;
    if (!savedAt)
        return false;
    // Either time may be the later one, so the gap is taken without its sign. Half a second apart
    // counts as the same state; two seconds asks again.
    auto difference = *savedAt > *acknowledgedAt ? *savedAt - *acknowledgedAt : *acknowledgedAt - *savedAt;
    return difference > std::chrono::seconds(1);
}

SavedStateRestore::Confirmation confirmation(
    const std::string& name, const std::string& systemName, std::optional<int64_t> stateBytes)
{
    return { "Start \u201C" + VMFormat::isolated(name) + "\u201D Fresh?",
        systemName
            + " isn't installed on this VM's disk yet. It was suspended while its installer was running, and that "
              "session can't be resumed reliably. Starting fresh discards the suspended state"
            + SavedStateRestore::sizePart(stateBytes)
            + ": anything done in the live session is lost. The installer starts again from its disc." };
}

}
