#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// The most memory this process has held at once: Linux keeps the peak resident size and lets a
// process set it back to what it holds now, so a test can measure one step.
namespace qm::PeakMemory {

namespace detail {
    // A "VmHWM:"-like line of /proc/self/status, in bytes; 0 when missing.
    inline uint64_t statusBytes(const std::string& key)
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(key + ":"))
                return std::stoull(line.substr(key.size() + 1)) * 1024;
        return 0;
    }
}

// Sets the peak back to what the process holds now; false where Linux doesn't let it.
inline bool reset()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

inline uint64_t residentBytes()
{
    return detail::statusBytes("VmRSS");
}

// The peak since the last reset, or since the start.
inline uint64_t peakBytes()
{
    return detail::statusBytes("VmHWM");
}

}
