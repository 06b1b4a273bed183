#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Whether guests can really run on this host's KVM. A /dev/kvm that answers the API-version call
// is not enough: without the processor's virtualization extensions (or in some nested setups)
// every guest stops at once with "KVM internal error". So the processor's flags are read and a
// short probe start of the emulator under KVM decides. The answer is kept per boot of the host.
class KVMProbe {
public:
    // The process's answer: asked once, then the cached one.
    static bool kvmUsable();

    // What keeps this user from KVM when the device is there but can't be opened: being outside
    // the group that owns it, with the command that fixes that. None when it opens or is missing.
    static std::optional<std::string> accessProblem(const std::filesystem::path& device = "/dev/kvm");
    // The words for a user outside `group` (the device's group).
    static std::string notInGroupText(const std::string& device, const std::string& group);

    // What the probe start saw.
    struct ProbeResult {
        // The emulator still ran, unharmed, when the probe ended it.
        bool ranUntilEnded = false;
        // Its output (standard error and standard output).
        std::string output;
    };

    // The decision from the parts, with the cache file `cache` ("<boot id> yes|no").
    static bool decide(const std::filesystem::path& cache, const std::function<bool()>& deviceAnswers,
        const std::function<std::string()>& cpuInfo, const std::function<std::string()>& bootID,
        const std::function<std::optional<ProbeResult>()>& probeStart);

    // The processor offers hardware virtualization: "vmx" or "svm" among the x86 flags; on other
    // architectures the flags tell nothing, so true.
    static bool cpuOffersVirtualization(std::string_view cpuInfo, std::string_view architecture);
    // The probe start shows a KVM that runs guests.
    static bool probeShowsUsable(const ProbeResult& result);
    // The line the emulator writes when KVM can't run the guest's code, or none.
    static std::optional<std::string> internalErrorLine(std::string_view output);

    // Starts the emulator under KVM with its built-in firmware for about a second.
    static std::optional<ProbeResult> runProbeStart(const std::filesystem::path& emulator);
    static std::filesystem::path cacheFile();
};

}
