/*
 * Stores the nested-virtualization choice under one key among the configuration's unknown keys,
 * and separately answers whether guest and host allow it.
 */
#include "QuillmoorKit/Runtime/NestedVirtualization.h"

#include "Platform/Virtualization/VirtualMachineConfiguration.h"

namespace qm::NestedVirtualization {

bool isEnabled(const VMConfig& config)
{
    auto found = config.unknownKeys.find(key);
    if (found == config.unknownKeys.end())
        return false;
    auto value = found->second.asBool();
    return value && *value;
}

void setEnabled(bool enabled, VMConfig& config)
{
    if (enabled)
        config.unknownKeys.insert_or_assign(key, JSONValue(true));
    else
        config.unknownKeys.erase(key);
}

bool isAvailable(GuestOS guest, bool hostSupports)
{
    return guest == GuestOS::linux && hostSupports;
}

bool hostSupports(int64_t hostMajorVersion)
{
    // The level is tested first: at 14 the answer is false and the platform isn't asked.
    return hostMajorVersion >= 15 && GenericPlatformConfiguration::isNestedVirtualizationSupported();
}

}
