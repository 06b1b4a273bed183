#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qm {

// The listening end of the control socket: one request line in, one reply line out per
// connection, for peers of this user only. Connections are served concurrently, up to
// `maxConnections` at once; the request must arrive whole within the time-out, and so must the
// reply's write.
class ControlSocketServer {
public:
    // Turns one request (without its newline) into one reply; runs on a connection's own thread.
    using Handler = std::function<std::string(std::string request)>;
    // The same, for replies kept between requests: the whole line, newline included, shared
    // instead of copied; none closes the connection unanswered.
    using LineHandler = std::function<std::shared_ptr<const std::string>(std::string request)>;

    static constexpr size_t lineLimit = 8 * 1024 * 1024;
    static constexpr int backlog = 16;
    // Connections served at once, each on a thread of its own.
    static constexpr size_t maxConnections = 64;

    // `timeout` is how long a connection may take to send its whole request, and to take the
    // whole reply once the handler has it.
    ControlSocketServer(std::filesystem::path path, Handler handler, double timeout = 10);
    ControlSocketServer(std::filesystem::path path, LineHandler handler, double timeout = 10);
    ControlSocketServer(const ControlSocketServer&) = delete;
    ControlSocketServer& operator=(const ControlSocketServer&) = delete;
    // Stops listening as `stop` does.
    ~ControlSocketServer();

    // Begins listening; does nothing while already listening. Fails with ControlSocketError
    // (or FileError when the socket's parent folder can't be made).
    void start();
    // Stops listening and removes the socket file; does nothing when not listening. A connection
    // with nothing of a request waiting to be read ends unanswered; the others run to their end.
    void stop();
    // Waits until every connection accepted has ended, or `deadline`; true when none is left.
    bool drain(std::chrono::steady_clock::time_point deadline);

    const std::filesystem::path& path() const { return m_path; }
    bool isListening() const;

    // What connection threads hold instead of the server (defined in the source).
    struct Shared;

private:
    std::filesystem::path m_path;
    std::shared_ptr<Shared> m_shared;
    mutable std::mutex m_lock;
    int m_listener = -1;
};

}
