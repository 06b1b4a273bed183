/*
 * Converts the run engine to and from text, and keeps a config's choice among its unknown keys,
 * where a missing "engine" means vz.
 */
#include "QuillmoorKit/Configuration/VMRunEngine.h"

namespace qm {

std::string_view toString(VMRunEngine engine)
{
    return engine == VMRunEngine::qemu ? "qemu" : "vz";
}

template <> std::optional<VMRunEngine> fromString<VMRunEngine>(std::string_view text)
{
    if (text == "vz")
        return VMRunEngine::vz;
    if (text == "qemu")
        return VMRunEngine::qemu;
    return std::nullopt;
}

namespace VMRunEngines {

    VMRunEngine forConfig(const VMConfig& config)
    {
        // The guest is checked before the key, so a Windows config gives qemu even after store has
        // erased "engine".
        if (config.spec.guest == GuestOS::windows)
            return VMRunEngine::qemu;
        auto found = config.unknownKeys.find("engine");
        // A value without text, or one such as "QEMU", falls through to vz instead of failing.
        if (found != config.unknownKeys.end())
            if (const std::string* text = found->second.asString(); text && *text == "qemu")
                return VMRunEngine::qemu;
        return VMRunEngine::vz;
    }

    void store(VMRunEngine engine, VMConfig& config)
    {
        if (engine == VMRunEngine::vz)
            config.unknownKeys.erase("engine");
        else
            config.unknownKeys.insert_or_assign("engine", JSONValue("qemu"));
    }

}

}
