#pragma once

#include "QuillmoorKit/Library/HostFacts.h"
#include "QuillmoorKit/Rules/HostInfo.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

namespace HostCapacity {
    // The host's facts with CPUs and memory cut to what a machine of the virtualization layer may have.
    HostInfo forVirtualization();
    // The same from given facts and limits (bytes for memory).
    using qm::limited;
}

// Named kernel values, read the way macOS's sysctl gives them: raw bytes per name. Linux answers
// "machdep.cpu.brand_string", "hw.ncpu" and "hw.memsize" from /proc and sysconf.
namespace KernelValues {
    using Reader = std::function<std::optional<std::string>(std::string_view name)>;
    const Reader& systemReader();
    // Trimmed of spaces and tabs; none when unreadable or empty.
    std::optional<std::string> string(std::string_view name, const Reader& reader = systemReader());
    // Values of exactly 4 or 8 bytes; none otherwise.
    std::optional<uint64_t> integer(std::string_view name, const Reader& reader = systemReader());
    // The text before the first NUL (the whole buffer without one), invalid UTF-8 replaced by U+FFFD.
    std::string stringFromNulTerminated(std::string_view bytes);
}

namespace DiagnosticsReport {
    // The problem report's recipient, fixed when the application is built.
    std::string_view recipientAddress();
}

}
