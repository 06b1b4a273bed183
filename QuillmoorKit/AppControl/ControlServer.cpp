#include "QuillmoorKit/AppControl/ControlServer.h"

#include "Platform/Core/Logger.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"

#include <future>

namespace qm {

namespace {

    const Logger controlLogger = appLogger("control");

    Task<> answer(
        ControlDispatcher& dispatcher, ControlRequest request, std::shared_ptr<std::promise<ControlResponse>> reply)
    {
        auto handling = dispatcher.handle(std::move(request));
        reply->set_value(co_await handling);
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
    try {
        auto server = std::make_unique<ControlSocketServer>(
            path ? *path : ControlSocketPath::resolve(), [this](std::string line) { return handleRequest(line); });
        server->start();
        m_server = std::move(server);
        m_startFailure.reset();
    } catch (const std::exception& error) {
        m_startFailure = error.what();
        controlLogger.error("no control socket: %s", error.what());
    }
}

void ControlServer::stop()
{
    if (!m_server)
        return;
    m_server->stop();
    m_server.reset();
}

std::string ControlServer::handleRequest(const std::string& line)
{
    ControlResponse response;
    try {
        auto request = ControlCodec::decodeRequest(line);
        auto reply = std::make_shared<std::promise<ControlResponse>>();
        auto future = reply->get_future();
        auto* dispatcher = &m_dispatcher;
        auto* queue = &m_queue;
        m_queue.async([dispatcher, queue, request, reply] {
            // A list waits for nothing: answered here, its hundreds of summaries are moved to the
            // reply instead of copied through the tasks' results.
            if (request.command == ControlCommand::list && request.version <= ControlRequest::currentVersion) {
                reply->set_value(dispatcher->listReply());
                return;
            }
            answer(*dispatcher, request, reply).start(*queue);
        });
        response = future.get();
    } catch (const ControlCodecError&) {
        response = ControlResponse::failure("Quillmoor didn't understand that request. Update the quillmoor tool.");
    } catch (const DecodingError&) {
        response = ControlResponse::failure("Quillmoor didn't understand that request. Update the quillmoor tool.");
    }
    try {
        return ControlCodec::encode(response, m_summaryBytes);
    } catch (...) {
        return {};
    }
}

}
