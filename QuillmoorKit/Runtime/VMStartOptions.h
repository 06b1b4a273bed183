#pragma once

namespace qm {

// Options of one driver start.
struct VMStartOptions {
    // Start a macOS guest into its Recovery system; the drivers of this build start the same way.
    bool recovery = false;
    bool operator==(const VMStartOptions&) const = default;
};

}
