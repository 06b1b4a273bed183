#pragma once

namespace qm {

// Passes a fraction only when it moved on by at least a hundredth, or reached the end, so that
// observers redraw about a hundred times per file at most.
struct FractionThrottle {
    double lastReported = -1.0;
    bool pass(double fraction);
};

}
