/*
 * Makes and checks the parts of a machine's configuration before a machine is built from them.
 * Identifiers, variable stores and attachments come from factories that refuse bad input, either
 * with an empty result or with a VirtualizationError. `validate` then checks the whole against
 * fixed minimums and against maximums taken from the host.
 */
#include "Platform/Virtualization/VirtualMachineConfiguration.h"

#include "Platform/Host/Host.h"
#include "Platform/Virtualization/VirtualizationError.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qm {

namespace {

    constexpr std::string_view identifierMagic = "QMID\x01";
    // KVM's KVM_CAP_MAX_VCPUS on current x86 kernels.
    constexpr int64_t kvmVCPULimit = 1024;
    // An empty store; the firmware formats it on first boot.
    constexpr size_t variableStoreSize = 540672;

    // Builds the error without throwing it; callers write `throw invalid(...)`.
    VirtualizationError invalid(std::string text)
    {
        return VirtualizationError::framework(
            VirtualizationError::Code::invalidVirtualMachineConfiguration, std::move(text));
    }

}

GenericMachineIdentifier GenericMachineIdentifier::make()
{
    return GenericMachineIdentifier(UUID::random());
}

// Reads back what `dataRepresentation` wrote. The exact length, 5 + 16 = 21 bytes, is tested
// first, which keeps the loop's indexes within the data.
std::optional<GenericMachineIdentifier> GenericMachineIdentifier::fromData(std::string_view data)
{
    if (data.size() != identifierMagic.size() + 16 || data.substr(0, identifierMagic.size()) != identifierMagic)
        return std::nullopt;
    UUID uuid;
    for (size_t i = 0; i < 16; ++i)
        uuid.bytes[i] = uint8_t(data[identifierMagic.size() + i]);
    return GenericMachineIdentifier(uuid);
}

// The result is binary and may contain zero bytes, so it has to be stored with its length and not
// as a C string.
std::string GenericMachineIdentifier::dataRepresentation() const
{
    std::string data(identifierMagic);
    for (auto byte : m_uuid.bytes)
        data.push_back(char(byte));
    return data;
}

// Strips newlines and spaces from the end only, then wants an exact match: "Y\n" becomes "Y" and
// allows, while "N\n", "0" and empty text don't.
bool GenericPlatformConfiguration::nestedParameterAllows(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return text == "Y" || text == "y" || text == "1";
}

// One module that allows nesting is enough. A parameter that can't be read counts as a no, and the
// next module is tried.
bool GenericPlatformConfiguration::isNestedVirtualizationSupported()
{
    for (auto module : { "kvm_intel", "kvm_amd" }) {
        try {
            auto text = FileIO::read(std::filesystem::path("/sys/module") / module / "parameters/nested", 16);
            if (nestedParameterAllows(text))
                return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

EFIVariableStore EFIVariableStore::create(const std::filesystem::path& path)
{
    // O_EXCL makes the existence check and the creation one step, so a store that already holds a
    // machine's settings is never opened or cut short.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.isOpen())
        throw VirtualizationError::posix(errno, "Couldn't create the variable store " + path.string());
    if (::ftruncate(fd.get(), off_t(variableStoreSize)) != 0) {
        // `unlink` may overwrite errno, so the code is kept first. Removing the file lets a later
        // attempt create it again, which O_EXCL would otherwise refuse.
        int code = errno;
        ::unlink(path.c_str());
        throw VirtualizationError::posix(code, "Couldn't create the variable store " + path.string());
    }
    return { path };
}

DiskImageAttachment DiskImageAttachment::make(
    const std::filesystem::path& url, bool readOnly, DiskImageCaching caching, DiskSynchronization synchronization)
{
    // With an error code, a path that can't be examined is reported as a missing image and not as
    // a filesystem exception.
    std::error_code error;
    if (!std::filesystem::exists(url, error))
        throw VirtualizationError::framework(VirtualizationError::Code::invalidDiskImage,
            "The storage device attachment is invalid: no disk image at " + url.string() + ".");
    return { url, readOnly, caching, synchronization };
}

NetworkBlockDeviceAttachment NetworkBlockDeviceAttachment::make(
    const std::string& url, double timeout, bool forcedReadOnly)
{
    auto scheme = url.substr(0, url.find("://"));
    // Without "://" the scheme above is the entire string, so a bare "nbd" would match; the
    // separator is therefore tested on its own. The comparison is case-sensitive.
    if (url.find("://") == std::string::npos
        || !(scheme == "nbd" || scheme.starts_with("nbd+") || scheme == "nbds" || scheme.starts_with("nbds+")))
        throw invalid("The network block device URL is invalid.");
    return { url, timeout, forcedReadOnly };
}

int64_t VirtualMachineConfiguration::maximumAllowedCPUCount()
{
    // A host count below 1 is raised to 1, so the range is never empty: 8 processors give 8, 2000
    // give 1024.
    return std::min<int64_t>(std::max(1, Host::cpuCount()), kvmVCPULimit);
}

uint64_t VirtualMachineConfiguration::maximumAllowedMemorySize()
{
    // Clearing the low 20 bits rounds down to a whole MiB. A host below the minimum still gets 128
    // MiB as its maximum, which keeps the range from being empty.
    uint64_t bytes = Host::physicalMemoryBytes() & ~((uint64_t(1) << 20) - 1);
    return std::max<uint64_t>(bytes, minimumAllowedMemorySize);
}

// The order matters: the boot loader's presence is established before it is dereferenced below.
void VirtualMachineConfiguration::validate() const
{
    if (!bootLoader)
        throw invalid("A boot loader is required.");
    if (!platform)
        throw invalid("A platform is required.");
    if (cpuCount < minimumAllowedCPUCount || cpuCount > maximumAllowedCPUCount())
        throw invalid("The number of CPUs is out of range.");
    if (memorySize < minimumAllowedMemorySize || memorySize > maximumAllowedMemorySize())
        throw invalid("The memory size is out of range.");
    if (memorySize % (1ull << 20) != 0)
        throw invalid("The memory size must be a multiple of 1 MiB.");
    if (auto linux = std::get_if<LinuxBootLoader>(&*bootLoader)) {
        // The error code keeps filesystem exceptions out, so a path that can't be examined counts
        // as missing. The RAM disk is optional and is checked only when given.
        std::error_code error;
        if (!std::filesystem::is_regular_file(linux->kernel, error))
            throw invalid("The Linux kernel file is missing.");
        if (linux->initialRamdisk && !std::filesystem::is_regular_file(*linux->initialRamdisk, error))
            throw invalid("The initial RAM disk file is missing.");
    }
    if (usbControllers.size() > 1)
        throw invalid("At most one USB controller is supported.");
}

}
