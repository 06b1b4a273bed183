#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// A snapshot as the control protocol shows it.
struct SnapshotSummary {
    // The upper-case text of the snapshot's UUID.
    std::string id;
    std::string name;
    Date createdAt {};
    // Allocated bytes of the snapshot's folder.
    std::optional<int64_t> sizeBytes;

    Json toJson() const;
    static SnapshotSummary fromJson(const Json& object);

    bool operator==(const SnapshotSummary&) const = default;
};

}
