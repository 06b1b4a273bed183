#pragma once

#include <string>

namespace qm {

// Whether a Windows guest can be made now: the engine is there, can be installed first, or can't.
enum class WindowsGuestAvailability { ready, needsEngine, unavailable };

namespace WindowsGuestAvailabilityText {
    // The Windows card's subtitle in the new-VM assistant.
    std::string subtitle(bool builtForIntel, WindowsGuestAvailability availability);
}

}
