#pragma once

#include "Quillmoor/Samples/SnapshotCatalog.h"

#include <vector>

namespace quillmoor {

// The assistant's steps and the welcome sheet, each in the states a person should see.
std::vector<Snapshot> newVMSnapshots();

}
