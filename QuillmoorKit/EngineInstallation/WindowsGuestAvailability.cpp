#include "QuillmoorKit/EngineInstallation/WindowsGuestAvailability.h"

namespace qm {

std::string WindowsGuestAvailabilityText::subtitle(bool builtForIntel, WindowsGuestAvailability availability)
{
    std::string text = builtForIntel ? "Windows 11" : "Windows 11 on Arm";
    switch (availability) {
    case WindowsGuestAvailability::ready:
        return text + ", from your own disc image";
    case WindowsGuestAvailability::needsEngine:
        // Nothing is downloaded here: the engine is put together from the installed QEMU at once.
        return text + " in QEMU, from your own disc image";
    case WindowsGuestAvailability::unavailable:
        break;
    }
    return "Needs QEMU's packages, which aren't installed";
}

}
