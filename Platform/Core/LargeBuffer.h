#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qm {

// Resizes `bytes` to `size` (new bytes are zero), keeping its contents. When the storage must
// grow to a large size, the new storage is asked to be backed by huge pages where the kernel
// allows it: first touching hundreds of megabytes page by page costs far more than decoding
// into them.
void resizeLargeBuffer(std::vector<uint8_t>& bytes, size_t size);

// An empty vector with room for `capacity` bytes, untouched until written (or resized), and asked to
// be backed by huge pages where it is large. Resizing it within that room in steps zero-fills each
// step while it is still in the cache, where one resize to the whole size sends all of it to memory
// first.
std::vector<uint8_t> reserveLargeBuffer(size_t capacity);

// Storage of `size` bytes that is left untouched (its bytes are unspecified) and, where it spans
// whole huge pages, asked to be backed by them.
std::unique_ptr<uint8_t[]> allocateLargeBuffer(size_t size);

}
