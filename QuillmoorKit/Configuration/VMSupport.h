#pragma once

#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Configuration/VMEngine.h"

#include <optional>

namespace qm::VMSupport {

// The engine that runs a guest of this kind and architecture on a host, or none when it can't run.
std::optional<VMEngine> engine(GuestOS guest, CPUArch guestArch, CPUArch hostArch);

// Why a macOS guest can't run here, in this host's terms.
inline constexpr const char* macOSNeedsAMac = "macOS runs only on a Mac, so Quillmoor can't run it on Linux.";

// Whether a host of this architecture runs macOS guests at all.
inline bool hostRunsMacOS(CPUArch hostArch)
{
    return engine(GuestOS::macOS, hostArch, hostArch).has_value();
}

}
