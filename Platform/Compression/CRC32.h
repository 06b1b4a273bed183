#pragma once

#include <cstdint>
#include <span>

namespace qm::CRC32 {

// The CRC-32 of ISO-HDLC / IEEE 802.3 (zlib's crc32). Pass the previous result as `crc` to
// continue over more bytes; 0 starts afresh.
uint32_t checksum(std::span<const uint8_t> bytes, uint32_t crc = 0);

}
