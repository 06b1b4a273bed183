#include "Platform/Core/LargeBuffer.h"

#include <sys/mman.h>

namespace qm {

namespace {

    constexpr size_t hugePage = size_t(2) << 20;
    // Below this, huge pages save little and may waste most of a page.
    constexpr size_t largeSize = size_t(8) << 20;

    // A hint for the whole huge pages inside the storage; failure is harmless.
    void adviseHugePages(const uint8_t* storage, size_t size)
    {
        auto start = (reinterpret_cast<uintptr_t>(storage) + hugePage - 1) & ~uintptr_t(hugePage - 1);
        auto end = (reinterpret_cast<uintptr_t>(storage) + size) & ~uintptr_t(hugePage - 1);
        if (end > start)
            ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }

}

void resizeLargeBuffer(std::vector<uint8_t>& bytes, size_t size)
{
    if (size <= bytes.capacity() || size < largeSize) {
        bytes.resize(size);
        return;
    }
    std::vector<uint8_t> grown = reserveLargeBuffer(size);
    grown.assign(bytes.begin(), bytes.end());
    grown.resize(size);
    bytes.swap(grown);
}

std::vector<uint8_t> reserveLargeBuffer(size_t capacity)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(capacity);
    if (capacity >= largeSize)
        adviseHugePages(bytes.data(), capacity);
    return bytes;
}

std::unique_ptr<uint8_t[]> allocateLargeBuffer(size_t size)
{
    auto storage = std::make_unique_for_overwrite<uint8_t[]>(size);
    adviseHugePages(storage.get(), size);
    return storage;
}

}
