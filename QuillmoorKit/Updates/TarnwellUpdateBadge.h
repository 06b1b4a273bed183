#pragma once

#include <algorithm>
#include <cmath>

namespace qm {

// The dot that marks an icon while an update waits, in the icon's top-right corner.
namespace TarnwellUpdateBadge {
    // Its diameter in points for an image `height` points high: about a third, 5 or 6 points.
    inline double diameter(double height)
    {
        return std::clamp(std::round(height * 0.36), 5.0, 6.0);
    }
    // The transparent ring cut around the dot, in points.
    inline constexpr double ring = 1.25;
}

}
