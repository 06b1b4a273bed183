/*
 * Pure functions that derive the Dock policy, badge, symbol and label from values passed in; no
 * state is kept, so callers must ask again whenever an input changes.
 */
#include "QuillmoorKit/Control/DockPresence.h"

namespace qm::DockPresence {

Policy policy(bool hideWhenHeadless, bool menuBarItemShown, int64_t runningVMs, bool windowVisible)
{
    return hideWhenHeadless && menuBarItemShown && runningVMs >= 1 && !windowVisible ? Policy::accessory
                                                                                     : Policy::regular;
}

std::optional<std::string> badgeLabel(int64_t runningVMs)
{
    if (runningVMs < 1)
        return std::nullopt;
    return std::to_string(runningVMs);
}

std::string symbolName(int64_t runningVMs)
{
    return runningVMs <= 0 ? "shippingbox" : "shippingbox.fill";
}

std::string runningLabel(int64_t runningVMs)
{
    if (runningVMs == 0)
        return "Quillmoor";
    if (runningVMs == 1)
        return "Quillmoor, 1 VM running";
    // Zero and one were handled above, so negative counts also take the plural wording.
    return "Quillmoor, " + std::to_string(runningVMs) + " VMs running";
}

}
