// Arbitrary bytes through the LZFSE decoder: it must fail with LZFSEError or decode, and a stream
// it decodes must come back the same through our encoder.
#include "Platform/Compression/LZFSE.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t cap = size_t(4) << 20;
    std::vector<uint8_t> decoded;
    try {
        decoded = qm::LZFSE::decode({ data, size }, cap);
    } catch (const qm::LZFSEError&) {
        return 0;
    }
    if (qm::LZFSE::decode(qm::LZFSE::encode(decoded), cap) != decoded)
        std::abort();
    return 0;
}
