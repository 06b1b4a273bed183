#include "QuillmoorKit/Library/SnapshotResumePlan.h"

namespace qm {

SnapshotResumePlan snapshotResumePlan(VMState state)
{
    switch (state) {
    case VMState::stopped:
    case VMState::error:
        return SnapshotResumePlan::leaveStopped;
    case VMState::pausing:
    case VMState::paused:
        return SnapshotResumePlan::stayPaused;
    case VMState::starting:
    case VMState::running:
    case VMState::resuming:
    case VMState::stopping:
    case VMState::saving:
    case VMState::restoring:
        return SnapshotResumePlan::run;
    }
    return SnapshotResumePlan::leaveStopped;
}

}
