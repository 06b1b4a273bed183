/*
 * Reads the host's processor, memory and architecture, turns them into short texts, and clamps a
 * host description to given limits. The texts are worked out from the stored fields on each call,
 * so changing a field changes the next text.
 */
#include "QuillmoorKit/Library/HostFacts.h"

#include "Platform/Host/Host.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <sstream>

namespace qm {

namespace {

    void removeAll(std::string& text, std::string_view part)
    {
        // Searches on from the same position, because the erase moves the following text there.
        // The part must not be empty, or the loop would never end.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
            text.erase(at, part.size());
    }

}

HostFacts HostFacts::current(std::optional<int64_t> freeBytes)
{
    HostFacts facts;
    auto brand = Host::cpuBrand();
    if (!brand.empty())
        facts.chip = brand;
    facts.cpuCount = Host::cpuCount();
    facts.memoryBytes = Host::physicalMemoryBytes();
#if defined(__aarch64__)
    // Fixed when the program is built, not asked of the running system.
    facts.arch = CPUArch::arm64;
#else
    facts.arch = CPUArch::x86_64;
#endif
    facts.freeBytes = freeBytes;
    return facts;
}

std::string HostFacts::shortCPUName() const
{
    if (!chip || chip->empty())
        // Without the processor's own name, its architecture: AMD and Intel both make x86-64 ones.
        return arch == CPUArch::x86_64 ? "x86-64" : "Arm (arm64)";
    std::string name = *chip;
    removeAll(name, "(R)");
    removeAll(name, "(TM)");
    removeAll(name, " CPU");
    // Cuts off the clock speed and whatever follows it.
    if (auto at = name.find(" @"); at != std::string::npos)
        name.erase(at);
    std::string result;
    size_t start = 0;
    // Joins the words with single blanks. "Intel Core i9-9880H " ends in a blank, so the last
    // round starts at the very end, finds an empty word and adds nothing.
    while (start <= name.size()) {
        size_t blank = name.find(' ', start);
        auto word = name.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        if (!word.empty())
            result += (result.empty() ? "" : " ") + word;
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    return result;
}

std::string HostFacts::coresText() const
{
    return VMFormat::cores(int64_t(cpuCount));
}

std::string HostFacts::memoryText() const
{
    return VMFormat::memory(int64_t(memoryBytes / 1'048'576));
}

std::optional<std::string> HostFacts::freeText() const
{
    if (!freeBytes)
        return std::nullopt;
    return VMFormat::bytes(*freeBytes) + " free";
}

HostInfo limited(const HostInfo& host, int64_t maximumCPUs, uint64_t maximumMemoryBytes)
{
    HostInfo result = host;
    if (maximumCPUs > 0 && maximumCPUs < host.cpuCount)
        result.cpuCount = maximumCPUs;
    int64_t limit = int64_t(maximumMemoryBytes / 1'048'576) + 2048;
    // Tests the maximum itself, since the limit is at least 2048 even for a maximum of zero and
    // would wrongly shrink the host.
    if (maximumMemoryBytes >= 1'048'576 && limit < host.memoryMB)
        result.memoryMB = limit;
    return result;
}

}
