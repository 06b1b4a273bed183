#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>

namespace qm {
class MainQueue;
}

namespace quillmoor {

// Runs a main queue's work on Qt's event loop: work sent from any thread is drained on the next
// turn of the loop, and work sent for later when it falls due.
class MainQueueBinding : public QObject {
    Q_OBJECT
public:
    explicit MainQueueBinding(qm::MainQueue& queue, QObject* parent = nullptr);
    ~MainQueueBinding() override;

private:
    void drain();
    void scheduleNext();

    qm::MainQueue& m_queue;
    QTimer m_timer;
    std::atomic<bool> m_drainPosted { false };
};

}
