#include "QuillmoorKit/EngineInstallation/WindowsGuestAvailability.h"

namespace qm {

std::string WindowsGuestAvailabilityText::subtitle(
    bool builtForIntel, const std::optional<std::string>& downloadSize, WindowsGuestAvailability availability)
{
    std::string text = builtForIntel ? "Windows 11" : "Windows 11 on Arm";
    switch (availability) {
    case WindowsGuestAvailability::ready:
        return text + ", from your own disc image";
    case WindowsGuestAvailability::needsEngine:
        if (downloadSize && !downloadSize->empty())
            return text + ", with a one-time " + *downloadSize + " download";
        return text + ", with a one-time download";
    case WindowsGuestAvailability::unavailable:
        break;
    }
    return "Needs the Quillmoor Engine, which can't be downloaded right now";
}

}
