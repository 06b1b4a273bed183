/*
 * Polls the power state: each check compares a new reading with the last and queues the next
 * check. The subscription owns the shared state while queued work holds it only weakly, so
 * dropping the subscription ends the chain.
 */
#include "QuillmoorKit/Runtime/PowerSourceWatch.h"

#include <memory>

namespace qm {

namespace {

    struct Watch : std::enable_shared_from_this<Watch> {
        std::function<void()> changed;
        MainQueue* queue = nullptr;
        std::chrono::milliseconds interval {};
        std::function<PowerReading()> read;
        PowerReading last;
        WorkItem next;

        void schedule()
        {
            std::weak_ptr<Watch> weak = weak_from_this();
            next = queue->asyncAfter(interval, [weak] {
                if (auto self = weak.lock())
                    self->check();
            });
        }
        void check()
        {
            auto reading = read();
            bool differs = reading != last;
            last = reading;
            // Queued before the callback runs, so a callback that drops the subscription cancels
            // this check too.
            schedule();
            if (differs)
                changed();
        }
    };

}

Subscription PowerSourceWatch::start(std::function<void()> changed, MainQueue& queue,
    std::chrono::milliseconds interval, std::function<PowerReading()> read)
{
    auto watch = std::make_shared<Watch>();
    watch->changed = std::move(changed);
    watch->queue = &queue;
    watch->interval = interval;
    watch->read = std::move(read);
    // The first reading is only the baseline and isn't reported.
    watch->last = watch->read();
    watch->schedule();
    return Subscription([watch] { watch->next.cancel(); });
}

}
