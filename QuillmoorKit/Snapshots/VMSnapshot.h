#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/UUID.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// One snapshot's record, `Snapshots/<ID>/Snapshot.json`.
struct VMSnapshot {
    UUID id;
    std::string name;
    Date createdAt;
    std::optional<UUID> parentID;
    bool includesRunningState = false;
    bool isAutomatic = false;

    bool operator==(const VMSnapshot&) const = default;

    // The name of a snapshot taken without one, given the snapshots that exist.
    static std::string defaultName(const std::vector<VMSnapshot>& existing, bool isAutomatic);
    // The name of the snapshot a restore of `restored` keeps of the present: "Before Restoring
    // “pre”", named after the snapshot first restored when `restored` is itself one of these.
    static std::string keptBeforeRestoring(const std::string& restored);

    Json toJSON() const;
    // Fails with JsonError when a required key is missing or malformed.
    static VMSnapshot fromJSON(const Json& json);
};

}
