#include "QuillmoorKit/EngineDriver/QEMUSession.h"

#include <pthread.h>

namespace qm {

namespace {

    // How long the follower waits for a state before it looks whether the session still exists.
    constexpr auto followerPoll = std::chrono::milliseconds(50);

}

std::shared_ptr<QEMUSession> QEMUSession::make(
    std::shared_ptr<VirtualMachineEngine> engine, std::filesystem::path bundle, MainQueue& queue)
{
    auto session = std::shared_ptr<QEMUSession>(new QEMUSession(std::move(engine), std::move(bundle), queue));
    session->follow();
    return session;
}

QEMUSession::QEMUSession(std::shared_ptr<VirtualMachineEngine> engine, std::filesystem::path bundle, MainQueue& queue)
    : m_engine(std::move(engine))
    , m_bundle(std::move(bundle))
    , m_queue(queue)
{
}

QEMUSession::~QEMUSession()
{
    m_stop->store(true);
    if (m_follower.joinable())
        m_follower.join();
}

void QEMUSession::follow()
{
    // The follower holds the session weakly: a session nobody keeps goes away and ends it.
    std::weak_ptr<QEMUSession> weak = shared_from_this();
    m_follower = std::thread(
        [stream = m_engine->stateChanges(), engine = m_engine, weak, &queue = m_queue, stop = m_stop]() mutable {
            pthread_setname_np(pthread_self(), "Quillmoor Sess");
            while (!stop->load()) {
                auto state = stream.next(followerPoll);
                if (!state) {
                    if (stream.ended())
                        return;
                    continue;
                }
                auto display = engine->display();
                queue.async([weak, state = std::move(*state), display = std::move(display)] {
                    if (auto session = weak.lock())
                        session->apply(state, display);
                });
            }
        });
}

void QEMUSession::apply(const EngineRunState& state, const EngineDisplay& display)
{
    m_published.modify([&](Published& published) {
        published.state = state;
        published.displaySocket = display.kind == EngineDisplay::Kind::rfbSocket && !display.path.empty()
            ? std::optional<std::string>(display.path)
            : std::nullopt;
        if (state.kind() == EngineRunState::Case::error)
            published.errorMessage = state.message();
    });
    if (m_onStateChange)
        m_onStateChange(state);
}

}
