/*
 * Chooses an engine by guest kind and by whether guest and host architectures match, with nullopt
 * where none fits.
 */
#include "QuillmoorKit/Configuration/VMSupport.h"

namespace qm::VMSupport {

std::optional<VMEngine> engine(GuestOS guest, CPUArch guestArch, CPUArch hostArch)
{
    bool native = guestArch == hostArch;
    switch (guest) {
    case GuestOS::macOS:
        // Matching architectures aren't enough: macOS for x86_64 on an x86_64 host is refused.
        if (native && guestArch == CPUArch::arm64)
            return VMEngine::appleVirtualization;
        return std::nullopt;
    case GuestOS::linux:
        return native ? VMEngine::appleVirtualization : VMEngine::qemuEmulated;
    case GuestOS::windows:
        return native ? VMEngine::qemuAccelerated : VMEngine::qemuEmulated;
    case GuestOS::other:
        break;
    }
    // The explicit optional gives both branches a common type.
    return native ? std::optional(VMEngine::appleVirtualization) : std::nullopt;
}

}
