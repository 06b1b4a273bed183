#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <deque>
#include <functional>
#include <utility>

namespace quillmoor {

// Runs `work` on a later turn of the event loop, as a zero timer would, but one such piece a turn,
// in the order asked for: one list change made every view post its reaction at once, and a
// library's worth of them ran back to back ahead of input and painting. Nothing runs once
// `context` is gone. Main thread only.
inline void runInTurn(QObject* context, std::function<void()> work)
{
    struct Turns {
        std::deque<std::pair<QPointer<QObject>, std::function<void()>>> waiting;
        // The application the next turn is posted to: a test's later one starts the turns again.
        QPointer<QCoreApplication> postedTo;
        bool running = false;

        void post()
        {
            postedTo = QCoreApplication::instance();
            QMetaObject::invokeMethod(
                postedTo, [this] { runOne(); }, Qt::QueuedConnection);
        }
        void runOne()
        {
            postedTo = nullptr;
            while (!waiting.empty()) {
                auto [owner, next] = std::move(waiting.front());
                waiting.pop_front();
                if (!owner)
                    continue;
                running = true;
                next();
                running = false;
                break;
            }
            // Posted after the piece ran, so what came meanwhile goes first.
            if (!waiting.empty())
                post();
        }
    };
    static Turns turns;
    turns.waiting.emplace_back(context, std::move(work));
    if (!turns.postedTo && !turns.running)
        turns.post();
}

}
