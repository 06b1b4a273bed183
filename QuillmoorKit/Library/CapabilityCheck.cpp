/*
 * Turns facts about the host and the library's volume into verdicts with ready-made texts for the
 * user. Both functions work from their arguments alone and change nothing. The volume rules run in
 * order and the first match wins, so their order is part of the result.
 */
#include "QuillmoorKit/Library/CapabilityCheck.h"

namespace qm {

std::vector<GuestSupport> CapabilityCheck::guestSupport(CPUArch hostArch, bool engineAvailable)
{
    using Verdict = GuestSupport::Verdict;
    bool appleSilicon = hostArch == CPUArch::arm64;
    return {
        appleSilicon ? GuestSupport { GuestOS::macOS, Verdict::available, "macOS 13 and later, up to two at a time" }
                     : GuestSupport { GuestOS::macOS, Verdict::needsAppleSilicon,
                         "macOS guests need an Apple silicon Mac; Linux works" },
        GuestSupport { GuestOS::linux, Verdict::available,
            appleSilicon ? "Ubuntu, Fedora, Debian and more (arm64)" : "64-bit Intel distributions" },
        engineAvailable
            ? GuestSupport { GuestOS::windows, Verdict::available, "Windows 11 with the optional engine" }
            : GuestSupport { GuestOS::windows, Verdict::later, "Needs QEMU's packages, which aren't installed" },
    };
}

LibraryLocationCheck LibraryLocationCheck::evaluate(const LibraryVolumeInfo& volume)
{
    // Call this only once availableBytes is known, as it reads the value unchecked. The division
    // rounds down: 25,999,999,999 bytes give "25".
    auto gigabytes = [&] { return std::to_string(*volume.availableBytes / 1'000'000'000); };
    if (volume.availableBytes && *volume.availableBytes < 26'000'000'000)
        return { Tone::warning, "Only " + gigabytes() + " GB free. Choose a disk with more room." };
    // Tests whether the answer is known at all; the next check reads the answer itself. An unknown
    // one returns here, so 30 GB free then brings no "tight for macOS" warning.
    if (!volume.supportsCloning)
        return { Tone::neutral, "VMs are kept as .quillmoor packages in this folder." };
    if (!*volume.supportsCloning)
        return { Tone::warning, "Not APFS: snapshots and clones will be full copies." };
    if (volume.availableBytes && *volume.availableBytes < 80'000'000'000)
        return { Tone::warning, gigabytes() + " GB free: enough for Linux, tight for macOS." };
    return { Tone::good, "APFS: snapshots and clones take almost no extra space." };
}

}
