#include "Platform/Host/KVMProbe.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Host/Host.h"
#include "Platform/Host/UserAccount.h"
#include "Platform/Process/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <linux/kvm.h>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qm {

namespace {

    std::string readSmall(const char* path)
    {
        try {
            return FileIO::read(path, 1 << 20);
        } catch (const std::exception&) {
            return {};
        }
    }

    std::string trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    bool deviceAnswersAPIVersion()
    {
        FileDescriptor kvm(::open("/dev/kvm", O_RDWR | O_CLOEXEC));
        return kvm.isOpen() && ::ioctl(kvm.get(), KVM_GET_API_VERSION, 0) == KVM_API_VERSION;
    }

    std::filesystem::path systemEmulator()
    {
        return Host::architecture() == "arm64" ? "/usr/bin/qemu-system-aarch64" : "/usr/bin/qemu-system-x86_64";
    }

}

std::filesystem::path KVMProbe::cacheFile()
{
    return AppFolders::quillmoorCaches() / "KVMProbe";
}

bool KVMProbe::kvmUsable()
{
    static std::once_flag once;
    static bool usable = false;
    std::call_once(once, [] {
        usable = decide(
            cacheFile(), deviceAnswersAPIVersion, [] { return readSmall("/proc/cpuinfo"); },
            [] { return trimmed(readSmall("/proc/sys/kernel/random/boot_id")); },
            [] { return runProbeStart(systemEmulator()); });
    });
    return usable;
}

std::string KVMProbe::notInGroupText(const std::string& device, const std::string& group)
{
    return "You aren't in the “" + group + "” group, which may use " + device
        + ", so VMs run emulated, many times slower. To use KVM, run “sudo usermod -aG " + group
        + " $USER” in a terminal, then log out and log in again.";
}

std::optional<std::string> KVMProbe::accessProblem(const std::filesystem::path& device)
{
    FileDescriptor kvm(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (kvm.isOpen() || (errno != EACCES && errno != EPERM))
        return std::nullopt;
    struct stat info { };
    if (::stat(device.c_str(), &info) != 0)
        return std::nullopt;
    // The group Debian's udev rule gives the device, unless it says otherwise.
    std::string group = "kvm";
    if (info.st_gid != 0)
        if (auto named = UserAccount::groupName(info.st_gid); !named.empty())
            group = named;
    if (info.st_gid == 0 || (info.st_mode & S_IRWXG) != (S_IRGRP | S_IWGRP))
        return "Only the administrator may use " + device.string()
            + ", so VMs run emulated, many times slower. Ask for it to be given to the “" + group
            + "” group (mode 0660), as Debian does, and for your account to join it.";
    return notInGroupText(device.string(), group);
}

bool KVMProbe::decide(const std::filesystem::path& cache, const std::function<bool()>& deviceAnswers,
    const std::function<std::string()>& cpuInfo, const std::function<std::string()>& bootID,
    const std::function<std::optional<ProbeResult>()>& probeStart)
{
    // Cheap refusals first: they need no cache.
    if (!deviceAnswers() || !cpuOffersVirtualization(cpuInfo(), Host::architecture()))
        return false;
    std::string boot = bootID();
    if (!boot.empty()) {
        std::istringstream stored(readSmall(cache.c_str()));
        std::string storedBoot, answer;
        if (stored >> storedBoot >> answer && storedBoot == boot && (answer == "yes" || answer == "no"))
            return answer == "yes";
    }
    auto result = probeStart();
    // An emulator that couldn't be started at all proves nothing about KVM; it isn't cached.
    if (!result)
        return false;
    bool usable = probeShowsUsable(*result);
    if (!boot.empty()) {
        try {
            std::error_code error;
            std::filesystem::create_directories(cache.parent_path(), error);
            FileIO::writeAtomically(cache, boot + " " + (usable ? "yes" : "no") + "\n");
        } catch (const std::exception&) {
        }
    }
    return usable;
}

bool KVMProbe::cpuOffersVirtualization(std::string_view cpuInfo, std::string_view architecture)
{
    if (architecture != "x86_64")
        return true;
    size_t start = 0;
    while (start < cpuInfo.size()) {
        size_t end = cpuInfo.find('\n', start);
        std::string_view line
            = cpuInfo.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? cpuInfo.size() : end + 1;
        if (!line.starts_with("flags"))
            continue;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string flags = " " + std::string(line.substr(colon + 1)) + " ";
        for (char& c : flags)
            if (c == '\t')
                c = ' ';
        return flags.find(" vmx ") != std::string::npos || flags.find(" svm ") != std::string::npos;
    }
    return false;
}

std::optional<std::string> KVMProbe::internalErrorLine(std::string_view output)
{
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        std::string_view line
            = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? output.size() : end + 1;
        if (line.find("KVM internal error") != std::string_view::npos
            || line.find("emulation failure") != std::string_view::npos)
            return std::string(line);
    }
    return std::nullopt;
}

bool KVMProbe::probeShowsUsable(const ProbeResult& result)
{
    return result.ranUntilEnded && !internalErrorLine(result.output);
}

std::optional<KVMProbe::ProbeResult> KVMProbe::runProbeStart(const std::filesystem::path& emulator)
{
    if (::access(emulator.c_str(), X_OK) != 0)
        return std::nullopt;
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0)
        return std::nullopt;
    FileDescriptor readEnd(pipeFDs[0]), writeEnd(pipeFDs[1]);
    bool arm = emulator.filename().string().ends_with("aarch64");
    std::vector<std::string> words { emulator.string(), "-accel", "kvm", "-machine", arm ? "virt" : "q35", "-cpu",
        "host", "-m", "64", "-nodefaults", "-no-user-config", "-display", "none", "-serial", "none", "-monitor",
        "none" };
    SpawnOptions options;
    options.output = writeEnd.get();
    options.error = writeEnd.get();
    std::shared_ptr<ChildProcess> process;
    try {
        process = ChildProcess::spawn(words, options);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    writeEnd.reset();

    ProbeResult result;
    // The firmware's first instructions run within a moment; a KVM that can't run them says so
    // at once and stops the guest, while the emulator itself lives on.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    bool ended = false;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd entry { readEnd.get(), POLLIN, 0 };
        int ready = ::poll(&entry, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
        if (count <= 0) {
            ended = true;
            break;
        }
        if (result.output.size() < (1 << 16))
            result.output.append(buffer, size_t(count));
    }
    result.ranUntilEnded = !ended && process->isRunning();
    process->kill();
    process->waitForExit();
    return result;
}

}
