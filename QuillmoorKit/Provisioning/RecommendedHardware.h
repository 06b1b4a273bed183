#pragma once

#include "Platform/Core/Json.h"

#include <cstdint>

namespace qm {

// A catalogue entry's suggested VM size.
struct RecommendedHardware {
    int64_t cpuCount = 0;
    int64_t memoryMB = 0;
    int64_t diskGB = 0;

    bool operator==(const RecommendedHardware&) const = default;

    static RecommendedHardware fromJson(const Json& json);
    Json toJson() const;
};

}
