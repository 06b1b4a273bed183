#include "Platform/Compression/LZFSE.h"
#include "Platform/Compression/LZFSEFormat.h"
#include "Platform/Core/MatchCopy.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace qm::LZFSE {

using namespace LZFSEFormat;

namespace {

    static_assert(std::endian::native == std::endian::little, "the stream is little-endian");

    // The output of the whole stream: blocks may copy from what earlier blocks produced. The
    // storage runs `slack` bytes past what is written, for copies that write whole words.
    struct Output {
        static constexpr size_t slack = MatchCopy::overshoot + 24;
        std::vector<uint8_t> bytes;
        size_t size = 0;
        size_t maxOutput;

        // Grows the output by one block's declared length, refusing it before allocating; answers
        // where the block starts.
        size_t grow(uint64_t length)
        {
            if (length > maxOutput - size)
                throw LZFSEError::outputTooLarge();
            const size_t start = size;
            size += size_t(length);
            if (size + slack > bytes.size())
                bytes.resize(std::max(size + slack, std::min(bytes.size() * 2, maxOutput + slack)));
            return start;
        }

        std::vector<uint8_t> take()
        {
            bytes.resize(size);
            return std::move(bytes);
        }
    };

    // The total the blocks declare, as far as their headers can be read, and at most `limit`;
    // sizing the output once saves moving it as it grows.
    size_t declaredSize(std::span<const uint8_t> input, size_t limit)
    {
        uint64_t total = 0;
        size_t at = 0;
        while (total < limit && input.size() - at >= 32) {
            const uint8_t* p = input.data() + at;
            const uint32_t magic = load32(p);
            uint64_t length;
            if (magic == magicStored) {
                length = 8 + uint64_t(load32(p + 4));
            } else if (magic == magicLZVN) {
                length = 12 + uint64_t(load32(p + 8));
            } else if (magic == magicPlain) {
                length = plainHeaderSize + uint64_t(load32(p + 20)) + load32(p + 24);
            } else if (magic == magicPacked) {
                const uint64_t v0 = load64(p + 8), v1 = load64(p + 16), v2 = load64(p + 24);
                const uint64_t headerSize = v2 & 0xFFFFFFFF;
                // Too short a header would stop this walk; decoding refuses the block anyway.
                if (headerSize < 32)
                    break;
                length = headerSize + ((v0 >> 20) & 0xFFFFF) + ((v1 >> 40) & 0xFFFFF);
            } else {
                break;
            }
            total += load32(p + 4);
            if (length > input.size() - at)
                break;
            at += size_t(length);
        }
        return size_t(std::min<uint64_t>(total, limit));
    }

    // ---- LZVN ----

    enum class Op : uint8_t {
        smallDistance,
        mediumDistance,
        largeDistance,
        previousDistance,
        smallMatch,
        largeMatch,
        smallLiteral,
        largeLiteral,
        nop,
        end,
        undefined
    };

    constexpr std::array<Op, 256> makeOpTable()
    {
        std::array<Op, 256> table {};
        for (int opc = 0; opc < 256; ++opc) {
            Op op;
            if (opc == 0x06)
                op = Op::end;
            else if (opc == 0x0E || opc == 0x16)
                op = Op::nop;
            else if (opc < 0x40 && (opc & 7) == 6)
                op = Op::undefined; // a repeat with no literals is written as a match op instead
            else if ((opc >= 0x70 && opc <= 0x7F) || (opc >= 0xD0 && opc <= 0xDF))
                op = Op::undefined;
            else if (opc >= 0xA0 && opc <= 0xBF)
                op = Op::mediumDistance;
            else if (opc == 0xE0)
                op = Op::largeLiteral;
            else if (opc > 0xE0 && opc <= 0xEF)
                op = Op::smallLiteral;
            else if (opc == 0xF0)
                op = Op::largeMatch;
            else if (opc > 0xF0)
                op = Op::smallMatch;
            else if ((opc & 7) == 6)
                op = Op::previousDistance;
            else if ((opc & 7) == 7)
                op = Op::largeDistance;
            else
                op = Op::smallDistance;
            table[opc] = op;
        }
        return table;
    }

    constexpr std::array<Op, 256> opTable = makeOpTable();

    // Copies within the output of a block: whole words where `room` (the storage's end) leaves
    // space for them, else byte by byte.
    inline void copyLiterals(uint8_t* out, size_t o, size_t room, const uint8_t* from, size_t available, size_t n)
    {
        if (n + 15 <= available && o + n + 15 <= room)
            MatchCopy::copyLiterals(out + o, from, n);
        else
            std::memcpy(out + o, from, n);
    }

    inline void copyMatch(uint8_t* out, size_t o, size_t room, size_t distance, size_t n)
    {
        if (n >= 256 && distance == 1) {
            // Long runs of one byte are common (zeros); the library fills them faster.
            std::memset(out + o, out[o - 1], n);
        } else if (o + n + MatchCopy::overshoot <= room) [[likely]] {
            MatchCopy::copyMatch(out + o, distance, n);
        } else {
            for (size_t i = 0; i < n; ++i)
                out[o + i] = out[o + i - distance];
        }
    }

    void decodeLZVN(std::span<const uint8_t> in, uint8_t* out, size_t blockStart, size_t blockEnd, size_t room,
        uint64_t& lastDistance)
    {
        size_t p = 0;
        size_t o = blockStart;
        const size_t n = in.size();
        for (;;) {
            if (p >= n)
                throw LZFSEError::damaged("LZVN block ends early");
            const uint8_t opc = in[p];
            size_t literals = 0;
            size_t match = 0;
            uint64_t distance = lastDistance;
            switch (opTable[opc]) {
            case Op::end:
                if (o != blockEnd)
                    throw LZFSEError::damaged("LZVN block is short of its length");
                return;
            case Op::nop:
                ++p;
                continue;
            case Op::undefined:
                throw LZFSEError::damaged("bad LZVN opcode");
            case Op::smallDistance:
                if (n - p < 2)
                    throw LZFSEError::damaged("LZVN block ends early");
                literals = opc >> 6;
                match = ((opc >> 3) & 7) + 3;
                distance = (size_t(opc & 7) << 8) | in[p + 1];
                p += 2;
                break;
            case Op::mediumDistance: {
                if (n - p < 3)
                    throw LZFSEError::damaged("LZVN block ends early");
                const uint32_t word = in[p + 1] | (uint32_t(in[p + 2]) << 8);
                literals = (opc >> 3) & 3;
                match = ((size_t(opc & 7) << 2) | (word & 3)) + 3;
                distance = word >> 2;
                p += 3;
                break;
            }
            case Op::largeDistance:
                if (n - p < 3)
                    throw LZFSEError::damaged("LZVN block ends early");
                literals = opc >> 6;
                match = ((opc >> 3) & 7) + 3;
                distance = in[p + 1] | (uint32_t(in[p + 2]) << 8);
                p += 3;
                break;
            case Op::previousDistance:
                literals = opc >> 6;
                match = ((opc >> 3) & 7) + 3;
                p += 1;
                break;
            case Op::smallMatch:
                match = opc & 15;
                p += 1;
                break;
            case Op::largeMatch:
                if (n - p < 2)
                    throw LZFSEError::damaged("LZVN block ends early");
                match = size_t(in[p + 1]) + 16;
                p += 2;
                break;
            case Op::smallLiteral:
                literals = opc & 15;
                p += 1;
                break;
            case Op::largeLiteral:
                if (n - p < 2)
                    throw LZFSEError::damaged("LZVN block ends early");
                literals = size_t(in[p + 1]) + 16;
                p += 2;
                break;
            }
            if (literals) {
                if (n - p < literals)
                    throw LZFSEError::damaged("LZVN block ends early");
                if (blockEnd - o < literals)
                    throw LZFSEError::damaged("LZVN block is longer than its length");
                copyLiterals(out, o, room, in.data() + p, n - p, literals);
                p += literals;
                o += literals;
            }
            if (match) {
                if (distance == 0 || distance > o)
                    throw LZFSEError::damaged("LZVN match before the start");
                if (blockEnd - o < match)
                    throw LZFSEError::damaged("LZVN block is longer than its length");
                copyMatch(out, o, room, distance, match);
                o += match;
                lastDistance = distance;
            }
        }
    }

    // ---- FSE ----

    // Reads a bit stream from its end towards its start: the writer's last bits come first.
    // Bytes before the start read as zeros; `overran` tells whether any of them were used.
    class BackwardBits {
    public:
        BackwardBits(std::span<const uint8_t> bytes, int finalBits)
            : m_data(bytes.data())
        {
            if (finalBits < -7 || finalBits > 0)
                throw LZFSEError::damaged("bad bit count");
            // A full last word when its top byte is partly used, else seven bytes.
            const int count = finalBits != 0 ? 8 : 7;
            m_pos = ptrdiff_t(bytes.size()) - count;
            m_accum = loadBefore(m_pos + count, count);
            m_bits = count == 8 ? 64 + finalBits : 56;
            if ((m_accum >> m_bits) != 0)
                throw LZFSEError::damaged("bad bit stream end");
        }

        // Afterwards at least 56 bits are buffered.
        void refill()
        {
            const int count = (63 - m_bits) >> 3;
            if (count == 0)
                return;
            const uint64_t incoming = m_pos >= count
                ? load64(m_data + m_pos - count) & ((uint64_t(1) << (8 * count)) - 1)
                : loadBefore(m_pos, count);
            m_pos -= count;
            m_accum = (m_accum << (8 * count)) | incoming;
            m_bits += 8 * count;
        }

        // Takes the next `count` (at most 56) bits; refill() must have left enough.
        uint64_t pull(int count)
        {
            m_bits -= count;
            const uint64_t value = m_accum >> m_bits;
            m_accum &= (uint64_t(1) << m_bits) - 1;
            return value;
        }

        // Takes three fields in a row (at most 56 bits together) with no chain between them.
        void pull3(int a, int b, int c, uint64_t& first, uint64_t& second, uint64_t& third)
        {
            const int afterFirst = m_bits - a;
            const int afterSecond = afterFirst - b;
            const int afterThird = afterSecond - c;
            first = m_accum >> afterFirst;
            second = (m_accum >> afterSecond) & ((uint64_t(1) << b) - 1);
            third = (m_accum >> afterThird) & ((uint64_t(1) << c) - 1);
            m_bits = afterThird;
            m_accum &= (uint64_t(1) << afterThird) - 1;
        }

        bool overran() const { return m_pos * 8 + m_bits < 0; }

    private:
        // The `count` bytes that end at `end`, little-endian; positions before the start are zeros.
        uint64_t loadBefore(ptrdiff_t end, int count) const
        {
            uint64_t value = 0;
            for (int i = 0; i < count; ++i) {
                const ptrdiff_t at = end - count + i;
                if (at >= 0)
                    value |= uint64_t(m_data[at]) << (8 * i);
            }
            return value;
        }

        const uint8_t* m_data;
        ptrdiff_t m_pos = 0;
        uint64_t m_accum = 0;
        int m_bits = 0;
    };

    struct LiteralEntry {
        uint8_t bits;
        uint8_t symbol;
        uint16_t delta;
    };

    struct ValueEntry {
        uint8_t totalBits;
        uint8_t valueBits;
        uint16_t delta;
        uint32_t base;
    };

    // Calls `entry(state, symbol, bits, delta)` for each state. Each symbol owns a contiguous run
    // of states as long as its frequency, in symbol order; states beyond the total stay zero.
    template <typename Fill> void buildTable(int stateCount, std::span<const uint16_t> frequencies, Fill&& entry)
    {
        int state = 0;
        const int stateBits = std::countr_zero(unsigned(stateCount));
        for (size_t symbol = 0; symbol < frequencies.size(); ++symbol) {
            const int f = frequencies[symbol];
            if (f == 0)
                continue;
            const int k = stateBits - (std::bit_width(unsigned(f)) - 1);
            const int j0 = ((2 * stateCount) >> k) - f;
            for (int j = 0; j < f; ++j, ++state) {
                if (j < j0)
                    entry(state, symbol, k, ((f + j) << k) - stateCount);
                else
                    entry(state, symbol, k - 1, (j - j0) << (k - 1));
            }
        }
    }

    void checkFrequencies(std::span<const uint16_t> frequencies, int stateCount)
    {
        int total = 0;
        for (uint16_t f : frequencies)
            total += f;
        if (total > stateCount)
            throw LZFSEError::damaged("bad frequency table");
    }

    struct FSEBlock {
        uint32_t rawBytes = 0;
        uint32_t literalCount = 0;
        uint32_t matchCount = 0;
        uint32_t literalPayloadBytes = 0;
        uint32_t lmdPayloadBytes = 0;
        int literalBits = 0;
        int lmdBits = 0;
        std::array<uint32_t, 4> literalStates {};
        uint32_t lState = 0, mState = 0, dState = 0;
        std::array<uint16_t, symbolsL> lFreq {};
        std::array<uint16_t, symbolsM> mFreq {};
        std::array<uint16_t, symbolsD> dFreq {};
        std::array<uint16_t, symbolsLiteral> literalFreq {};
    };

    // The variable-length code of one frequency in a packed header (read from the low bits).
    inline void decodeFrequency(uint32_t bits, int& length, uint16_t& value)
    {
        if ((bits & 3) == 0) {
            length = 2, value = 0;
        } else if ((bits & 3) == 2) {
            length = 2, value = 1;
        } else if ((bits & 7) == 1) {
            length = 3, value = 2;
        } else if ((bits & 7) == 5) {
            length = 3, value = 3;
        } else if ((bits & 7) == 3) {
            length = 5, value = uint16_t(4 + ((bits >> 3) & 3));
        } else if ((bits & 15) == 7) {
            length = 8, value = uint16_t(8 + ((bits >> 4) & 15));
        } else {
            length = 14, value = uint16_t(24 + ((bits >> 4) & 1023));
        }
    }

    // Reads a packed ("bvx2") header; answers its length in bytes.
    size_t readPackedHeader(std::span<const uint8_t> in, FSEBlock& block)
    {
        if (in.size() < 32)
            throw LZFSEError::damaged("block header ends early");
        block.rawBytes = load32(in.data() + 4);
        const uint64_t v0 = load64(in.data() + 8);
        const uint64_t v1 = load64(in.data() + 16);
        const uint64_t v2 = load64(in.data() + 24);
        block.literalCount = uint32_t(v0 & 0xFFFFF);
        block.literalPayloadBytes = uint32_t((v0 >> 20) & 0xFFFFF);
        block.matchCount = uint32_t((v0 >> 40) & 0xFFFFF);
        block.literalBits = int((v0 >> 60) & 7) - 7;
        for (int i = 0; i < 4; ++i)
            block.literalStates[i] = uint32_t((v1 >> (10 * i)) & 0x3FF);
        block.lmdPayloadBytes = uint32_t((v1 >> 40) & 0xFFFFF);
        block.lmdBits = int((v1 >> 60) & 7) - 7;
        const uint64_t headerSize = v2 & 0xFFFFFFFF;
        block.lState = uint32_t((v2 >> 32) & 0x3FF);
        block.mState = uint32_t((v2 >> 42) & 0x3FF);
        block.dState = uint32_t((v2 >> 52) & 0x3FF);
        if (headerSize < 32 || headerSize > in.size())
            throw LZFSEError::damaged("block header ends early");

        std::array<uint16_t*, 4> tables { block.lFreq.data(), block.mFreq.data(), block.dFreq.data(),
            block.literalFreq.data() };
        std::array<size_t, 4> counts { symbolsL, symbolsM, symbolsD, symbolsLiteral };
        size_t at = 32;
        uint32_t accum = 0;
        int bits = 0;
        for (int t = 0; t < 4; ++t) {
            for (size_t i = 0; i < counts[t]; ++i) {
                while (bits <= 24 && at < headerSize) {
                    accum |= uint32_t(in[at++]) << bits;
                    bits += 8;
                }
                int length;
                decodeFrequency(accum, length, tables[t][i]);
                if (length > bits)
                    throw LZFSEError::damaged("frequency table ends early");
                accum >>= length;
                bits -= length;
            }
        }
        return size_t(headerSize);
    }

    // Reads a plain ("bvx1") header; answers its length in bytes.
    size_t readPlainHeader(std::span<const uint8_t> in, FSEBlock& block)
    {
        if (in.size() < plainHeaderSize)
            throw LZFSEError::damaged("block header ends early");
        const uint8_t* p = in.data();
        auto u16 = [p](size_t at) { return uint16_t(p[at] | (p[at + 1] << 8)); };
        block.rawBytes = load32(p + 4);
        block.literalCount = load32(p + 12);
        block.matchCount = load32(p + 16);
        block.literalPayloadBytes = load32(p + 20);
        block.lmdPayloadBytes = load32(p + 24);
        block.literalBits = int32_t(load32(p + 28));
        for (int i = 0; i < 4; ++i)
            block.literalStates[i] = u16(32 + 2 * i);
        block.lmdBits = int32_t(load32(p + 40));
        block.lState = u16(44);
        block.mState = u16(46);
        block.dState = u16(48);
        size_t at = 50;
        for (auto& f : block.lFreq)
            f = u16(at), at += 2;
        for (auto& f : block.mFreq)
            f = u16(at), at += 2;
        for (auto& f : block.dFreq)
            f = u16(at), at += 2;
        for (auto& f : block.literalFreq)
            f = u16(at), at += 2;
        return plainHeaderSize;
    }

    void decodeFSE(const FSEBlock& block, std::span<const uint8_t> literalPayload, std::span<const uint8_t> lmdPayload,
        uint8_t* out, size_t blockStart, size_t blockEnd, size_t room, uint64_t& lastDistance)
    {
        checkFrequencies(block.lFreq, statesL);
        checkFrequencies(block.mFreq, statesM);
        checkFrequencies(block.dFreq, statesD);
        checkFrequencies(block.literalFreq, statesLiteral);
        for (uint32_t s : block.literalStates)
            if (s >= statesLiteral)
                throw LZFSEError::damaged("bad state");
        if (block.lState >= statesL || block.mState >= statesM || block.dState >= statesD)
            throw LZFSEError::damaged("bad state");
        if (block.literalCount > maxLiteralsPerBlock || block.matchCount > maxMatchesPerBlock)
            throw LZFSEError::damaged("too many literals or matches");

        // Literals: four interleaved states, four literals per round.
        std::array<LiteralEntry, statesLiteral> literalTable {};
        buildTable(statesLiteral, block.literalFreq, [&](int state, size_t symbol, int bits, int delta) {
            literalTable[state] = { uint8_t(bits), uint8_t(symbol), uint16_t(delta) };
        });
        const size_t literalSlots = (size_t(block.literalCount) + 3) & ~size_t(3);
        std::vector<uint8_t> literals(literalSlots + 16); // room for copies in whole words
        {
            BackwardBits in(literalPayload, block.literalBits);
            std::array<uint32_t, 4> states = block.literalStates;
            for (size_t i = 0; i < literalSlots; i += 4) {
                in.refill();
                for (int k = 0; k < 4; ++k) {
                    const LiteralEntry e = literalTable[states[k]];
                    literals[i + k] = e.symbol;
                    states[k] = e.delta + uint32_t(in.pull(e.bits));
                }
            }
            if (in.overran())
                throw LZFSEError::damaged("literal stream ends early");
        }

        std::array<ValueEntry, statesL> lTable {};
        std::array<ValueEntry, statesM> mTable {};
        std::array<ValueEntry, statesD> dTable {};
        auto fillValues = [](auto& table, const auto& extraBits, const auto& baseValues) {
            return [&table, &extraBits, &baseValues](int state, size_t symbol, int bits, int delta) {
                table[state]
                    = { uint8_t(bits + extraBits[symbol]), extraBits[symbol], uint16_t(delta), baseValues[symbol] };
            };
        };
        buildTable(statesL, block.lFreq, fillValues(lTable, extraBitsL, baseL));
        buildTable(statesM, block.mFreq, fillValues(mTable, extraBitsM, baseM));
        buildTable(statesD, block.dFreq, fillValues(dTable, extraBitsD, baseD));

        // The three values of a match are read together, each from its own state's entry.
        auto valueOf = [](const ValueEntry& e, uint32_t& state, uint64_t bits) {
            state = e.delta + uint32_t(bits >> e.valueBits);
            return e.base + uint32_t(bits & ((uint64_t(1) << e.valueBits) - 1));
        };

        BackwardBits in(lmdPayload, block.lmdBits);
        uint32_t lState = block.lState, mState = block.mState, dState = block.dState;
        size_t literalAt = 0;
        size_t o = blockStart;
        for (uint32_t i = 0; i < block.matchCount; ++i) {
            in.refill();
            const ValueEntry lEntry = lTable[lState];
            const ValueEntry mEntry = mTable[mState];
            const ValueEntry dEntry = dTable[dState];
            uint64_t lBits, mBits, dBits;
            in.pull3(lEntry.totalBits, mEntry.totalBits, dEntry.totalBits, lBits, mBits, dBits);
            const uint32_t l = valueOf(lEntry, lState, lBits);
            const uint32_t m = valueOf(mEntry, mState, mBits);
            const uint32_t d = valueOf(dEntry, dState, dBits);
            if (d != 0)
                lastDistance = d;
            if (l > block.literalCount - literalAt)
                throw LZFSEError::damaged("more literals than the block holds");
            if (uint64_t(l) + m > blockEnd - o)
                throw LZFSEError::damaged("block is longer than its length");
            if (l > 0) {
                copyLiterals(out, o, room, literals.data() + literalAt, literals.size() - literalAt, l);
                literalAt += l;
                o += l;
            }
            if (m) {
                if (lastDistance == 0 || lastDistance > o)
                    throw LZFSEError::damaged("match before the start");
                copyMatch(out, o, room, size_t(lastDistance), m);
                o += m;
            }
        }
        if (in.overran())
            throw LZFSEError::damaged("match stream ends early");
        if (o != blockEnd)
            throw LZFSEError::damaged("block is short of its length");
    }

}

std::vector<uint8_t> decode(std::span<const uint8_t> input, size_t maxOutput, const std::function<bool()>& proceed)
{
    Output output { {}, 0, maxOutput };
    output.bytes.resize(declaredSize(input, maxOutput) + Output::slack);
    uint64_t lastDistance = 0;
    size_t at = 0;
    // Every block below moves `at` on by at least its header, so this ends with the input.
    for (;;) {
        if (proceed && !proceed())
            throw LZFSEError::cancelled();
        const std::span<const uint8_t> rest = input.subspan(at);
        if (rest.size() < 4)
            throw LZFSEError::damaged("stream ends early");
        const uint32_t magic = load32(rest.data());
        switch (magic) {
        case magicEnd:
            return output.take();
        case magicStored: {
            if (rest.size() < 8)
                throw LZFSEError::damaged("block header ends early");
            const uint32_t length = load32(rest.data() + 4);
            if (rest.size() - 8 < length)
                throw LZFSEError::damaged("stored block ends early");
            const size_t start = output.grow(length);
            if (length > 0)
                std::memcpy(output.bytes.data() + start, rest.data() + 8, length);
            at += 8 + size_t(length);
            break;
        }
        case magicLZVN: {
            if (rest.size() < 12)
                throw LZFSEError::damaged("block header ends early");
            const uint32_t rawBytes = load32(rest.data() + 4);
            const uint32_t payloadBytes = load32(rest.data() + 8);
            if (rest.size() - 12 < payloadBytes)
                throw LZFSEError::damaged("LZVN block ends early");
            const size_t start = output.grow(rawBytes);
            decodeLZVN(rest.subspan(12, payloadBytes), output.bytes.data(), start, start + rawBytes,
                output.bytes.size(), lastDistance);
            at += 12 + size_t(payloadBytes);
            break;
        }
        case magicPlain:
        case magicPacked: {
            FSEBlock block;
            const size_t headerSize
                = magic == magicPacked ? readPackedHeader(rest, block) : readPlainHeader(rest, block);
            const uint64_t payload = uint64_t(block.literalPayloadBytes) + block.lmdPayloadBytes;
            if (rest.size() - headerSize < payload)
                throw LZFSEError::damaged("block ends early");
            const size_t start = output.grow(block.rawBytes);
            decodeFSE(block, rest.subspan(headerSize, block.literalPayloadBytes),
                rest.subspan(headerSize + block.literalPayloadBytes, block.lmdPayloadBytes), output.bytes.data(), start,
                start + block.rawBytes, output.bytes.size(), lastDistance);
            at += headerSize + size_t(payload);
            break;
        }
        default:
            throw LZFSEError::damaged("unknown block");
        }
    }
}

}
