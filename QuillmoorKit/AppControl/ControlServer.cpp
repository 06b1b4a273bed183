#include "QuillmoorKit/AppControl/ControlServer.h"

#include "Platform/Core/Logger.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/ControlSocketError.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"

#include <future>

namespace qm {

namespace {

    const Logger controlLogger = appLogger("control");

    // A response to encode, or the bytes of one already encoded.
    struct Answer {
        ControlResponse response;
        std::shared_ptr<const std::string> line;
    };

    // A request that comes as the application goes.
    std::shared_ptr<const std::string> quittingLine()
    {
        return std::make_shared<const std::string>(
            ControlCodec::encode(ControlResponse::failure("Quillmoor is quitting, so it didn't do that.")) + "\n");
    }

}

class ControlServer::Reply {
public:
    std::future<Answer> future() { return m_promise.get_future(); }
    bool isGiven() const { return m_given.load(std::memory_order_acquire); }
    // The first answer stands.
    void give(Answer answer)
    {
        if (!m_given.exchange(true, std::memory_order_acq_rel))
            m_promise.set_value(std::move(answer));
    }

private:
    std::promise<Answer> m_promise;
    std::atomic<bool> m_given { false };
};

namespace {

    Task<> answer(ControlDispatcher& dispatcher, ControlRequest request, std::shared_ptr<ControlServer::Reply> reply)
    {
        auto handling = dispatcher.handle(std::move(request));
        Answer answered;
        answered.response = co_await handling;
        reply->give(std::move(answered));
    }

}

ControlServer::ControlServer(ControlDispatcher& dispatcher, MainQueue& queue)
    : m_dispatcher(dispatcher)
    , m_queue(queue)
{
}

ControlServer::~ControlServer()
{
    stop();
}

ControlServer& ControlServer::shared()
{
    static auto* server = new ControlServer(ControlDispatcher::shared());
    return *server;
}

void ControlServer::start(std::optional<std::filesystem::path> path)
{
    if (m_server)
        return;
    // A line kept from an earlier run may show another session's library.
    forgetList();
    try {
        auto server = std::make_unique<ControlSocketServer>(path ? *path : ControlSocketPath::resolve(),
            ControlSocketServer::LineHandler([this](std::string line) { return handleRequest(line); }));
        server->start();
        {
            std::lock_guard guard(m_repliesLock);
            m_stopped = false;
        }
        m_server = std::move(server);
        m_startFailure.reset();
        m_anotherListens = false;
    } catch (const std::exception& error) {
        m_startFailure = error.what();
        auto* refused = dynamic_cast<const ControlSocketError*>(&error);
        m_anotherListens = refused && refused->kind() == ControlSocketErrorKind::inUse;
        m_startFailureAbove = refused && refused->command() ? refused->textAboveCommand() : *m_startFailure;
        m_startCommand = refused ? refused->command() : std::nullopt;
        controlLogger.error("no control socket: %s", error.what());
    }
}

std::optional<VMProblem> ControlServer::startProblem() const
{
    // One that listens there already is what the tool reaches.
    if (!m_startFailure || m_anotherListens)
        return std::nullopt;
    VMProblem problem("The quillmoor Tool Can't Reach Quillmoor",
        "Quillmoor runs without its control socket, so the quillmoor tool can't reach it. " + m_startFailureAbove
            + " Once that's mended, quit Quillmoor and open it again.");
    problem.setCommand(m_startCommand);
    return problem;
}

void ControlServer::stop()
{
    if (!m_server)
        return;
    m_server->stop();
    std::vector<std::shared_ptr<Reply>> waiting;
    {
        std::lock_guard guard(m_repliesLock);
        m_stopped = true;
        for (auto& weak : m_replies)
            if (auto reply = weak.lock())
                waiting.push_back(std::move(reply));
    }
    for (auto& reply : waiting)
        reply->give({ ControlResponse::failure("Quillmoor quit before it was done."), nullptr });
    if (!m_server->drain(std::chrono::steady_clock::now() + replyTime))
        controlLogger.error("replies still going out as the control socket closes");
    m_server.reset();
    forgetList();
}

void ControlServer::forgetList()
{
    m_listStale->store(true, std::memory_order_release);
    m_publishedList.store(nullptr, std::memory_order_release);
    m_listWatch.clear();
    m_listLine.reset();
}

size_t ControlServer::waitingRequests()
{
    std::lock_guard guard(m_repliesLock);
    return m_replies.size();
}

std::shared_ptr<const std::string> ControlServer::handleRequest(const std::string& line)
{
    Answer answered;
    try {
        auto request = ControlCodec::decodeRequest(line);
        bool isList = request.command == ControlCommand::list && request.version <= ControlRequest::currentVersion;
        if (isList && !m_listStale->load(std::memory_order_acquire))
            if (auto published = m_publishedList.load(std::memory_order_acquire))
                return published;
        auto reply = std::make_shared<Reply>();
        auto future = reply->future();
        std::list<std::weak_ptr<Reply>>::iterator waiting;
        {
            std::lock_guard guard(m_repliesLock);
            if (m_stopped)
                return quittingLine();
            waiting = m_replies.insert(m_replies.end(), reply);
        }
        // Out of the list however the wait ends.
        struct Forget {
            ControlServer& server;
            std::list<std::weak_ptr<Reply>>::iterator entry;
            ~Forget()
            {
                std::lock_guard guard(server.m_repliesLock);
                server.m_replies.erase(entry);
            }
        } forget { *this, waiting };
        m_queue.async([this, isList, request, reply] {
            // Answered already as the server stopped: the application is going.
            if (reply->isGiven())
                return;
            // A list of a library that is in waits for nothing, so it is answered here; while
            // nothing it shows has changed, with the bytes of the last one. One asked for while the
            // library is still read at start (the tool asks the moment the application it started
            // answers) waits for it with the other requests.
            if (isList && !m_dispatcher.libraryLoading()) {
                if (!m_listLine || !m_dispatcher.listShapeMatches(m_listShape)) {
                    m_listWatch.clear();
                    auto response = m_dispatcher.listReply();
                    m_listLine.reset();
                    if (!response.ok) {
                        reply->give(Answer { std::move(response), nullptr });
                        return;
                    }
                    try {
                        m_listShape = m_dispatcher.listShape();
                        m_listLine = std::make_shared<const std::string>(
                            ControlCodec::encode(response, m_summaryBytes) + "\n");
                    } catch (...) {
                        reply->give(Answer { std::move(response), nullptr });
                        return;
                    }
                }
                if (m_listWatch.empty())
                    m_listWatch = m_dispatcher.observeListChanges(
                        [stale = m_listStale] { stale->store(true, std::memory_order_release); });
                m_publishedList.store(m_listLine, std::memory_order_release);
                m_listStale->store(false, std::memory_order_release);
                reply->give(Answer { {}, m_listLine });
                return;
            }
            answer(m_dispatcher, request, reply).start(m_queue);
        });
        answered = future.get();
    } catch (const ControlCodecError&) {
        answered.response
            = ControlResponse::failure("Quillmoor didn't understand that request. Update the quillmoor tool.");
    } catch (const DecodingError&) {
        answered.response
            = ControlResponse::failure("Quillmoor didn't understand that request. Update the quillmoor tool.");
    }
    if (answered.line)
        return answered.line;
    std::string bytes;
    try {
        bytes = ControlCodec::encode(answered.response, m_summaryBytes);
    } catch (...) {
        bytes.clear();
    }
    bytes += '\n';
    return std::make_shared<const std::string>(std::move(bytes));
}

}
