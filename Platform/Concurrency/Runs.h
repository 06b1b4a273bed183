#pragma once

#include <cstddef>
#include <functional>

namespace qm::Runs {

// How many runs a batch of `items` is worth splitting into, each a thread: one for a small batch,
// else a few, and no more than the processors this process may run on (threads beyond a
// container's or taskset's share only take turns).
size_t countFor(size_t items);

// Calls work(run, begin, end) for each of `runs` consecutive runs of `items`, the first on this
// thread, and returns once all are done.
void each(size_t items, size_t runs, const std::function<void(size_t run, size_t begin, size_t end)>& work);

}
