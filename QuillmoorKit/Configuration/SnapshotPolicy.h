#pragma once

#include "Platform/Core/Json.h"

#include <cstdint>

namespace qm {

// Whether a snapshot is taken automatically before each start, and how many of those to keep.
struct SnapshotPolicy {
    static constexpr int64_t minimumKeep = 1;
    static constexpr int64_t maximumKeep = 20;

    bool automaticBeforeStart = false;
    int64_t keep = 3;

    // For user input: keep is clamped to 1...20. Reading a stored policy does not clamp.
    static SnapshotPolicy make(bool automaticBeforeStart, int64_t keep);

    bool operator==(const SnapshotPolicy&) const = default;

    static SnapshotPolicy fromJson(const Json& json);
    Json toJson() const { return Json { { "automaticBeforeStart", automaticBeforeStart }, { "keep", keep } }; }
};

}
