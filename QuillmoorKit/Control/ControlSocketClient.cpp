#include "QuillmoorKit/Control/ControlSocketClient.h"

#include "Platform/Sockets/UnixSocket.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/ControlSocketError.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"
#include "QuillmoorKit/Control/ControlSocketServer.h"

#include <cerrno>
#include <unistd.h>

namespace qm::ControlSocketClient {

static ControlSocketError translated(const SocketError& error)
{
    switch (error.kind()) {
    case SocketErrorKind::timedOut:
        return ControlSocketError(ControlSocketErrorKind::timedOut);
    case SocketErrorKind::pathTooLong:
        return ControlSocketError(ControlSocketErrorKind::pathTooLong);
    case SocketErrorKind::system:
        break;
    }
    return ControlSocketError::system(error.call(), error.code());
}

bool probe(const std::filesystem::path& socket)
{
    if (socket.string().size() > ControlSocketPath::maxLength)
        return false;
    try {
        FileDescriptor fd = UnixSocket::create();
        UnixSocket::connect(fd.get(), socket.string());
        return true;
    } catch (const SocketError&) {
        return false;
    }
}

std::string exchange(std::string_view request, const std::filesystem::path& socket, double timeout)
{
    FileDescriptor fd;
    try {
        fd = UnixSocket::create();
    } catch (const SocketError& error) {
        throw translated(error);
    }
    UnixSocket::setTimeouts(fd.get(), timeout);
    if (socket.string().size() > ControlSocketPath::maxLength)
        throw ControlSocketError(ControlSocketErrorKind::pathTooLong);
    try {
        UnixSocket::connect(fd.get(), socket.string());
    } catch (const SocketError& error) {
        if (error.code() == ENOENT || error.code() == ENOTDIR || error.code() == ECONNREFUSED)
            throw ControlSocketError(ControlSocketErrorKind::notRunning);
        // A folder on the way that this account can't enter: named, with how to give it back.
        if (error.code() == EACCES)
            throw ControlSocketDirectory::entryRefusal(socket.parent_path());
        throw translated(error);
    }
    auto server = UnixSocket::peerUser(fd.get());
    if (!server || *server != ::getuid())
        throw ControlSocketError(ControlSocketErrorKind::untrustedServer);
    // A send refused (the far end closed, or shut its reading) or a reset (on a Unix socket, the far
    // end closed with bytes unread) means the request never arrived whole: nothing was taken.
    auto leftUnread = [](const SocketError& error) {
        return error.kind() == SocketErrorKind::system && (error.code() == ECONNRESET || error.code() == EPIPE);
    };
    try {
        std::string line(request);
        line += '\n';
        UnixSocket::writeAll(fd.get(), line);
    } catch (const SocketError& error) {
        if (leftUnread(error))
            throw ControlSocketError(ControlSocketErrorKind::notTaken);
        throw translated(error);
    }
    UnixSocket::Line reply;
    try {
        reply = UnixSocket::readLineWithEnd(fd.get(), ControlSocketServer::lineLimit);
    } catch (const SocketError& error) {
        if (leftUnread(error))
            throw ControlSocketError(ControlSocketErrorKind::notTaken);
        throw translated(error);
    }
    // The whole request was read, and the connection closed before the whole answer came.
    if (!reply.whole && reply.text.size() < ControlSocketServer::lineLimit)
        throw ControlSocketError(ControlSocketErrorKind::unanswered);
    return std::move(reply.text);
}

ControlResponse send(const ControlRequest& request, const std::filesystem::path& socket, std::optional<double> timeout)
{
    std::string encoded = ControlCodec::encode(request);
    std::string reply = exchange(encoded, socket, timeout.value_or(qm::timeout(request.command)));
    if (reply.empty())
        throw ControlSocketError(ControlSocketErrorKind::unanswered);
    return ControlCodec::decodeResponse(reply);
}

}
