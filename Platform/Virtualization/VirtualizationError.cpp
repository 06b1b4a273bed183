/*
 * Builds errors from errno values, ending the text with the system's own message.
 */
#include "Platform/Virtualization/VirtualizationError.h"

#include <cstring>

namespace qm {

VirtualizationError VirtualizationError::posix(int code, const std::string& what)
{
    return VirtualizationError(std::string(posixDomain), code, what + ": " + std::strerror(code) + ".");
}

}
