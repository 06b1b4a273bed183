#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

namespace qm {

// Bytes of file data written (or unpacked) so far, against the manifest's data total.
struct ArchiveProgress {
    int64_t completedBytes = 0;
    int64_t totalBytes = 0;

    double fraction() const
    {
        if (totalBytes <= 0)
            return 0;
        return std::min(1.0, double(completedBytes) / double(totalBytes));
    }

    bool operator==(const ArchiveProgress&) const = default;
};

// Answers false to cancel.
using ArchiveProgressCallback = std::function<bool(const ArchiveProgress&)>;

}
