#pragma once

#include <string_view>

namespace qm {

// The caption under the password field of the quick Linux set-up.
enum class QuickLinuxPasswordCaption { required, sshOnly, usage };

QuickLinuxPasswordCaption quickLinuxPasswordCaption(bool passwordIsEmpty, bool installsSSHKeys);
std::string_view text(QuickLinuxPasswordCaption caption);
inline bool isRequired(QuickLinuxPasswordCaption caption)
{
    return caption == QuickLinuxPasswordCaption::required;
}

}
