#include "QuillmoorKit/Runtime/HostCapacity.h"

#include "Platform/Host/Host.h"
#include "Platform/Virtualization/VirtualMachineConfiguration.h"

#include <cstring>

#ifndef QUILLMOOR_SUPPORT_ADDRESS
#define QUILLMOOR_SUPPORT_ADDRESS "support@quillmoor.invalid"
#endif

namespace qm {

namespace {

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
        if (name == "machdep.cpu.brand_string")
            return Host::cpuBrand() + '\0';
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
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::nullopt;
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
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
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string text;
    size_t i = 0;
    auto byte = [&](size_t at) { return uint8_t(bytes[at]); };
    while (i < bytes.size()) {
        uint8_t lead = byte(i);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        bool valid = length != 0 && i + length <= bytes.size();
        for (size_t k = 1; valid && k < length; ++k)
            valid = (byte(i + k) & 0xC0) == 0x80;
        if (valid && length > 1) {
            uint32_t cp = lead & (0x7F >> length);
            for (size_t k = 1; k < length; ++k)
                cp = cp << 6 | (byte(i + k) & 0x3F);
            const uint32_t minimum[] = { 0, 0, 0x80, 0x800, 0x10000 };
            valid = cp >= minimum[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            text.append(bytes.substr(i, length));
            i += length;
        } else {
            text += "\xEF\xBF\xBD";
            i += 1;
        }
    }
    return text;
}

std::string_view DiagnosticsReport::recipientAddress()
{
    return QUILLMOOR_SUPPORT_ADDRESS;
}

}
