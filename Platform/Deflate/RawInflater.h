#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qm {

// The host's raw DEFLATE (RFC 1951, no wrapper) decoder. `decode` writes at most
// output.size() bytes and answers how many it wrote; 0 means it could not decode the input.
// A stream longer than the output yields its first output.size() bytes.
class RawInflater {
public:
    virtual ~RawInflater() = default;
    virtual size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) const = 0;

    // The process-wide decoder: libdeflate, with zlib for streams longer than the output.
    static const RawInflater& system();
};

// zlib's inflate with a raw window (-15 window bits), one call with Z_FINISH.
class ZlibRawInflater final : public RawInflater {
public:
    size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) const override;
};

// libdeflate's whole-buffer decoder, one decompressor per thread. libdeflate refuses a stream that
// doesn't fit rather than fill the room, so such a stream goes to zlib, which cuts it at the end.
class LibdeflateRawInflater final : public RawInflater {
public:
    size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) const override;
};

}
