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

    Task<> answer(ControlDispatcher& dispatcher, ControlRequest request, std::shared_ptr<std::promise<Answer>> reply)
    {
        auto handling = dispatcher.handle(std::move(request));
        Answer answered;
        answered.response = co_await handling;
        reply->set_value(std::move(answered));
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

std::shared_ptr<const std::string> ControlServer::handleRequest(const std::string& line)
{
    Answer answered;
    try {
        auto request = ControlCodec::decodeRequest(line);
        bool isList = request.command == ControlCommand::list && request.version <= ControlRequest::currentVersion;
        if (isList && !m_listStale->load(std::memory_order_acquire))
            if (auto published = m_publishedList.load(std::memory_order_acquire))
                return published;
        auto reply = std::make_shared<std::promise<Answer>>();
        auto future = reply->get_future();
        m_queue.async([this, isList, request, reply] {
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
                        reply->set_value(Answer { std::move(response), nullptr });
                        return;
                    }
                    try {
                        m_listShape = m_dispatcher.listShape();
                        m_listLine = std::make_shared<const std::string>(
                            ControlCodec::encode(response, m_summaryBytes) + "\n");
                    } catch (...) {
                        reply->set_value(Answer { std::move(response), nullptr });
                        return;
                    }
                }
                if (m_listWatch.empty())
                    m_listWatch = m_dispatcher.observeListChanges(
                        [stale = m_listStale] { stale->store(true, std::memory_order_release); });
                m_publishedList.store(m_listLine, std::memory_order_release);
                m_listStale->store(false, std::memory_order_release);
                reply->set_value(Answer { {}, m_listLine });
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
