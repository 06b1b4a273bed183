#pragma once

#include "Quillmoor/Samples/SnapshotCatalog.h"

#include <vector>

namespace quillmoor {

// The drives, network, port-forward and shared-folder editors and their sheets, over sample VMs.
std::vector<Snapshot> vmEditorSnapshots();

}
