#pragma once

#include <functional>

namespace qm {

// Somewhere work can be sent to run later, in order: a serial queue or the main queue.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void async(std::function<void()> work) = 0;
};

}
