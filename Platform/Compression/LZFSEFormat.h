#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Constants of the LZFSE stream format shared by the encoder and the decoder.
namespace qm::LZFSEFormat {

// Little-endian words read from unaligned bytes.
inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Block magics as little-endian words: "bvx$", "bvx-", "bvxn", "bvx1", "bvx2".
inline constexpr uint32_t magicEnd = 0x24787662;
inline constexpr uint32_t magicStored = 0x2d787662;
inline constexpr uint32_t magicLZVN = 0x6e787662;
inline constexpr uint32_t magicPlain = 0x31787662;
inline constexpr uint32_t magicPacked = 0x32787662;

// A plain header: seven 32-bit counts, the literal bit count and states, the match bit count and
// states, then 360 16-bit frequencies, padded to a multiple of four bytes.
inline constexpr size_t plainHeaderSize = 772;

inline constexpr int statesL = 64, statesM = 64, statesD = 256, statesLiteral = 1024;
inline constexpr size_t symbolsL = 20, symbolsM = 20, symbolsD = 64, symbolsLiteral = 256;

// The packed header has 20-bit counts; nothing larger can be meant.
inline constexpr uint32_t maxLiteralsPerBlock = 1u << 20;
inline constexpr uint32_t maxMatchesPerBlock = 1u << 20;

// Literal run lengths (L), match lengths (M) and distances (D): each symbol stands for a base
// value plus that many extra bits.
inline constexpr std::array<uint8_t, symbolsL> extraBitsL { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5,
    8 };
inline constexpr std::array<uint8_t, symbolsM> extraBitsM { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8,
    11 };

constexpr std::array<uint8_t, symbolsD> makeExtraBitsD()
{
    std::array<uint8_t, symbolsD> bits {};
    for (size_t i = 0; i < symbolsD; ++i)
        bits[i] = uint8_t(i / 4);
    return bits;
}
inline constexpr std::array<uint8_t, symbolsD> extraBitsD = makeExtraBitsD();

// Each base is the previous base plus the previous symbol's span.
template <size_t N> constexpr std::array<uint32_t, N> makeBases(const std::array<uint8_t, N>& extraBits)
{
    std::array<uint32_t, N> bases {};
    for (size_t i = 1; i < N; ++i)
        bases[i] = bases[i - 1] + (uint32_t(1) << extraBits[i - 1]);
    return bases;
}
inline constexpr std::array<uint32_t, symbolsL> baseL = makeBases(extraBitsL);
inline constexpr std::array<uint32_t, symbolsM> baseM = makeBases(extraBitsM);
inline constexpr std::array<uint32_t, symbolsD> baseD = makeBases(extraBitsD);

static_assert(baseL[19] == 60 && baseM[19] == 312 && baseD[63] == 229372);

// LZVN: the farthest distance its opcodes can carry, and the end-of-stream op with its padding.
inline constexpr size_t lzvnMaxDistance = 0xFFFF;
inline constexpr std::array<uint8_t, 8> lzvnEnd { 0x06, 0, 0, 0, 0, 0, 0, 0 };

}
