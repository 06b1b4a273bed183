#pragma once

#include <cstdint>
#include <optional>

namespace qm {

// How a block's payload holds its bytes.
enum class ArchiveCodec : uint8_t {
    stored = 0,
    lzfse = 1,
};

// The codec of a stored byte; none for bytes no codec has.
inline std::optional<ArchiveCodec> archiveCodecFromByte(uint8_t value)
{
    if (value > uint8_t(ArchiveCodec::lzfse))
        return std::nullopt;
    return ArchiveCodec(value);
}

}
