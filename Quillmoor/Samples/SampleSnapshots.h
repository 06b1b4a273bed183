#pragma once

#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/Snapshots/VMSnapshot.h"

#include <vector>

namespace quillmoor {

// Real snapshots of a sample VM, taken with the snapshot store over its bundle: "Fresh Install",
// "Before Upgrade" and an automatic "Before Start" that holds a running state, then a return to
// the first and "Try KDE Plasma" from there, so that the upgrade line becomes a branch. The disk
// gets a few megabytes of data first so that the snapshots have sizes. Returns them oldest first.
std::vector<qm::VMSnapshot> addSampleSnapshots(const qm::VMItem& item, qm::Date now);

}
