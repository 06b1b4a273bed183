/*
 * Reads facts about the host and caps them for virtualization. Kernel values pass through a Reader
 * that returns raw bytes by name; `string` and `integer` decode those bytes, and a caller can hand
 * them another Reader in place of the system's.
 */
#include "QuillmoorKit/Runtime/HostCapacity.h"

#include "Platform/Host/Host.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Virtualization/VirtualMachineConfiguration.h"

#include <cstring>

#ifndef QUILLMOOR_SUPPORT_ADDRESS
// Used only when the build does not define the macro itself.
#define QUILLMOOR_SUPPORT_ADDRESS "support@quillmoor.invalid"
#endif

namespace qm {

namespace {

    // Copies the value's bytes in the host's own order, which `integer` reverses with the same
    // memcpy.
    template <typename T> std::string bytesOf(T value)
    {
        std::string bytes(sizeof value, '\0');
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    }

}

HostInfo HostCapacity::forVirtualization()
{
    return limited(HostInfo::current(), VirtualMachineConfiguration::maximumAllowedCPUCount(),
        VirtualMachineConfiguration::maximumAllowedMemorySize());
}

const KernelValues::Reader& KernelValues::systemReader()
{
    static const Reader reader = [](std::string_view name) -> std::optional<std::string> {
        // The added NUL mimics a C string from sysctl; `string` cuts it off again.
        if (name == "machdep.cpu.brand_string")
            return Host::cpuBrand() + '\0';
        // Four bytes here and eight for the memory size: `integer` tells the two widths apart by
        // length alone.
        if (name == "hw.ncpu")
            return bytesOf(uint32_t(Host::cpuCount()));
        if (name == "hw.memsize")
            return bytesOf(uint64_t(Host::physicalMemoryBytes()));
        return std::nullopt;
    };
    return reader;
}

std::optional<std::string> KernelValues::string(std::string_view name, const Reader& reader)
{
    auto bytes = reader(name);
    if (!bytes || bytes->empty())
        return std::nullopt;
    auto text = stringFromNulTerminated(*bytes);
    auto value = Text::trimmed(text, Text::spacesAndTabs);
    if (value.empty())
        return std::nullopt;
    return std::string(value);
}

std::optional<uint64_t> KernelValues::integer(std::string_view name, const Reader& reader)
{
    auto bytes = reader(name);
    if (!bytes)
        return std::nullopt;
    if (bytes->size() == 4) {
        uint32_t value;
        std::memcpy(&value, bytes->data(), 4);
        return value;
    }
    if (bytes->size() == 8) {
        uint64_t value;
        std::memcpy(&value, bytes->data(), 8);
        return value;
    }
    return std::nullopt;
}

std::string KernelValues::stringFromNulTerminated(std::string_view bytes)
{
    // Without a NUL, `find` gives npos and `substr` then takes the whole buffer.
    return UnicodeText::repairedUTF8(bytes.substr(0, bytes.find('\0')));
}

std::string_view DiagnosticsReport::recipientAddress()
{
    return QUILLMOOR_SUPPORT_ADDRESS;
}

}
