#pragma once

#include "Platform/Core/Error.h"
#include "Platform/Deflate/RawInflater.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qm {

enum class InflateErrorKind {
    truncated,
    invalidBlockType,
    invalidStoredLength,
    invalidCodeLengths,
    invalidSymbol,
    invalidDistance,
    outputTooLarge,
};

std::string toString(InflateErrorKind kind);

// A DEFLATE block that cannot be decoded; every case reads the same to a person.
class InflateError : public KindedError<InflateErrorKind> {
public:
    explicit InflateError(InflateErrorKind kind)
        : KindedError(kind, "The compressed data is damaged.")
    {
    }
    bool operator==(const InflateError& other) const { return kind() == other.kind(); }
};

// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper) for blocks whose decoded size is known.
namespace Inflate {

    // The host's decoder first, accepted only when it yields exactly expectedSize bytes; otherwise
    // our own decoder with expectedSize as the output limit. The result is never longer than
    // expectedSize but may be shorter.
    std::vector<uint8_t> decompress(std::span<const uint8_t> data, std::optional<int64_t> expectedSize,
        const RawInflater& platform = RawInflater::system());

    // Our own decoder alone; expectedSize (when present) is the output limit.
    std::vector<uint8_t> decode(std::span<const uint8_t> data, std::optional<int64_t> expectedSize);

}

}
