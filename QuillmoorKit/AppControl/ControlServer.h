#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "QuillmoorKit/AppControl/ControlDispatcher.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/ControlSocketServer.h"

#include <filesystem>
#include <memory>
#include <string>

namespace qm {

// The application's end of the control socket: each request line goes to the dispatcher on the
// main queue, and its response goes back as one line.
class ControlServer {
public:
    ControlServer(ControlDispatcher& dispatcher, MainQueue& queue = MainQueue::shared());
    ~ControlServer();

    // The process's one server, over the shared dispatcher.
    static ControlServer& shared();

    // Opens the socket at `path` (the user's control socket when none). A failure leaves the
    // application without a socket and is only logged; a second start does nothing.
    void start(std::optional<std::filesystem::path> path = std::nullopt);
    // Stops listening and removes the socket file.
    void stop();
    bool isRunning() const { return m_server != nullptr; }
    // Why the last start left no socket, for the diagnostics report.
    const std::optional<std::string>& startFailure() const { return m_startFailure; }

    // One request line in, one reply line out; runs on a connection's thread and waits for the
    // dispatcher on the main queue.
    std::string handleRequest(const std::string& line);

private:
    ControlDispatcher& m_dispatcher;
    MainQueue& m_queue;
    std::unique_ptr<ControlSocketServer> m_server;
    std::optional<std::string> m_startFailure;
    // Most of a `list` reply is the same from one request to the next.
    ControlCodec::SummaryBytes m_summaryBytes;
};

}
