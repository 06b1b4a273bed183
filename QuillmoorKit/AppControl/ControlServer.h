#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "QuillmoorKit/AppControl/ControlDispatcher.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/ControlSocketServer.h"
#include "QuillmoorKit/Rules/VMProblem.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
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
    // Stops listening and removes the socket file. A request still waiting for its answer, as the
    // application goes, is answered that Quillmoor quit before it was done, and the replies are
    // given a moment to get out: the tool never hears nothing from an application that took its
    // request. An idle connection, with no request to read or answer, holds up nothing.
    void stop();
    bool isRunning() const { return m_server != nullptr; }
    // Why the last start left no socket, for the diagnostics report.
    const std::optional<std::string>& startFailure() const { return m_startFailure; }
    // What a person is told when the last start left no socket.
    std::optional<VMProblem> startProblem() const;

    // One request line in, one reply line out (newline included); runs on a connection's thread
    // and waits for the dispatcher on the main queue.
    std::shared_ptr<const std::string> handleRequest(const std::string& line);
    // How many requests wait for their answers now, for tests.
    size_t waitingRequests();

    // How long the replies get to go out as the server stops.
    static constexpr std::chrono::seconds replyTime { 5 };

    // The one answer of a request (defined in the source).
    class Reply;

private:
    void forgetList();

    ControlDispatcher& m_dispatcher;
    MainQueue& m_queue;
    std::unique_ptr<ControlSocketServer> m_server;
    std::optional<std::string> m_startFailure;
    // The failure as an alert says it, with the command that mends it on a line of its own.
    std::string m_startFailureAbove;
    std::optional<std::string> m_startCommand;
    bool m_anotherListens = false;
    // Most of a `list` reply is the same from one request to the next.
    ControlCodec::SummaryBytes m_summaryBytes;
    // The last `list` reply's bytes and what they were made of; main queue only.
    ControlDispatcher::ListShape m_listShape;
    std::shared_ptr<const std::string> m_listLine;
    // While clear, a connection's thread answers `list` with the published line itself, without
    // waiting for the main queue. Set at once, on the main queue, by every change the list shows;
    // cleared there once the published line shows the library again.
    std::shared_ptr<std::atomic<bool>> m_listStale = std::make_shared<std::atomic<bool>>(true);
    std::atomic<std::shared_ptr<const std::string>> m_publishedList;
    std::vector<Subscription> m_listWatch;
    // The requests waiting for their answers; once stopped, each is answered at once.
    std::mutex m_repliesLock;
    std::list<std::weak_ptr<Reply>> m_replies;
    bool m_stopped = false;
};

}
