/*
 * Splits a batch into near-equal index ranges and works on them in parallel, the calling thread
 * included.
 */
#include "Platform/Concurrency/Runs.h"

#include <algorithm>
#include <sched.h>
#include <thread>
#include <vector>

namespace qm::Runs {

size_t countFor(size_t items)
{
    if (items < 256)
        return 1;
    size_t processors = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        processors = size_t(CPU_COUNT(&set));
    return std::clamp<size_t>(processors, 1, 4);
}

void each(size_t items, size_t runs, const std::function<void(size_t run, size_t begin, size_t end)>& work)
{
    runs = std::max<size_t>(runs, 1);
    // Neighbouring runs share a bound, so no item is missed or repeated: 10 items in 3 runs give 0
    // to 3, 3 to 6 and 6 to 10, ends excluded.
    auto run = [&](size_t index) { work(index, items * index / runs, items * (index + 1) / runs); };
    // Joined on destruction, before the locals that the threads refer to go away.
    std::vector<std::jthread> workers;
    for (size_t index = 1; index < runs; ++index)
        workers.emplace_back(run, index);
    run(0);
}

}
