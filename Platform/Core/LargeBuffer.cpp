#include "Platform/Core/LargeBuffer.h"

#include <sys/mman.h>

namespace qm {

namespace {

    constexpr size_t hugePage = size_t(2) << 20;
    // Below this, huge pages save little and may waste most of a page.
    constexpr size_t largeSize = size_t(8) << 20;

}

void resizeLargeBuffer(std::vector<uint8_t>& bytes, size_t size)
{
    if (size <= bytes.capacity() || size < largeSize) {
        bytes.resize(size);
        return;
    }
    std::vector<uint8_t> grown;
    grown.reserve(size); // untouched until written
    auto start = (reinterpret_cast<uintptr_t>(grown.data()) + hugePage - 1) & ~uintptr_t(hugePage - 1);
    auto end = (reinterpret_cast<uintptr_t>(grown.data()) + size) & ~uintptr_t(hugePage - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE); // a hint; failure is harmless
    grown.assign(bytes.begin(), bytes.end());
    grown.resize(size);
    bytes.swap(grown);
}

}
