#include "Quillmoor/Shell/MainQueueBinding.h"

#include "Platform/Concurrency/MainQueue.h"

#include <algorithm>
#include <chrono>

namespace quillmoor {

MainQueueBinding::MainQueueBinding(qm::MainQueue& queue, QObject* parent)
    : QObject(parent)
    , m_queue(queue)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &MainQueueBinding::drain);
    m_queue.setWakeHandler([this] {
        // One posted drain at a time is enough: it runs everything ready when it comes. Work sent
        // during a drain is left to the drain's end, which posts the next one behind the events
        // the drain's work posted: posted at once, it ran ahead of them and of input meanwhile.
        // Only an event loop that work runs inside the drain (a modal panel) drains it meanwhile.
        if (m_drainDepth > 0) {
            if (!m_nestedCheckPosted.exchange(true))
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        m_nestedCheckPosted = false;
                        if (m_drainDepth > 0)
                            drain();
                    },
                    Qt::QueuedConnection);
            return;
        }
        if (!m_drainPosted.exchange(true))
            postDrain();
    });
    if (m_queue.nextDueTime())
        m_drainPosted = true, postDrain();
}

void MainQueueBinding::postDrain()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_drainPosted = false;
            drain();
        },
        Qt::QueuedConnection);
}

MainQueueBinding::~MainQueueBinding()
{
    m_queue.setWakeHandler({});
}

void MainQueueBinding::drain()
{
    ++m_drainDepth;
    m_queue.drainFor(drainTurn);
    --m_drainDepth;
    scheduleNext();
}

void MainQueueBinding::scheduleNext()
{
    auto due = m_queue.nextDueTime();
    if (!due) {
        m_timer.stop();
        return;
    }
    // Work left over from a drain that used its turn, or sent since, runs after the events that
    // came meanwhile: a library's worth of work in one drain held input and painting.
    if (m_queue.hasReadyWork()) {
        m_timer.stop();
        if (!m_drainPosted.exchange(true))
            postDrain();
        return;
    }
    m_timer.start(waitFor(*due, qm::MainQueue::Clock::now()));
}

int MainQueueBinding::waitFor(std::chrono::steady_clock::time_point due, std::chrono::steady_clock::time_point now)
{
    // Another thread may have sent work since the drain: its due time lies before any clock reading,
    // and taking the clock from it would overflow.
    if (due <= now)
        return 0;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
    return int(std::clamp<long long>(wait + 1, 0, 24 * 3600 * 1000));
}

}
