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

// Copies from a run that holds the pattern and at least its first 16 bytes again (`from` to `from`
// + distance + 16), starting `at` bytes into the pattern, in 16-byte chunks up to `end`. Reading
// what was written a few stores ago instead would wait for each store to reach the cache (a load
// that spans two pending stores isn't forwarded from them).
inline void copyFromPattern(uint8_t* out, uint8_t* end, const uint8_t* from, size_t distance, size_t at)
{
    const size_t advance = distance >= 16 ? 16 : 16 - distance; // 16 mod distance, or distance itself
    for (; out < end; out += 16) {
        copy16(out, from + at);
        at += advance;
        at -= at >= distance ? distance : 0;
    }
}

// Copies `length` bytes from `distance` (at least 1) bytes back, repeating what it writes where the
// two overlap. Most matches are short: the first 48 bytes go without a loop, so the loop's exit
// branch is rarely met.
inline void copyMatch(uint8_t* out, size_t distance, size_t length)
{
    uint8_t* const end = out + length;
    const uint8_t* from = out - distance;
    if (distance >= 16) [[likely]] {
        // A chunk read at least one chunk back never overlaps the chunk being written, and each
        // chunk is written before a later one reads it.
        copy16(out, from);
        copy16(out + 16, from + 16);
        copy16(out + 32, from + 32);
        if (length <= 48) [[likely]]
            return;
        if (distance < 64) {
            size_t at = 48;
            while (at >= distance)
                at -= distance;
            copyFromPattern(out + 48, end, from, distance, at);
            return;
        }
        out += 48;
        from += 48;
        while (out < end) {
            copy16(out, from);
            copy16(out + 16, from + 16);
            out += 32;
            from += 32;
        }
    } else if (distance >= 8) {
        copy8(out, from);
        copy8(out + 8, from + 8);
        copyFromPattern(out + 16, end, from, distance, 16 % distance);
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
