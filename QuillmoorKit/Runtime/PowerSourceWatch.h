#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/Runtime/PowerReading.h"

#include <chrono>
#include <functional>

namespace qm {

// Tells when the host's power state changes. The kernel's power_supply class sends no notice we
// can wait on without udev, so the reading is taken again at an interval and compared.
namespace PowerSourceWatch {
    inline constexpr std::chrono::seconds defaultInterval { 30 };

    // `changed` runs on `queue` after a reading differs from the one before; dropping the
    // subscription stops the checks.
    [[nodiscard]] Subscription start(
        std::function<void()> changed, MainQueue& queue = MainQueue::shared(),
        std::chrono::milliseconds interval = defaultInterval,
        std::function<PowerReading()> read = [] { return PowerReading::current(); });
}

}
