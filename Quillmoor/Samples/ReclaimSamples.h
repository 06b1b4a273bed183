#pragma once

#include "Quillmoor/Samples/SnapshotCatalog.h"

#include <vector>

namespace quillmoor {

// The Reclaim Disk Space sheet before, after and on failure of a run over the sample library.
std::vector<Snapshot> reclaimSnapshots();

}
