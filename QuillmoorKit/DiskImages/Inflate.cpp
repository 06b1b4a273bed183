#include "QuillmoorKit/DiskImages/Inflate.h"

#include "Platform/Core/LargeBuffer.h"
#include "Platform/Core/MatchCopy.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace qm {

std::string toString(InflateErrorKind kind)
{
    switch (kind) {
    case InflateErrorKind::truncated:
        return "truncated";
    case InflateErrorKind::invalidBlockType:
        return "invalidBlockType";
    case InflateErrorKind::invalidStoredLength:
        return "invalidStoredLength";
    case InflateErrorKind::invalidCodeLengths:
        return "invalidCodeLengths";
    case InflateErrorKind::invalidSymbol:
        return "invalidSymbol";
    case InflateErrorKind::invalidDistance:
        return "invalidDistance";
    case InflateErrorKind::outputTooLarge:
        return "outputTooLarge";
    }
    return "unknown";
}

namespace {

    constexpr int maxCodeBits = 15;

    constexpr std::array<uint16_t, 29> lengthBase { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51,
        59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
    constexpr std::array<uint8_t, 29> lengthExtra { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4,
        4, 5, 5, 5, 5, 0 };
    constexpr std::array<uint16_t, 30> distanceBase { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257,
        385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577 };
    constexpr std::array<uint8_t, 30> distanceExtra { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9,
        10, 10, 11, 11, 12, 12, 13, 13 };
    constexpr std::array<uint8_t, 19> codeLengthOrder { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1,
        15 };

    [[noreturn]] void fail(InflateErrorKind kind)
    {
        throw InflateError(kind);
    }

    // A decode table entry: bits 0..7 the bits a symbol takes with its extra bits, bits 8..11 the
    // code's own length, bits 12..15 flags, bits 16..31 the value (a literal byte, a length or
    // distance base, or where a second-level table starts). `unassigned` marks a code that an
    // incomplete code leaves free. A link to a second-level table keeps that table's index bits in bits 0..7.
    constexpr uint32_t literalFlag = 0x1000;
    constexpr uint32_t exceptionalFlag = 0x2000; // end of block, a link, or a symbol no stream may use
    constexpr uint32_t linkFlag = 0x4000;
    constexpr uint32_t endFlag = 0x8000;
    constexpr uint32_t unassigned = exceptionalFlag; // takes no bits

    constexpr uint32_t entry(uint32_t value, unsigned codeLength, unsigned extraBits, uint32_t flags = 0)
    {
        return value << 16 | flags | codeLength << 8 | (codeLength + extraBits);
    }
    constexpr unsigned codeLengthOf(uint32_t e)
    {
        return (e >> 8) & 0xF;
    }
    constexpr unsigned totalBitsOf(uint32_t e)
    {
        return e & 0xFF;
    }
    // The value plus the extra bits that follow the code in `bits` (read before consuming). A length
    // or distance entry has no flags, so the code length is all there is from bit 8 to 13.
    inline uint32_t valueWithExtra(uint32_t e, uint64_t bits)
    {
        return (e >> 16) + uint32_t((bits & ((uint64_t(1) << (e & 63)) - 1)) >> ((e >> 8) & 63));
    }

    constexpr std::array<uint8_t, 256> makeReversedBytes()
    {
        std::array<uint8_t, 256> table {};
        for (unsigned i = 0; i < 256; ++i)
            for (unsigned b = 0; b < 8; ++b)
                table[i] |= uint8_t(((i >> b) & 1) << (7 - b));
        return table;
    }
    constexpr std::array<uint8_t, 256> reversedBytes = makeReversedBytes();

    // Canonical Huffman code decoded by lookup: a first-level table indexed by the next `rootBits`
    // input bits, and second-level tables for the codes longer than that. `maxEntries` bounds the
    // root plus every second-level table any code of the alphabet can need.
    template <int rootBits, size_t maxEntries, size_t maxSymbols> struct HuffmanTable {
        std::array<uint32_t, maxEntries> entries; // filled by build as far as it is used

        // `entryOf(symbol, length)` makes the entry of each symbol that has a code.
        template <typename EntryOf> void build(const uint8_t* lengths, size_t count, EntryOf entryOf)
        {
            std::array<uint16_t, maxCodeBits + 2> offsets {};
            for (size_t i = 0; i < count; ++i)
                ++offsets[lengths[i] + 1];
            int left = 1;
            for (int len = 1; len <= maxCodeBits; ++len) {
                left = left * 2 - offsets[len + 1];
                if (left < 0)
                    fail(InflateErrorKind::invalidCodeLengths);
            }
            // Symbols in canonical order: by code length, then by symbol.
            offsets[1] = 0;
            for (int len = 1; len <= maxCodeBits; ++len)
                offsets[len + 1] += offsets[len];
            std::array<uint16_t, maxSymbols> sorted;
            for (size_t symbol = 0; symbol < count; ++symbol)
                if (lengths[symbol] != 0)
                    sorted[offsets[lengths[symbol]]++] = uint16_t(symbol);
            const size_t used = offsets[maxCodeBits];
            // Each code with its bits in input order.
            std::array<uint16_t, maxSymbols> reversed;
            uint32_t code = 0;
            unsigned previous = used > 0 ? lengths[sorted[0]] : 0;
            for (size_t i = 0; i < used; ++i) {
                unsigned len = lengths[sorted[i]];
                code <<= len - previous;
                previous = len;
                uint32_t r = uint32_t(reversedBytes[code & 0xFF]) << 8 | reversedBytes[(code >> 8) & 0xFF];
                reversed[i] = uint16_t(r >> (16 - len));
                ++code;
            }

            constexpr uint32_t rootSize = 1u << rootBits;
            const bool complete = left == 0;
            if (!complete)
                std::fill(entries.begin(), entries.begin() + rootSize, unassigned);
            size_t i = 0;
            for (; i < used && lengths[sorted[i]] <= unsigned(rootBits); ++i) {
                unsigned len = lengths[sorted[i]];
                uint32_t e = entryOf(sorted[i], len);
                for (uint32_t at = reversed[i]; at < rootSize; at += 1u << len)
                    entries[at] = e;
            }
            // Longer codes sharing their first rootBits bits are neighbours in canonical order, the
            // longest last; each such group gets a second-level table sized by its longest code.
            uint32_t next = rootSize;
            while (i < used) {
                uint32_t prefix = reversed[i] & (rootSize - 1);
                size_t last = i;
                while (last + 1 < used && (reversed[last + 1] & (rootSize - 1)) == prefix)
                    ++last;
                unsigned bits = lengths[sorted[last]] - rootBits;
                entries[prefix] = entry(next, 0, bits, exceptionalFlag | linkFlag);
                if (!complete)
                    std::fill(entries.begin() + next, entries.begin() + next + (1u << bits), unassigned);
                for (; i <= last; ++i) {
                    unsigned len = lengths[sorted[i]];
                    uint32_t e = entryOf(sorted[i], len);
                    for (uint32_t at = reversed[i] >> rootBits; at < (1u << bits); at += 1u << (len - rootBits))
                        entries[next + at] = e;
                }
                next += 1u << bits;
            }
        }

        // The entry for the next code in `buffer` (which holds at least 15 bits).
        uint32_t lookup(uint64_t buffer) const
        {
            uint32_t e = first(buffer);
            if (e & linkFlag) [[unlikely]]
                e = second(e, buffer);
            return e;
        }
        // The first-level entry, which may be a link.
        uint32_t first(uint64_t buffer) const { return entries[buffer & ((1u << rootBits) - 1)]; }
        // The entry a link leads to.
        uint32_t second(uint32_t link, uint64_t buffer) const
        {
            return entries[(link >> 16) + ((buffer >> rootBits) & ((1u << totalBitsOf(link)) - 1))];
        }
    };

    // Each second-level table holds at most 2^(15 - rootBits) entries, and each needs a code of
    // its own.
    using LiteralTable = HuffmanTable<11, 2048 + 288 * 16, 288>;
    using DistanceTable = HuffmanTable<8, 256 + 32 * 128, 32>;
    using CodeLengthTable = HuffmanTable<7, 128, 19>;

    uint32_t literalEntry(unsigned symbol, unsigned length)
    {
        if (symbol < 256)
            return entry(symbol, length, 0, literalFlag);
        if (symbol == 256)
            return entry(0, length, 0, exceptionalFlag | endFlag);
        if (symbol > 285)
            return entry(0, length, 0, exceptionalFlag);
        return entry(lengthBase[symbol - 257], length, lengthExtra[symbol - 257]);
    }

    uint32_t distanceEntry(unsigned symbol, unsigned length)
    {
        if (symbol > 29)
            return entry(0, length, 0, exceptionalFlag);
        return entry(distanceBase[symbol], length, distanceExtra[symbol]);
    }

    uint32_t codeLengthEntry(unsigned symbol, unsigned length)
    {
        return entry(symbol, length, 0);
    }

    // A block's two codes side by side, so that the fast loop reaches both from one base register.
    struct CodeTables {
        LiteralTable literals;
        DistanceTable distances;
    };

    struct FixedTables : CodeTables {
        FixedTables()
        {
            std::array<uint8_t, 288> lengths {};
            std::fill(lengths.begin(), lengths.begin() + 144, 8);
            std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
            std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
            std::fill(lengths.begin() + 280, lengths.end(), 8);
            literals.build(lengths.data(), lengths.size(), literalEntry);
            std::array<uint8_t, 32> distanceLengths {};
            distanceLengths.fill(5);
            distances.build(distanceLengths.data(), distanceLengths.size(), distanceEntry);
        }
    };

    const CodeTables& fixedTables()
    {
        static const FixedTables tables; // thread-safe once-only initialisation
        return tables;
    }

    inline uint64_t load64(const uint8_t* p)
    {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        return word;
    }

    [[gnu::noinline]] void copyMatchOutOfLine(uint8_t* out, size_t distance, size_t length)
    {
        MatchCopy::copyMatch(out, distance, length);
    }

    class Decoder {
    public:
        Decoder(std::span<const uint8_t> input, std::optional<int64_t> expectedSize)
            : m_input(input.data())
            , m_length(input.size())
            , m_limitBits(uint64_t(input.size()) * 8)
        {
            if (expectedSize)
                m_maximum = size_t(std::max<int64_t>(*expectedSize, 0));
            // Reserve the expected size (clusters and grains are at most 32 MiB) up to 64 MiB or eight
            // times the input, which real data rarely outgrows (system files pack about five to
            // one): a header that lies can then ask for no more than that. With no size given,
            // reserve four times the input. Past the reservation, grow only as real output arrives.
            const size_t input64 = std::min(input.size(), size_t(1) << 40);
            m_output = reserveLargeBuffer(
                std::min(m_maximum,
                    expectedSize ? std::max(size_t(64) << 20, input64 * 8) : std::max(size_t(65536), input64 * 4))
                + slack);
            extend(0);
        }

        std::vector<uint8_t> run()
        {
            bool last = false;
            while (!last) {
                last = bits(1) != 0;
                switch (bits(2)) {
                case 0:
                    storedBlock();
                    break;
                case 1:
                    codedBlock(fixedTables());
                    break;
                case 2:
                    dynamicBlock();
                    break;
                default:
                    fail(InflateErrorKind::invalidBlockType);
                }
            }
            m_output.resize(m_size);
            return std::move(m_output);
        }

    private:
        // Bytes past the capacity that word-wise copies may scribble on.
        static constexpr size_t slack = MatchCopy::overshoot + 24;
        // The fast loop runs while one step (three literals, or two and a match) cannot reach the
        // end of the output room, and while its two refills cannot read past the input.
        static constexpr size_t fastOutputRoom = 2 + 258 + 1;
        static constexpr size_t fastInputRoom = 16;

        const uint8_t* m_input;
        size_t m_length;
        uint64_t m_limitBits;
        size_t m_position = 0; // next input byte to load; may pass the end (zeros are loaded)
        uint64_t m_buffer = 0;
        unsigned m_count = 0;
        // Zero-filled to m_capacity and the slack; reserved further.
        std::vector<uint8_t> m_output;
        uint8_t* m_data = nullptr;
        size_t m_size = 0;
        size_t m_capacity = 0;
        size_t m_maximum = std::numeric_limits<size_t>::max();
        // The current dynamic block's codes, reused from block to block.
        CodeTables m_tables;

        // The output is zero-filled (as a vector must be) a step at a time just ahead of the
        // decoder, so that the step is still in the cache when the decoder writes it.
        static constexpr size_t step = size_t(256) << 10;

        // Makes room for n more bytes (fewer where the limit comes first) and up to a step more.
        void extend(size_t n)
        {
            const size_t wanted = std::min(m_maximum, m_size + n);
            size_t reserved = m_output.capacity() - slack;
            if (wanted > reserved) {
                // Past the reservation: twice the room, as real output arrives.
                reserved = std::min(m_maximum, std::max(wanted, reserved * 2));
                std::vector<uint8_t> grown = reserveLargeBuffer(reserved + slack);
                grown.assign(m_output.begin(), m_output.begin() + ptrdiff_t(m_size));
                m_output.swap(grown);
            }
            m_capacity = std::max(wanted, std::min(m_capacity + step, reserved));
            m_output.resize(m_capacity + slack);
            m_data = m_output.data();
        }

        // Makes room for n more bytes, or refuses when the limit forbids them.
        void ensure(size_t n)
        {
            if (n > m_maximum - m_size)
                fail(InflateErrorKind::outputTooLarge);
            if (n > m_capacity - m_size)
                extend(n);
        }

        // Keeps at least 57 bits buffered; bytes past the end of the input load as zeros.
        void refill()
        {
            if (m_position + 8 <= m_length) {
                m_buffer |= load64(m_input + m_position) << m_count;
                m_position += (63 - m_count) >> 3;
                m_count |= 56;
                return;
            }
            while (m_count <= 56) {
                uint64_t byte = m_position < m_length ? m_input[m_position] : 0;
                m_buffer |= byte << m_count;
                ++m_position;
                m_count += 8;
            }
        }

        // More bits consumed than the input holds: the stream ended early.
        void checkTruncated() const
        {
            if (uint64_t(m_position) * 8 - m_count > m_limitBits)
                fail(InflateErrorKind::truncated);
        }

        void consume(unsigned n)
        {
            m_buffer >>= n;
            m_count -= n;
        }

        unsigned bits(unsigned n)
        {
            if (m_count < n)
                refill();
            auto value = unsigned(m_buffer & ((uint64_t(1) << n) - 1));
            consume(n);
            checkTruncated();
            return value;
        }

        template <typename Table> unsigned symbol(const Table& table)
        {
            if (m_count <= 15)
                refill();
            uint32_t e = table.lookup(m_buffer);
            if (e == unassigned)
                fail(InflateErrorKind::invalidSymbol);
            consume(totalBitsOf(e));
            checkTruncated();
            return e >> 16;
        }

        void storedBlock()
        {
            consume(m_count % 8);
            unsigned length = bits(16);
            unsigned complement = bits(16);
            if ((length ^ complement) != 0xFFFF)
                fail(InflateErrorKind::invalidStoredLength);
            // Hand the whole bytes still buffered back to the input and copy straight from it.
            m_position -= m_count / 8;
            m_buffer = 0;
            m_count = 0;
            size_t available = m_length - std::min(m_position, m_length);
            size_t room = m_maximum - m_size;
            size_t n = std::min<size_t>({ length, available, room });
            if (n > 0) {
                ensure(n);
                std::memcpy(m_data + m_size, m_input + m_position, n);
                m_size += n;
                m_position += n;
            }
            if (n < length)
                fail(n == available ? InflateErrorKind::truncated : InflateErrorKind::outputTooLarge);
        }

        void dynamicBlock()
        {
            unsigned literalCount = bits(5) + 257;
            unsigned distanceCount = bits(5) + 1;
            unsigned codeLengthCount = bits(4) + 4;
            if (literalCount > 286 || distanceCount > 30)
                fail(InflateErrorKind::invalidCodeLengths);
            std::array<uint8_t, 19> codeLengthLengths {};
            for (unsigned i = 0; i < codeLengthCount; ++i)
                codeLengthLengths[codeLengthOrder[i]] = uint8_t(bits(3));
            CodeLengthTable codeLengths;
            codeLengths.build(codeLengthLengths.data(), codeLengthLengths.size(), codeLengthEntry);

            std::array<uint8_t, 286 + 30 + 138> lengths {};
            unsigned total = literalCount + distanceCount;
            unsigned have = 0;
            while (have < total) {
                unsigned s = symbol(codeLengths);
                if (s < 16) {
                    lengths[have++] = uint8_t(s);
                } else if (s == 16) {
                    if (have == 0)
                        fail(InflateErrorKind::invalidCodeLengths);
                    uint8_t previous = lengths[have - 1];
                    unsigned repeat = 3 + bits(2);
                    for (unsigned i = 0; i < repeat; ++i)
                        lengths[have++] = previous;
                } else if (s == 17) {
                    unsigned repeat = 3 + bits(3);
                    for (unsigned i = 0; i < repeat; ++i)
                        lengths[have++] = 0;
                } else if (s == 18) {
                    unsigned repeat = 11 + bits(7);
                    for (unsigned i = 0; i < repeat; ++i)
                        lengths[have++] = 0;
                } else {
                    fail(InflateErrorKind::invalidCodeLengths);
                }
            }
            if (have > total)
                fail(InflateErrorKind::invalidCodeLengths);
            if (lengths[256] == 0)
                fail(InflateErrorKind::invalidCodeLengths);
            m_tables.literals.build(lengths.data(), literalCount, literalEntry);
            m_tables.distances.build(lengths.data() + literalCount, distanceCount, distanceEntry);
            codedBlock(m_tables);
        }

        void codedBlock(const CodeTables& tables)
        {
            for (;;) {
                if (m_capacity - m_size < fastOutputRoom && m_capacity < m_maximum)
                    extend(fastOutputRoom);
                if (m_capacity - m_size >= fastOutputRoom && m_length - std::min(m_position, m_length) >= fastInputRoom
                    && fastLoop(tables))
                    return;
                if (carefulStep(tables))
                    return;
            }
        }

        // Where the processor has BMI2, the fast loop is built a second time to use it: its
        // variable shifts and masks are the loop's most common instructions.
        bool fastLoop(const CodeTables& tables)
        {
#if defined(__x86_64__) && defined(__GNUC__)
            static const bool hasBMI2 = __builtin_cpu_supports("bmi2");
            if (hasBMI2)
                return fastLoopBMI2(tables);
#endif
            return fastLoopBody(tables);
        }

#if defined(__x86_64__) && defined(__GNUC__)
        [[gnu::target("bmi2")]] bool fastLoopBMI2(const CodeTables& tables)
        {
            return fastLoopBody(tables);
        }
#endif

        // Decodes while there is ample input and output room: every bit read is a real input
        // bit, so the stream cannot end early here, and no step can pass the output limit.
        // Answers true at the end of the block, false when the room runs short.
        [[gnu::always_inline]] inline bool fastLoopBody(const CodeTables& tables)
        {
            const LiteralTable& literals = tables.literals;
            const DistanceTable& distances = tables.distances;
            const uint8_t* in = m_input + m_position;
            const uint8_t* const inFastEnd = m_input + m_length - fastInputRoom;
            uint8_t* const outStart = m_data;
            uint8_t* out = outStart + m_size;
            uint8_t* const outFastEnd = outStart + m_capacity - fastOutputRoom;
            uint64_t buffer = m_buffer;
            // Only the low six bits of `count` are the count: consuming subtracts a whole entry,
            // whose low byte is the bits it takes, and shifts use only the low six bits.
            uint32_t count = m_count;
            auto save = [&]() __attribute__((always_inline))
            {
                m_position = size_t(in - m_input);
                m_buffer = buffer;
                m_count = count & 63;
                m_size = size_t(out - outStart);
            };

            // The helpers must be inline: one left as a call would keep the loop's state in memory.
            auto refill = [&]() __attribute__((always_inline))
            {
                buffer |= load64(in) << (count & 63);
                in += 7 - ((count >> 3) & 7);
                count |= 56;
            };
            auto consume = [&](uint32_t e) __attribute__((always_inline))
            {
                buffer >>= e & 63;
                count -= e;
            };
            auto literal = [&](uint32_t e) __attribute__((always_inline))
            {
                consume(e);
                *out++ = uint8_t(e >> 16);
            };

            // The next symbol's entry is looked up before the current match is copied, so the two
            // overlap. Literals are tried on the first-level entry alone: a link is never one.
            refill();
            uint32_t e = literals.first(buffer);
            while (in <= inFastEnd && out <= outFastEnd) {
                if (e & literalFlag) {
                    // Up to three literals from one refill: at most 15 bits each from 56.
                    literal(e);
                    e = literals.first(buffer);
                    if (e & literalFlag) {
                        literal(e);
                        e = literals.first(buffer);
                        if (e & literalFlag) {
                            literal(e);
                            e = literals.first(buffer);
                            refill();
                            continue;
                        }
                    }
                    // A length and distance take up to 48 bits; refilling keeps the bits looked at.
                    refill();
                }
                if (e & exceptionalFlag) [[unlikely]] {
                    if (e & linkFlag) {
                        e = literals.second(e, buffer);
                        if (e & literalFlag) {
                            literal(e);
                            refill();
                            e = literals.first(buffer);
                            continue;
                        }
                    }
                    if (e & endFlag) {
                        consume(e);
                        save();
                        return true;
                    }
                    if (e & exceptionalFlag)
                        fail(InflateErrorKind::invalidSymbol);
                }
                size_t length = valueWithExtra(e, buffer);
                consume(e);
                uint32_t d = distances.lookup(buffer);
                if (d & exceptionalFlag) [[unlikely]]
                    fail(d == unassigned ? InflateErrorKind::invalidSymbol : InflateErrorKind::invalidDistance);
                size_t distance = valueWithExtra(d, buffer);
                consume(d);
                if (distance > size_t(out - outStart)) [[unlikely]]
                    fail(InflateErrorKind::invalidDistance);
                // A refill leaves all 64 bits real and at most 48 have gone since, so the next
                // lookup needn't wait for this refill.
                e = literals.first(buffer);
                refill();
                // Only the common copies are inline (short ones, and long ones from at least a
                // few chunks back): the others' loops would take registers the loop's state needs.
                if (distance >= 16 && (length <= 48 || distance >= 64)) [[likely]] {
                    const uint8_t* from = out - distance;
                    uint8_t* to = out;
                    MatchCopy::copy16(to, from);
                    MatchCopy::copy16(to + 16, from + 16);
                    MatchCopy::copy16(to + 32, from + 32);
                    if (length > 48) [[unlikely]] {
                        for (to += 48, from += 48; to < out + length; to += 16, from += 16)
                            MatchCopy::copy16(to, from);
                    }
                } else if (distance >= 8 && length <= 32) {
                    // Eight-byte words from at least one word back never overlap the word written.
                    const uint8_t* from = out - distance;
                    for (int i = 0; i < 32; i += 8)
                        MatchCopy::copy8(out + i, from + i);
                } else if (distance == 1 && length <= 48) {
                    uint8_t run[16];
                    std::memset(run, out[-1], 16);
                    for (int i = 0; i < 48; i += 16)
                        std::memcpy(out + i, run, 16);
                } else {
                    copyMatchOutOfLine(out, distance, length);
                }
                out += length;
            }
            save();
            return false;
        }

        // One symbol (and its match) near the end of the input or of the output room, with every
        // check in reading order. Answers true at the end of the block.
        bool carefulStep(const CodeTables& tables)
        {
            const LiteralTable& literals = tables.literals;
            const DistanceTable& distances = tables.distances;
            if (m_count < 15)
                refill();
            uint32_t e = literals.lookup(m_buffer);
            if (e == unassigned)
                fail(InflateErrorKind::invalidSymbol);
            if (e & literalFlag) {
                consume(totalBitsOf(e));
                if (m_position > m_length)
                    checkTruncated();
                if (m_size == m_capacity)
                    ensure(1);
                m_data[m_size++] = uint8_t(e >> 16);
                return false;
            }
            consume(codeLengthOf(e));
            if (m_position > m_length)
                checkTruncated();
            if (e & endFlag)
                return true;
            if (e & exceptionalFlag)
                fail(InflateErrorKind::invalidSymbol);
            // Length extra bits, the distance code and its extra bits: at most 5 + 15 + 13.
            if (m_count < 33)
                refill();
            unsigned extra = totalBitsOf(e) - codeLengthOf(e);
            size_t length = (e >> 16) + size_t(m_buffer & ((1u << extra) - 1));
            consume(extra);
            if (m_position > m_length)
                checkTruncated();
            uint32_t d = distances.lookup(m_buffer);
            if (d == unassigned)
                fail(InflateErrorKind::invalidSymbol);
            consume(codeLengthOf(d));
            if (m_position > m_length)
                checkTruncated();
            if (d & exceptionalFlag)
                fail(InflateErrorKind::invalidDistance);
            extra = totalBitsOf(d) - codeLengthOf(d);
            size_t distance = (d >> 16) + size_t(m_buffer & ((1u << extra) - 1));
            consume(extra);
            if (m_position > m_length)
                checkTruncated();
            if (distance > m_size)
                fail(InflateErrorKind::invalidDistance);
            if (length > m_capacity - m_size)
                ensure(length);
            // The slack past the capacity takes the copy's overshoot.
            MatchCopy::copyMatch(m_data + m_size, distance, length);
            m_size += length;
            return false;
        }
    };

}

namespace Inflate {

    std::vector<uint8_t> decompress(
        std::span<const uint8_t> data, std::optional<int64_t> expectedSize, const RawInflater& platform)
    {
        if (expectedSize && *expectedSize > 0) {
            std::vector<uint8_t> buffer;
            resizeLargeBuffer(buffer, static_cast<size_t>(*expectedSize));
            if (platform.decode(data, buffer) == buffer.size())
                return buffer;
        }
        return decode(data, expectedSize);
    }

    std::vector<uint8_t> decode(std::span<const uint8_t> data, std::optional<int64_t> expectedSize)
    {
        return Decoder(data, expectedSize).run();
    }

}

}
