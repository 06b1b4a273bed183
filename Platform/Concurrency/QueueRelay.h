#pragma once

#include "Platform/Concurrency/MainQueue.h"

#include <memory>

namespace qm {

// A handler any thread may call: each call hands `work` to `queue`, which runs it with the object
// (and the call's arguments) if the object still lives by then. The queue must outlive the handler.
template <typename T, typename Work> auto relayTo(MainQueue& queue, std::weak_ptr<T> weak, Work work)
{
    return [&queue, weak = std::move(weak), work = std::move(work)](auto... arguments) {
        queue.async([weak, work, arguments...] {
            if (auto self = weak.lock())
                work(*self, arguments...);
        });
    };
}

}
