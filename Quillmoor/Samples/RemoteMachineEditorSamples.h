#pragma once

#include "Quillmoor/Samples/SnapshotCatalog.h"

#include <vector>

namespace quillmoor {

// The remote machine sheet: empty, filled, with problems, with its options open, and importing.
std::vector<Snapshot> remoteMachineEditorSnapshots();

}
