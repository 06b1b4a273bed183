#pragma once

#include "QuillmoorKit/Bundles/LibraryVolumeInfo.h"
#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Configuration/GuestOS.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// Whether this host can run one guest kind.
struct GuestSupport {
    enum class Verdict { available, needsAppleSilicon, later };

    GuestOS guest = GuestOS::linux;
    Verdict verdict = Verdict::available;
    std::string detail;

    bool isAvailable() const { return verdict == Verdict::available; }
    bool operator==(const GuestSupport&) const = default;
};

namespace CapabilityCheck {

    // macOS, Linux and Windows, in that order.
    std::vector<GuestSupport> guestSupport(CPUArch hostArch, bool engineAvailable);

}

// Whether the first-run welcome is due.
namespace OnboardingGate {

    inline constexpr int64_t currentVersion = 1;
    constexpr bool shouldShow(int64_t seenVersion)
    {
        return seenVersion < currentVersion;
    }

}

// The verdict on the volume that holds (or would hold) the library.
struct LibraryLocationCheck {
    enum class Tone { good, warning, neutral };

    Tone tone = Tone::neutral;
    std::string message;

    bool operator==(const LibraryLocationCheck&) const = default;

    static LibraryLocationCheck evaluate(const LibraryVolumeInfo& volume);
};

}
