/*
 * Turns engines into their stored names and back; reading searches the output of toString, so both
 * directions share one spelling.
 */
#include "QuillmoorKit/Configuration/VMEngine.h"

namespace qm {

std::string_view toString(VMEngine engine)
{
    switch (engine) {
    case VMEngine::appleVirtualization:
        return "appleVirtualization";
    case VMEngine::qemuAccelerated:
        return "qemuAccelerated";
    case VMEngine::qemuEmulated:
        break;
    }
    return "qemuEmulated";
}

template <> std::optional<VMEngine> fromString<VMEngine>(std::string_view text)
{
    // An engine left out of this list would still be written but read back as nullopt.
    for (VMEngine engine : { VMEngine::appleVirtualization, VMEngine::qemuAccelerated, VMEngine::qemuEmulated })
        if (toString(engine) == text)
            return engine;
    return std::nullopt;
}

}
