#pragma once

#include "Platform/Concurrency/Task.h"
#include "QuillmoorKit/RemoteMachines/ConnectionReport.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace qm {

struct RemoteMachine;

// The outcome of one TCP connection attempt.
struct PortCheck {
    // What the server sent once connected.
    struct Greeting {
        enum class Kind {
            // `text` holds a line (normally SSH's identification), trimmed; it may be empty.
            line,
            // Nothing arrived in time.
            silent,
            // The server hung up, or the read failed, before sending anything.
            closed,
            // Not read (Remote Desktop and Screen Sharing ports).
            notRead,
        };
        Kind kind = Kind::notRead;
        std::string text;

        static Greeting line(std::string text) { return { Kind::line, std::move(text) }; }
        static Greeting silent() { return { Kind::silent, {} }; }
        static Greeting closed() { return { Kind::closed, {} }; }
        static Greeting notRead() { return { Kind::notRead, {} }; }
        bool operator==(const Greeting&) const = default;
    };

    enum class Kind { open, failed, refused, timedOut, noRoute };
    Kind kind = Kind::failed;
    // `open`: seconds from just before connecting until connected.
    double latency = 0;
    // `open` only.
    Greeting greeting;
    // `failed`: the system's text.
    std::string message;

    static PortCheck open(double latency, Greeting greeting)
    {
        return { Kind::open, latency, std::move(greeting), {} };
    }
    static PortCheck failed(std::string message) { return { Kind::failed, 0, {}, std::move(message) }; }
    static PortCheck refused() { return { Kind::refused, 0, {}, {} }; }
    static PortCheck timedOut() { return { Kind::timedOut, 0, {}, {} }; }
    static PortCheck noRoute() { return { Kind::noRoute, 0, {}, {} }; }
    // The check a failed connect's error number stands for.
    static PortCheck fromErrno(int error);

    bool isOpen() const { return kind == Kind::open; }
    bool operator==(const PortCheck&) const = default;
};

// The facts of one connection test; the report turns them into advice.
struct ConnectionProbeResult {
    struct Resolution {
        enum class Kind { resolved, failed, notFound };
        Kind kind = Kind::notFound;
        // `resolved`: numeric IPv4 or IPv6 text.
        std::string address;
        // `failed`: the resolver's text, or "timed out".
        std::string message;

        static Resolution resolved(std::string address) { return { Kind::resolved, std::move(address), {} }; }
        static Resolution failed(std::string message) { return { Kind::failed, {}, std::move(message) }; }
        static Resolution notFound() { return { Kind::notFound, {}, {} }; }
        bool operator==(const Resolution&) const = default;
    };

    Resolution resolution;
    // Untested ports are absent; all are when the host didn't resolve.
    std::optional<PortCheck> ssh;
    std::optional<PortCheck> remoteDesktop;
    std::optional<PortCheck> screenSharing;

    bool operator==(const ConnectionProbeResult&) const = default;
};

// Looks a machine's host up and opens plain TCP connections to its SSH port and, by its system,
// its Remote Desktop and Screen Sharing ports. It reads what the SSH server says first and never
// sends a byte. Every wait is bounded, so a test ends within about 14 seconds.
class RemoteConnectionProbe {
public:
    static constexpr std::chrono::seconds lookupTimeout { 5 };
    static constexpr std::chrono::seconds connectTimeout { 5 };
    static constexpr std::chrono::seconds greetingTimeout { 4 };

    // A finished report when the machine can't or needn't be probed; none when the probe must run.
    static std::optional<ConnectionReport> precheck(const RemoteMachine& machine);

    // Runs `run` on a thread of its own and resumes on the awaiting task's queue. Never throws.
    // Defined here, so only the code that awaits it compiles the coroutine: clang 14 can't build
    // this one with UBSan and fuzzer coverage together.
    static Task<ConnectionProbeResult> probe(RemoteMachine machine)
    {
        auto result = std::make_shared<ConnectionProbeResult>();
        co_await completion([&](auto done) {
            std::thread([result, machine, done]() mutable {
                *result = run(machine);
                done(nullptr);
            }).detach();
        });
        co_return *result;
    }
    // Blocking: the look-up, then the port checks side by side.
    static ConnectionProbeResult run(const RemoteMachine& machine);

    struct Resolved {
        ConnectionProbeResult::Resolution resolution;
        // AF_INET or AF_INET6; only when resolved.
        std::optional<int32_t> family;
        bool operator==(const Resolved&) const = default;
    };
    // Blocking: the first IPv4 address of the host, else its first IPv6 address.
    static Resolved resolve(const std::string& host);
    static std::optional<std::string> numericAddress(const sockaddr* address, socklen_t length);
    // Blocking, bounded by the connect and greeting time-outs.
    static PortCheck checkPort(const std::string& address, int32_t family, int64_t port, bool readGreeting);

    struct SocketWait {
        enum class Kind { ready, timedOut, failed };
        Kind kind = Kind::ready;
        int error = 0;
        bool operator==(const SocketWait&) const = default;
    };
    static SocketWait waitForSocket(int descriptor, short events, std::chrono::duration<double> timeout);
    // On a connected non-blocking socket.
    static PortCheck::Greeting readGreeting(int descriptor);

    // The work's value, or `fallback` when the time-out comes first. The work runs on a thread of
    // its own and is never cut short: a late value is dropped.
    template <typename T, typename F> static T withTimeout(std::chrono::duration<double> timeout, T fallback, F work)
    {
        struct Once {
            std::mutex lock;
            std::condition_variable finished;
            std::optional<T> value;
        };
        auto once = std::make_shared<Once>();
        std::thread([once, work = std::move(work)]() mutable {
            T value = work();
            std::lock_guard hold(once->lock);
            once->value.emplace(std::move(value));
            once->finished.notify_all();
        }).detach();
        std::unique_lock hold(once->lock);
        if (once->finished.wait_for(hold, timeout, [&] { return once->value.has_value(); }))
            return std::move(*once->value);
        return fallback;
    }
};

}
