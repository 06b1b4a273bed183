#pragma once

#include "QuillmoorKit/Rules/VMState.h"

namespace qm {

// What becomes of a VM after a snapshot, decided by the state it was in when the snapshot was asked for.
enum class SnapshotResumePlan { leaveStopped, run, stayPaused };

SnapshotResumePlan snapshotResumePlan(VMState state);

}
