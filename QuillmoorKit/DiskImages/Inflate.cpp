#include "QuillmoorKit/DiskImages/Inflate.h"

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

    // Canonical Huffman code decoded by lookup: a first-level table indexed by the next
    // `rootBits` input bits, and second-level tables for the codes longer than that. An entry holds
    // symbol << 16 | code length; a link to a second-level table holds offset << 16 | linkFlag |
    // its index bits; 0 marks a code that the (incomplete) code does not assign.
    template <int rootBits, size_t maxEntries> struct HuffmanTable {
        static constexpr uint32_t linkFlag = 0x100;
        std::array<uint32_t, maxEntries> entries; // filled by build as far as it is used

        void build(const uint8_t* lengths, size_t count)
        {
            std::array<uint16_t, maxCodeBits + 1> counts {};
            for (size_t i = 0; i < count; ++i)
                ++counts[lengths[i]];
            counts[0] = 0;
            int left = 1;
            for (int len = 1; len <= maxCodeBits; ++len) {
                left = left * 2 - counts[len];
                if (left < 0)
                    fail(InflateErrorKind::invalidCodeLengths);
            }
            // First canonical code of each length.
            std::array<uint32_t, maxCodeBits + 2> next {};
            uint32_t code = 0;
            for (int len = 1; len <= maxCodeBits; ++len) {
                code = (code + counts[len - 1]) << 1;
                next[len] = code;
            }
            std::fill(entries.begin(), entries.begin() + (1 << rootBits), 0);
            size_t used = size_t(1) << rootBits;
            // The longest code behind each root prefix decides the size of its second-level table.
            std::array<uint8_t, 1 << rootBits> longest {};
            std::array<uint32_t, 288> codes {};
            for (size_t symbol = 0; symbol < count; ++symbol) {
                unsigned len = lengths[symbol];
                if (len == 0)
                    continue;
                uint32_t value = next[len]++;
                uint32_t reversed = 0;
                for (unsigned b = 0; b < len; ++b)
                    reversed |= ((value >> b) & 1u) << (len - 1 - b);
                codes[symbol] = reversed;
                if (len > unsigned(rootBits)) {
                    auto& l = longest[reversed & ((1u << rootBits) - 1)];
                    l = std::max<uint8_t>(l, uint8_t(len));
                }
            }
            for (uint32_t prefix = 0; prefix < (1u << rootBits); ++prefix) {
                if (longest[prefix] == 0)
                    continue;
                unsigned bits = longest[prefix] - rootBits;
                entries[prefix] = uint32_t(used) << 16 | linkFlag | bits;
                std::fill(entries.begin() + long(used), entries.begin() + long(used + (size_t(1) << bits)), 0);
                used += size_t(1) << bits;
            }
            for (size_t symbol = 0; symbol < count; ++symbol) {
                unsigned len = lengths[symbol];
                if (len == 0)
                    continue;
                uint32_t reversed = codes[symbol];
                uint32_t entry = uint32_t(symbol) << 16 | len;
                if (len <= unsigned(rootBits)) {
                    for (uint32_t at = reversed; at < (1u << rootBits); at += 1u << len)
                        entries[at] = entry;
                } else {
                    uint32_t link = entries[reversed & ((1u << rootBits) - 1)];
                    uint32_t base = link >> 16;
                    unsigned bits = link & 0xFF;
                    for (uint32_t at = reversed >> rootBits; at < (1u << bits); at += 1u << (len - rootBits))
                        entries[base + at] = entry;
                }
            }
        }

        // The entry for the next code in `buffer` (which holds at least 15 bits); 0 when none.
        uint32_t lookup(uint64_t buffer) const
        {
            uint32_t entry = entries[buffer & ((1u << rootBits) - 1)];
            if (entry & linkFlag)
                entry = entries[(entry >> 16) + ((buffer >> rootBits) & ((1u << (entry & 0xFF)) - 1))];
            return entry;
        }
    };

    // Root sizes and the most entries any code of the alphabet can need (root plus links).
    using LiteralTable = HuffmanTable<10, 1024 + 288 * 32>;
    using DistanceTable = HuffmanTable<8, 256 + 30 * 128>;
    using CodeLengthTable = HuffmanTable<7, 128>;

    struct FixedTables {
        LiteralTable literals;
        DistanceTable distances;
        FixedTables()
        {
            std::array<uint8_t, 288> lengths {};
            std::fill(lengths.begin(), lengths.begin() + 144, 8);
            std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
            std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
            std::fill(lengths.begin() + 280, lengths.end(), 8);
            literals.build(lengths.data(), lengths.size());
            std::array<uint8_t, 30> distanceLengths {};
            distanceLengths.fill(5);
            distances.build(distanceLengths.data(), distanceLengths.size());
        }
    };

    const FixedTables& fixedTables()
    {
        static const FixedTables tables; // thread-safe once-only initialisation
        return tables;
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
            // Reserve the expected size (clusters and grains are at most 32 MiB); beyond 64 MiB, or
            // with no size given, grow only as real output arrives.
            reserve(expectedSize ? std::min<size_t>(m_maximum, size_t(64) << 20) : size_t(65536));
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
                    codedBlock(fixedTables().literals, fixedTables().distances);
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
        static constexpr size_t slack = 32;

        const uint8_t* m_input;
        size_t m_length;
        uint64_t m_limitBits;
        size_t m_position = 0; // next input byte to load; may pass the end (zeros are loaded)
        uint64_t m_buffer = 0;
        unsigned m_count = 0;
        std::vector<uint8_t> m_output;
        size_t m_size = 0;
        size_t m_capacity = 0;
        size_t m_maximum = std::numeric_limits<size_t>::max();
        // The current dynamic block's codes, reused from block to block.
        LiteralTable m_literals;
        DistanceTable m_distances;

        void reserve(size_t capacity)
        {
            m_capacity = capacity;
            m_output.resize(capacity + slack);
        }

        // Makes room for n more bytes, or refuses when the limit forbids them.
        void ensure(size_t n)
        {
            if (n > m_maximum - m_size)
                fail(InflateErrorKind::outputTooLarge);
            if (n > m_capacity - m_size)
                reserve(std::min(std::max(m_size + n, std::max<size_t>(m_capacity * 2, 65536)), m_maximum));
        }

        // Keeps at least 57 bits buffered; bytes past the end of the input load as zeros.
        void refill()
        {
            if (m_position + 8 <= m_length) {
                uint64_t word;
                std::memcpy(&word, m_input + m_position, 8);
                if constexpr (std::endian::native == std::endian::big)
                    word = __builtin_bswap64(word);
                m_buffer |= word << m_count;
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
            uint32_t entry = table.lookup(m_buffer);
            if (entry == 0)
                fail(InflateErrorKind::invalidSymbol);
            consume(entry & 0xFF);
            checkTruncated();
            return entry >> 16;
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
                std::memcpy(m_output.data() + m_size, m_input + m_position, n);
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
            codeLengths.build(codeLengthLengths.data(), codeLengthLengths.size());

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
            m_literals.build(lengths.data(), literalCount);
            m_distances.build(lengths.data() + literalCount, distanceCount);
            codedBlock(m_literals, m_distances);
        }

        void codedBlock(const LiteralTable& literals, const DistanceTable& distances)
        {
            // The hot loop reads bits straight from the buffer. Truncation is checked once per
            // symbol group: consumed bits only grow, so the first failing check of the one-step
            // reading order is still the one reported.
            for (;;) {
                if (m_count < 15)
                    refill();
                uint32_t entry = literals.lookup(m_buffer);
                if (entry == 0)
                    fail(InflateErrorKind::invalidSymbol);
                consume(entry & 0xFF);
                if (m_position > m_length)
                    checkTruncated();
                unsigned s = entry >> 16;
                if (s < 256) {
                    if (m_size == m_capacity)
                        ensure(1);
                    m_output[m_size++] = uint8_t(s);
                    continue;
                }
                if (s == 256)
                    return;
                if (s > 285)
                    fail(InflateErrorKind::invalidSymbol);
                // Length extra bits, the distance code and its extra bits: at most 5 + 15 + 13.
                if (m_count < 33)
                    refill();
                unsigned extra = lengthExtra[s - 257];
                size_t length = lengthBase[s - 257] + size_t(m_buffer & ((1u << extra) - 1));
                consume(extra);
                if (m_position > m_length)
                    checkTruncated();
                uint32_t distanceEntry = distances.lookup(m_buffer);
                if (distanceEntry == 0)
                    fail(InflateErrorKind::invalidSymbol);
                consume(distanceEntry & 0xFF);
                unsigned d = distanceEntry >> 16;
                if (m_position > m_length)
                    checkTruncated();
                if (d > 29)
                    fail(InflateErrorKind::invalidDistance);
                extra = distanceExtra[d];
                size_t distance = distanceBase[d] + size_t(m_buffer & ((1u << extra) - 1));
                consume(extra);
                if (m_position > m_length)
                    checkTruncated();
                if (distance > m_size)
                    fail(InflateErrorKind::invalidDistance);
                if (length > m_capacity - m_size)
                    ensure(length);
                uint8_t* out = m_output.data() + m_size;
                const uint8_t* from = out - distance;
                if (distance >= 16) {
                    // Whole chunks; the slack past the capacity absorbs the overshoot, and a source
                    // at least one chunk back never overlaps the chunk being written.
                    for (size_t done = 0; done < length; done += 16)
                        std::memcpy(out + done, from + done, 16);
                } else if (distance >= 8) {
                    for (size_t done = 0; done < length; done += 8)
                        std::memcpy(out + done, from + done, 8);
                } else if (distance == 1) {
                    std::memset(out, *from, length);
                } else {
                    for (size_t i = 0; i < length; ++i)
                        out[i] = from[i];
                }
                m_size += length;
            }
        }
    };

}

namespace Inflate {

    std::vector<uint8_t> decompress(
        std::span<const uint8_t> data, std::optional<int64_t> expectedSize, const RawInflater& platform)
    {
        if (expectedSize && *expectedSize > 0) {
            std::vector<uint8_t> buffer(static_cast<size_t>(*expectedSize));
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
