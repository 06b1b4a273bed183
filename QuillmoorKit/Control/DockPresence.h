#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// How the application presents itself while VMs run without windows.
namespace DockPresence {

    // Same order as the platform's activation policies (regular 0, accessory 1).
    enum class Policy { regular, accessory };

    // Accessory only while the hide preference is on, the menu-bar item is shown, a VM runs and no window is visible.
    Policy policy(bool hideWhenHeadless, bool menuBarItemShown, int64_t runningVMs, bool windowVisible);
    // The count for the icon's badge; none below 1.
    std::optional<std::string> badgeLabel(int64_t runningVMs);
    // "shippingbox" when nothing runs, else "shippingbox.fill".
    std::string symbolName(int64_t runningVMs);
    // "Quillmoor", "Quillmoor, 1 VM running", "Quillmoor, <n> VMs running".
    std::string runningLabel(int64_t runningVMs);

}

}
