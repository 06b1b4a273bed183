/*
 * Tests whether a machine can be reached: the host name becomes one numeric address, then the
 * chosen ports are tried on threads of their own and their outcomes gathered into one result.
 * Sockets are non-blocking, so connecting and reading are both waited for in waitForSocket against
 * a deadline. Descriptors and address lists sit in small owners that release them on every return.
 * Failures come back as values: error numbers pass through fromErrno, and a greeting that never
 * came is silent or closed.
 */
#include "QuillmoorKit/RemoteMachines/RemoteConnectionProbe.h"

#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace qm {

namespace {

    using Clock = std::chrono::steady_clock;

    // Reading stops once this many bytes are in, but a whole chunk is appended at a time, so the
    // text can run past it: 254 bytes plus a full chunk make 510.
    constexpr size_t greetingLimit = 255;
    constexpr size_t receiveChunk = 256;

    // Closes the descriptor on every way out.
    struct SocketHandle {
        int descriptor = -1;
        ~SocketHandle()
        {
            if (descriptor >= 0)
                ::close(descriptor);
        }
    };

    // Owns what getaddrinfo allocates. Pointers to its entries hold only while this is in scope,
    // so results are copied out before returning.
    struct AddressList {
        addrinfo* first = nullptr;
        ~AddressList()
        {
            if (first)
                ::freeaddrinfo(first);
        }
    };

    bool breaksGreetingLine(char32_t c)
    {
        return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
    }

    // The collected bytes as text, split at every kind of line break, blank lines dropped.
    std::vector<std::string> greetingLines(std::string_view bytes)
    {
        // Bytes from the network may be any encoding, so they are repaired to valid UTF-8 before
        // being split into code points.
        std::u32string text = UnicodeText::scalars(Text::trimmed(UnicodeText::repairedUTF8(bytes))).value_or(U"");
        std::vector<std::string> lines;
        size_t start = 0;
        // Runs one step past the end so that a last line without a break is kept too: "a\r\nb" is
        // cut at 1, 2 and 4 and gives "a" and "b".
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || breaksGreetingLine(text[i])) {
                // Between a carriage return and its line feed i equals start, so the pair adds no
                // empty line.
                if (i > start)
                    lines.push_back(UnicodeText::utf8(std::u32string_view(text).substr(start, i - start)));
                start = i + 1;
            }
        }
        return lines;
    }

    // Takes the bytes as one text without splitting them, for when reading ended by size, time or
    // hang-up.
    PortCheck::Greeting collectedLine(std::string_view bytes)
    {
        return PortCheck::Greeting::line(Text::trimmed(UnicodeText::repairedUTF8(bytes)));
    }

    int pendingError(int descriptor, int& error)
    {
        // Reading SO_ERROR also clears it on the socket, so the value has to be used from here.
        socklen_t length = sizeof error;
        return ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
    }

    // A check on a thread of its own, so several ports are tried at once.
    std::future<std::optional<PortCheck>> checkLater(
        const std::string& address, int32_t family, std::optional<int64_t> port, bool readGreeting)
    {
        // An absent port gives a future that is ready at once, so the caller can get all of them
        // alike.
        if (!port) {
            std::promise<std::optional<PortCheck>> none;
            none.set_value(std::nullopt);
            return none.get_future();
        }
        // The launch policy forces a new thread; the default could put the work off until get and
        // run the checks one after another. Everything is captured by value.
        return std::async(std::launch::async, [address, family, port, readGreeting] {
            return std::optional(RemoteConnectionProbe::checkPort(address, family, *port, readGreeting));
        });
    }

}

PortCheck PortCheck::fromErrno(int error)
{
    switch (error) {
    case EADDRNOTAVAIL:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return noRoute();
    case ETIMEDOUT:
        return timedOut();
    case ECONNREFUSED:
        return refused();
    default:
        return failed(std::strerror(error));
    }
}

ConnectionProbeResult RemoteConnectionProbe::run(const RemoteMachine& machine)
{
    // The lambda holds its own copy of the host, because after a time-out the look-up carries on
    // and may outlive both this call and the machine.
    Resolved resolved
        = withTimeout(lookupTimeout, Resolved { ConnectionProbeResult::Resolution::failed("timed out"), std::nullopt },
            [host = machine.host] { return resolve(host); });
    ConnectionProbeResult result { resolved.resolution, {}, {}, {} };
    if (resolved.resolution.kind != ConnectionProbeResult::Resolution::Kind::resolved || !resolved.family)
        return result;
    const std::string& address = resolved.resolution.address;
    std::optional<int64_t> rdpPort;
    if (machine.os == RemoteOS::windows)
        rdpPort = machine.rdpPort;
    // All three start before any is awaited.
    auto ssh = checkLater(address, *resolved.family, machine.port, true);
    auto remoteDesktop = checkLater(address, *resolved.family, rdpPort, false);
    auto screenSharing = checkLater(address, *resolved.family, machine.screenSharingPort(), false);
    // The checks overlap, so these waits together last about as long as the slowest port, not the
    // sum.
    result.ssh = ssh.get();
    result.remoteDesktop = remoteDesktop.get();
    result.screenSharing = screenSharing.get();
    return result;
}

RemoteConnectionProbe::Resolved RemoteConnectionProbe::resolve(const std::string& host)
{
    addrinfo hints {};
    // Both families are asked for in one look-up and the choice is made below. Naming the socket
    // type keeps an address from being listed once per type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList list;
    int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &list.first);
    if (status == EAI_NONAME)
        return { ConnectionProbeResult::Resolution::notFound(), std::nullopt };
    if (status != 0)
        return { ConnectionProbeResult::Resolution::failed(::gai_strerror(status)), std::nullopt };
    const addrinfo* chosen = nullptr;
    for (int family : { AF_INET, AF_INET6 }) {
        for (const addrinfo* entry = list.first; entry && !chosen; entry = entry->ai_next) {
            if (entry->ai_family == family)
                chosen = entry;
        }
    }
    if (!chosen || !chosen->ai_addr)
        return { ConnectionProbeResult::Resolution::notFound(), std::nullopt };
    auto text = numericAddress(chosen->ai_addr, chosen->ai_addrlen);
    if (!text)
        return { ConnectionProbeResult::Resolution::notFound(), std::nullopt };
    return { ConnectionProbeResult::Resolution::resolved(*text), chosen->ai_family };
}

std::optional<std::string> RemoteConnectionProbe::numericAddress(const sockaddr* address, socklen_t length)
{
    std::array<char, 1025> buffer {};
    if (::getnameinfo(address, length, buffer.data(), buffer.size(), nullptr, 0, NI_NUMERICHOST) != 0)
        return std::nullopt;
    // The array is larger than the text, so the view is cut at the first zero byte.
    std::string_view bytes(buffer.data(), buffer.size());
    return UnicodeText::repairedUTF8(bytes.substr(0, bytes.find('\0')));
}

PortCheck RemoteConnectionProbe::checkPort(const std::string& address, int32_t family, int64_t port, bool readGreeting)
{
    // glibc takes a service above 65535 modulo 65536 and would test another port.
    if (port < 1 || port > 65535)
        return PortCheck::failed("port " + std::to_string(port) + " isn't from 1 to 65535");
    addrinfo hints {};
    // Both flags rule out a name or service look-up, so this call can't stall on the network. Text
    // that isn't an address of the given family fails here.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    AddressList list;
    std::string service = std::to_string(port);
    if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &list.first) != 0 || !list.first)
        return PortCheck::failed("bad address");
    const addrinfo& entry = *list.first;
    // Non-blocking, so connect returns at once and the time-out is ours, not the system's much
    // longer one.
    SocketHandle socket { ::socket(
        entry.ai_family, entry.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry.ai_protocol) };
    if (socket.descriptor < 0)
        return PortCheck::failed(std::strerror(errno));

    auto start = Clock::now();
    if (::connect(socket.descriptor, entry.ai_addr, entry.ai_addrlen) != 0) {
        if (errno != EINPROGRESS)
            return PortCheck::fromErrno(errno);
        // A socket becomes writable when connecting has ended, whether well or badly. Ready
        // therefore proves nothing until the pending error below is read as zero.
        SocketWait wait = waitForSocket(socket.descriptor, POLLOUT, connectTimeout);
        if (wait.kind == SocketWait::Kind::timedOut)
            return PortCheck::timedOut();
        if (wait.kind == SocketWait::Kind::failed)
            return PortCheck::fromErrno(wait.error);
        int error = 0;
        if (pendingError(socket.descriptor, error) != 0)
            return PortCheck::fromErrno(errno);
        if (error != 0)
            return PortCheck::fromErrno(error);
    }
    // Taken before the greeting is read, so a slow or silent server doesn't count as a slow
    // connection.
    double latency = std::chrono::duration<double>(Clock::now() - start).count();
    return PortCheck::open(latency,
        readGreeting ? RemoteConnectionProbe::readGreeting(socket.descriptor) : PortCheck::Greeting::notRead());
}

RemoteConnectionProbe::SocketWait RemoteConnectionProbe::waitForSocket(
    int descriptor, short events, std::chrono::duration<double> timeout)
{
    // Fixed once, so a wait resumed after a signal gets only the time left.
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    for (;;) {
        double remaining = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
        pollfd entry { descriptor, events, 0 };
        // A negative time-out would make poll wait forever, hence the floor of zero. Fractions are
        // cut: 0.4 ms left becomes a poll that returns at once.
        int ready = ::poll(&entry, 1, static_cast<int32_t>(std::max(0.0, remaining)));
        if (ready > 0) {
            // An error or hang-up counts as failure only if the wanted event is missing. A server
            // that sends its line and closes raises POLLIN and POLLHUP together, and that line
            // must still be read.
            if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(entry.revents & events)) {
                int error = 0;
                pendingError(descriptor, error);
                return { SocketWait::Kind::failed, error != 0 ? error : ECONNRESET };
            }
            return { SocketWait::Kind::ready, 0 };
        }
        if (ready == 0)
            return { SocketWait::Kind::timedOut, 0 };
        if (errno != EINTR)
            return { SocketWait::Kind::failed, errno };
    }
}

PortCheck::Greeting RemoteConnectionProbe::readGreeting(int descriptor)
{
    // One deadline for the whole greeting, so a server that sends a byte now and then can't
    // stretch it.
    auto deadline = Clock::now() + greetingTimeout;
    std::string collected;
    enum class End { timedOut, closed };
    End end = End::timedOut;
    while (collected.size() < greetingLimit) {
        if (Clock::now() >= deadline) {
            end = End::timedOut;
            break;
        }
        SocketWait wait = waitForSocket(descriptor, POLLIN, deadline - Clock::now());
        if (wait.kind != SocketWait::Kind::ready) {
            end = wait.kind == SocketWait::Kind::failed ? End::closed : End::timedOut;
            break;
        }
        std::array<char, receiveChunk> buffer;
        ssize_t count = ::recv(descriptor, buffer.data(), buffer.size(), 0);
        if (count == 0) {
            end = End::closed;
            break;
        }
        if (count < 0) {
            // A socket reported ready may still have nothing to give. The retry goes back through
            // the deadline test, so it can't go on without end.
            if (errno == EAGAIN || errno == EINTR)
                continue;
            end = End::closed;
            break;
        }
        collected.append(buffer.data(), static_cast<size_t>(count));
        // The search covers all bytes so far and finds the first line feed, so later chunks are
        // judged together with earlier ones. Without any line feed, reading goes on.
        size_t lineFeed = collected.find('\n');
        if (lineFeed == std::string::npos)
            continue;
        std::vector<std::string> lines = greetingLines(collected);
        for (const std::string& line : lines) {
            if (line.starts_with("SSH-"))
                return PortCheck::Greeting::line(line);
        }
        // A lone line that isn't SSH's is answer enough; more lines may still bring the greeting.
        if (collected.size() >= greetingLimit || lineFeed == collected.size() - 1)
            return PortCheck::Greeting::line(lines.empty() ? std::string() : lines.front());
    }
    if (collected.size() >= greetingLimit)
        return collectedLine(collected);
    // How reading ended matters only when nothing came; otherwise the partial text is the answer.
    if (collected.empty())
        return end == End::timedOut ? PortCheck::Greeting::silent() : PortCheck::Greeting::closed();
    return collectedLine(collected);
}

}
