#include "QuillmoorKit/Library/QuickLinuxPasswordCaption.h"

namespace qm {

QuickLinuxPasswordCaption quickLinuxPasswordCaption(bool passwordIsEmpty, bool installsSSHKeys)
{
    if (!passwordIsEmpty)
        return QuickLinuxPasswordCaption::usage;
    return installsSSHKeys ? QuickLinuxPasswordCaption::sshOnly : QuickLinuxPasswordCaption::required;
}

std::string_view text(QuickLinuxPasswordCaption caption)
{
    switch (caption) {
    case QuickLinuxPasswordCaption::required:
        return "Add a password so you can log in.";
    case QuickLinuxPasswordCaption::sshOnly:
        return "Without a password, log in over SSH.";
    case QuickLinuxPasswordCaption::usage:
        return "For the console and for sudo.";
    }
    return {};
}

}
