#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <optional>
#include <string_view>

namespace qm {

// Which engine runs a VM, kept in Config.json under "engine" (present only for `qemu`).
enum class VMRunEngine { vz, qemu };

std::string_view toString(VMRunEngine engine);
template <> std::optional<VMRunEngine> fromString<VMRunEngine>(std::string_view text);

namespace VMRunEngines {
    // Windows guests always run in the engine; others only when "engine" holds exactly "qemu".
    VMRunEngine forConfig(const VMConfig& config);
    void store(VMRunEngine engine, VMConfig& config);
}

}
