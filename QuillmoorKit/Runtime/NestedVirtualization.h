#pragma once

#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

namespace qm::NestedVirtualization {

inline constexpr const char* key = "nestedVirtualization";

// Only a JSON true under the key counts; anything else is off.
bool isEnabled(const VMConfig& config);
// True stores true; false removes the key (false is never written).
void setEnabled(bool enabled, VMConfig& config);
bool isAvailable(GuestOS guest, bool hostSupports);
// What the host offers: nothing below feature level 15, else the layer's answer.
bool hostSupports(int64_t hostMajorVersion);

}
