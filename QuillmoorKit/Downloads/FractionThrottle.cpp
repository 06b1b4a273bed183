/*
 * Compares each fraction with the last one that passed, starting at -1.0 so that 0.0 gets through.
 */
#include "QuillmoorKit/Downloads/FractionThrottle.h"

namespace qm {

bool FractionThrottle::pass(double fraction)
{
    if (fraction < 1.0 && fraction - lastReported < 0.01)
        return false;
    lastReported = fraction;
    return true;
}

}
