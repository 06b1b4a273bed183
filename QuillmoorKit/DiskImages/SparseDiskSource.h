#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace qm {

// A foreign disk that hands over the stretches of guest data it stores.
class SparseDiskSource {
public:
    // Takes a guest byte offset and a non-empty stretch; answers true to go on. May throw.
    using Writer = std::function<bool(uint64_t offset, std::span<const uint8_t> bytes)>;

    virtual ~SparseDiskSource() = default;
    // The guest disk size in bytes.
    virtual uint64_t virtualSize() const = 0;
    // Calls writer once per stored stretch, in any order, until done or the writer answers false.
    // Stretches never handed over read as zeros.
    virtual void writeData(const Writer& writer) const = 0;
};

}
