#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies for LZ77 decoders, which spend much of their time on short copies: whole words, written
// past the end where the caller has left room.
namespace qm::MatchCopy {

// What the copies below may write past the end of what they copy.
inline constexpr size_t overshoot = 40;

inline void copy8(uint8_t* to, const uint8_t* from)
{
    uint64_t word;
    std::memcpy(&word, from, 8);
    std::memcpy(to, &word, 8);
}

// Copies `length` bytes that do not overlap their source, in 16-byte steps.
inline void copyLiterals(uint8_t* out, const uint8_t* from, size_t length)
{
    uint8_t* const end = out + length;
    do {
        std::memcpy(out, from, 16);
        out += 16;
        from += 16;
    } while (out < end);
}

// Copies `length` bytes from `distance` (at least 1) bytes back, repeating what it writes where the
// two overlap. Most matches are short: the first 40 bytes go without a loop, so the loop's exit
// branch is rarely met.
inline void copyMatch(uint8_t* out, size_t distance, size_t length)
{
    uint8_t* const end = out + length;
    const uint8_t* from = out - distance;
    if (distance >= 8) [[likely]] {
        // A word read at least one word back never overlaps the word being written, and each word
        // is written before a later one reads it.
        copy8(out, from);
        copy8(out + 8, from + 8);
        copy8(out + 16, from + 16);
        copy8(out + 24, from + 24);
        copy8(out + 32, from + 32);
        out += 40;
        from += 40;
        while (out < end) {
            copy8(out, from);
            copy8(out + 8, from + 8);
            out += 16;
            from += 16;
        }
    } else if (distance == 1) {
        const uint64_t word = uint64_t(*from) * 0x0101010101010101u;
        for (int i = 0; i < 40; i += 8)
            std::memcpy(out + i, &word, 8);
        out += 40;
        while (out < end) {
            std::memcpy(out, &word, 8);
            std::memcpy(out + 8, &word, 8);
            out += 16;
        }
    } else {
        // The first eight bytes one by one; after that the pattern repeats every multiple of the
        // distance, so a distance of eight or more serves the rest.
        for (int i = 0; i < 8; ++i)
            out[i] = from[i];
        const size_t period = distance * ((8 + distance - 1) / distance);
        out += 8;
        from = out - period;
        while (out < end) {
            copy8(out, from);
            out += 8;
            from += 8;
        }
    }
}

}
