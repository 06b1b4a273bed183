#pragma once

#include "Quillmoor/Samples/SnapshotCatalog.h"

namespace quillmoor {

// The kit's three onboarding pages, filled as this application would fill them.
std::vector<Snapshot> onboardingSnapshots();

}
