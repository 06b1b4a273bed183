#pragma once

#include <chrono>
#include <ctime>

namespace qm {

// The calling thread's processor time, as a clock: a bound on how much work a step does holds
// however busy the machine is, where a bound on the time it takes to run would not.
struct ThreadCPUClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ThreadCPUClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept
    {
        timespec spent {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        return time_point(std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec));
    }
};

}
