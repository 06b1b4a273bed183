#include "Platform/Compression/CRC32.h"

#include <zlib.h>

namespace qm::CRC32 {

uint32_t checksum(std::span<const uint8_t> bytes, uint32_t crc)
{
    return uint32_t(crc32_z(crc, bytes.data(), bytes.size()));
}

}
