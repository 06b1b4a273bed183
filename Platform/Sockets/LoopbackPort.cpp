/*
 * Finds an unused TCP port by letting the kernel assign one to a loopback socket, then reading the
 * number back.
 */
#include "Platform/Sockets/LoopbackPort.h"

#include "Platform/Core/FileIO.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace qm {

std::optional<uint16_t> freeLoopbackPort()
{
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.isOpen())
        return std::nullopt;
    // Zero initialisation leaves sin_port at 0, the value that asks bind for an unused port.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 || ntohs(address.sin_port) == 0)
        return std::nullopt;
    return ntohs(address.sin_port);
}

} // namespace qm
