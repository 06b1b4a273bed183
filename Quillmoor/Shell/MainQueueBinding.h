#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>

namespace qm {
class MainQueue;
}

namespace quillmoor {

// Runs a main queue's work on Qt's event loop: work sent from any thread is drained on the next
// turn of the loop, and work sent for later when it falls due. A drain gives way to the loop's
// other events after `drainTurn` and goes on in the next turn.
class MainQueueBinding : public QObject {
    Q_OBJECT
public:
    // How long one drain starts new work for: a frame's worth with room for its last piece.
    static constexpr std::chrono::milliseconds drainTurn { 5 };

    explicit MainQueueBinding(qm::MainQueue& queue, QObject* parent = nullptr);
    ~MainQueueBinding() override;

    // The timer's wait in milliseconds for work due at `due`: none for work already due (work sent
    // to run at once is due at the clock's very start), rounded up so that the timer never fires
    // just before the work and spins, and at most a day.
    static int waitFor(std::chrono::steady_clock::time_point due, std::chrono::steady_clock::time_point now);

private:
    void drain();
    void postDrain();
    void scheduleNext();

    qm::MainQueue& m_queue;
    QTimer m_timer;
    // Only the posted drain clears it: a drain its timer starts while one is posted in the queue
    // posted a second, and both ran back to back ahead of the events between them.
    std::atomic<bool> m_drainPosted { false };
    // Drains under way, one inside another where work runs an event loop of its own.
    std::atomic<int> m_drainDepth { 0 };
    std::atomic<bool> m_nestedCheckPosted { false };
};

}
