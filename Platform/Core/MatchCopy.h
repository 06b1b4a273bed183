#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies for LZ77 decoders, which spend much of their time on short copies: whole words, written
// past the end where the caller has left room.
namespace qm::MatchCopy {

// What the copies below may write past the end of what they copy.
inline constexpr size_t overshoot = 48;

inline void copy8(uint8_t* to, const uint8_t* from)
{
    uint64_t word;
    std::memcpy(&word, from, 8);
    std::memcpy(to, &word, 8);
}

inline void copy16(uint8_t* to, const uint8_t* from)
{
    uint8_t chunk[16];
    std::memcpy(chunk, from, 16);
    std::memcpy(to, chunk, 16);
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
// two overlap. Most matches are short: the first 48 bytes go without a loop, so the loop's exit
// branch is rarely met.
inline void copyMatch(uint8_t* out, size_t distance, size_t length)
{
    uint8_t* const end = out + length;
    const uint8_t* from = out - distance;
    if (distance >= 64) [[likely]] {
        // A chunk read at least one chunk back never overlaps the chunk being written, and each
        // chunk is written before a later one reads it.
        copy16(out, from);
        copy16(out + 16, from + 16);
        copy16(out + 32, from + 32);
        out += 48;
        from += 48;
        while (out < end) {
            copy16(out, from);
            copy16(out + 16, from + 16);
            out += 32;
            from += 32;
        }
    } else if (distance >= 8) {
        // Reading what was written a few stores ago would wait for each store to reach the cache
        // (a load that spans two pending stores isn't forwarded from them). Once the first 16
        // bytes are written, the pattern and those 16 bytes lie in one run, `from` to `from` +
        // distance + 16: every later chunk is read from it, at the offset the pattern has reached.
        if (distance >= 16) {
            copy16(out, from);
        } else {
            copy8(out, from);
            copy8(out + 8, from + 8);
        }
        const size_t advance = distance >= 16 ? 16 : 16 - distance; // 16 mod distance, or distance itself
        size_t at = 0;
        for (out += 16; out < end; out += 16) {
            at += advance;
            at -= at >= distance ? distance : 0;
            copy16(out, from + at);
        }
    } else if (distance == 1) {
        uint8_t run[16];
        std::memset(run, *from, 16);
        for (int i = 0; i < 48; i += 16)
            std::memcpy(out + i, run, 16);
        out += 48;
        while (out < end) {
            std::memcpy(out, run, 16);
            std::memcpy(out + 16, run, 16);
            out += 32;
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
