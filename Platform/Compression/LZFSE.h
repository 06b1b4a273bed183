#pragma once

#include "Platform/Core/Error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qm {

enum class LZFSEErrorKind {
    damaged, // the stream breaks the format; the text says where
    outputTooLarge, // the stream decodes to more bytes than the caller allows
    cancelled, // the caller asked to stop
};

class LZFSEError : public KindedError<LZFSEErrorKind> {
public:
    static LZFSEError damaged(const std::string& detail)
    {
        return { LZFSEErrorKind::damaged, "The compressed data is damaged (" + detail + ")." };
    }
    static LZFSEError outputTooLarge()
    {
        return { LZFSEErrorKind::outputTooLarge, "The compressed data is longer than expected." };
    }
    static LZFSEError cancelled() { return { LZFSEErrorKind::cancelled, "Decompressing was canceled." }; }

private:
    using KindedError::KindedError;
};

// The LZFSE stream format: blocks that start with the magics "bvx-" (stored), "bvxn" (LZVN),
// "bvx1" and "bvx2" (LZ77 with FSE-coded literals and matches), ended by "bvx$".
namespace LZFSE {

    // One complete stream of `input`: FSE-coded blocks (LZVN below 4 KiB), or stored blocks where
    // coding would not shrink the bytes, then the end-of-stream block.
    std::vector<uint8_t> encode(std::span<const uint8_t> input);
    // The same into `output`, whose storage is reused.
    void encode(std::span<const uint8_t> input, std::vector<uint8_t>& output);

    // Decodes a whole stream. Every size in the stream is checked against the input and against
    // `maxOutput` before anything is allocated or written; fails with LZFSEError, never reads or
    // writes outside its buffers. Bytes after the end-of-stream block are ignored. `proceed`, when
    // given, is asked before each block; once it answers false, decoding fails with `cancelled`.
    std::vector<uint8_t> decode(
        std::span<const uint8_t> input, size_t maxOutput, const std::function<bool()>& proceed = {});

}

}
