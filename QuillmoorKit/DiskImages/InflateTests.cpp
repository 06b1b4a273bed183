/*
 * Checks the DEFLATE decoder against zlib, which packs generated data and also unpacks streams as
 * a reference, and against small streams written bit by bit for errors and edge cases an encoder
 * would hardly produce. zlibRaw and sampleData supply the real streams; BitWriter, fixedBlock and
 * dynamicBlock build the hand-made ones; errorOf turns a thrown error into its name so that tables
 * can compare strings. The last two tests go through decompress, and the final one passes
 * RecordingInflater as the host's decoder to count calls and force failures. The random generators
 * have fixed seeds, so a failing case returns on the next run.
 */
#include "QuillmoorKit/DiskImages/Inflate.h"

#include <gtest/gtest.h>
#include <random>
#include <zlib.h>

namespace qm {
namespace {

    // Packs data in a single deflate call. That works only if the output buffer can take the whole
    // stream, so it is sized up front and then cut to the bytes really written.
    std::vector<uint8_t> zlibRaw(const std::vector<uint8_t>& data, int level, int strategy)
    {
        z_stream stream {};
        // Negative window bits ask zlib for a raw stream with a 32 KiB window and no header or
        // checksum, the only form the decoder reads.
        EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
        // deflateBound depends on the level and strategy, so it has to come after deflateInit2.
        std::vector<uint8_t> out(deflateBound(&stream, uLong(data.size())) + 64);
        stream.next_in = const_cast<Bytef*>(data.data());
        stream.avail_in = uInt(data.size());
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        // Z_STREAM_END proves that the final block was written completely; any other status would
        // leave a cut stream and make later failures misleading.
        EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
        out.resize(stream.total_out);
        deflateEnd(&stream);
        return out;
    }

    // The same kind and size give the same bytes, because the generator is seeded from kind alone.
    // Size 0 skips the loop and gives an empty vector.
    std::vector<uint8_t> sampleData(int kind, size_t size)
    {
        std::mt19937 random(uint32_t(kind) * 7919u + 1);
        std::vector<uint8_t> data(size);
        const char* words[] = { "disk ", "cluster ", "grain ", "the ", "qcow2 ", "\n", "Quillmoor ", "sector " };
        size_t i = 0;
        while (i < size) {
            switch (kind) {
            case 0: // random
                data[i++] = uint8_t(random());
                break;
            case 1: { // text
                // The size check inside the loop cuts the last word short, so the data has exactly
                // the requested length.
                for (const char* w = words[random() % 8]; *w && i < size; ++w)
                    data[i++] = uint8_t(*w);
                break;
            }
            case 2: // long runs
                // Runs are 3000 bytes long and every third one is zeros. Bytes 0 to 2999 are 0,
                // the next runs hold 1 and 2, bytes 9000 to 11999 are 0 again, and the run after
                // that holds 4.
                data[i] = uint8_t((i / 3000) % 3 == 0 ? 0 : (i / 3000));
                ++i;
                break;
            default: // mixed: random stretches among repeats
                // Stretches alternate every 4096 bytes, starting with the repeating one, so one
                // stream mixes data that packs well with data that does not.
                data[i] = (i / 4096) % 2 ? uint8_t(random()) : uint8_t("abcabd"[i % 6]);
                ++i;
            }
        }
        return data;
    }

    // The hand-written streams below are built bit by bit, LSB first, as RFC 1951 sends them.
    class BitWriter {
    public:
        // For header fields and other plain numbers: the lowest bit goes first. The value 2 in two
        // bits is sent as 0 then 1, the reverse of what code() sends.
        void bits(uint32_t value, int count)
        {
            for (int i = 0; i < count; ++i)
                put((value >> i) & 1);
        }
        // Huffman codes go most significant bit first.
        void code(uint32_t value, int length)
        {
            for (int i = length - 1; i >= 0; --i)
                put((value >> i) & 1);
        }
        // Applies the fixed literal/length table. 'a' (97) becomes 0x30 + 97 = 0x91 in 8 bits,
        // end-of-block (256) becomes 0 in 7 bits, and 285 becomes 0xC0 + 5 = 0xC5 in 8 bits.
        // Symbols 286 and 287 have codes here too, which lets the tests send them although no
        // valid stream may use them.
        void fixedSymbol(int symbol)
        {
            if (symbol < 144)
                code(0x30 + symbol, 8);
            else if (symbol < 256)
                code(0x190 + symbol - 144, 9);
            else if (symbol < 280)
                code(symbol - 256, 7);
            else
                code(0xC0 + symbol - 280, 8);
        }
        // Returns a copy, so the writer can go on afterwards. The zero padding lets a decoder read
        // ahead past the last written bit, so that a test meets the error it is after and not the
        // end of the input.
        std::vector<uint8_t> bytes(size_t padding = 0) const
        {
            auto out = m_bytes;
            out.resize(out.size() + padding);
            return out;
        }

    private:
        void put(uint32_t bit)
        {
            // A new zero byte starts at every eighth bit, so back() is valid below even for the
            // very first bit.
            if (m_count % 8 == 0)
                m_bytes.push_back(0);
            m_bytes.back() |= uint8_t(bit << (m_count % 8));
            ++m_count;
        }
        std::vector<uint8_t> m_bytes;
        size_t m_count = 0;
    };

    // Writes one final block with fixed codes. No extra bits are sent, so only symbols without
    // them fit: length symbol 257 means 3 bytes and 285 means 258, while distance code 0 means
    // distance 1 and code 1 means distance 2. The caller must add 256 itself to end the block.
    std::vector<uint8_t> fixedBlock(std::initializer_list<std::pair<int, int>> symbols)
    {
        // pairs: (symbol, extra/distance marker) with symbol -1 meaning a distance code + extra bits.
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        for (auto [symbol, value] : symbols) {
            if (symbol >= 0)
                w.fixedSymbol(symbol);
            else
                w.code(uint32_t(value), 5);
        }
        return w.bytes(4);
    }

    // Gives the name of the error that decode throws, or "decoded" if it throws none, so an
    // unexpected success shows up as a plain string mismatch. Exceptions of other types pass
    // through and fail the test.
    std::string errorOf(std::span<const uint8_t> data, std::optional<int64_t> size)
    {
        try {
            Inflate::decode(data, size);
        } catch (const InflateError& error) {
            EXPECT_EQ(error.text(), "The compressed data is damaged.");
            return toString(error.kind());
        }
        return "decoded";
    }

    // A final dynamic block whose literal/length and distance code lengths are sent one by one
    // with a flat code-length code (symbols 0..15 at 4 bits, no repeats).
    std::vector<uint8_t> dynamicBlock(const std::vector<uint8_t>& lengths, unsigned literalCount, BitWriter& w)
    {
        // The header is the final-block bit, type 2, then three counts sent less their minimum:
        // 257 literal/length codes, 1 distance code and 4 code-length codes. With 258 lengths and
        // a literalCount of 257, both of the first two fields are 0.
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(literalCount - 257, 5);
        w.bits(unsigned(lengths.size()) - literalCount - 1, 5);
        w.bits(19 - 4, 4);
        // Code-length code: symbols 0..15 at length 4, 16..18 unused.
        const int order[19] = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };
        // The format fixes this order. Symbol 15 comes last and is in use, so all 19 lengths must
        // be sent.
        for (int symbol : order)
            w.bits(symbol < 16 ? 4 : 0, 3);
        // Sixteen codes of 4 bits fill the code space, so each symbol's canonical code equals its
        // own value and a length can be written directly. Lengths must stay within 0 to 15.
        for (uint8_t length : lengths)
            w.code(length, 4);
        // The writer is left just after the header, so a caller can append symbols to it and
        // ignore this return value.
        return w.bytes();
    }

    // Runs every mix of data kind, size, level and strategy. 70000 and 300000 bytes exceed both
    // the 32 KiB window and the 65535 bytes a stored block can hold, while size 0 still yields a
    // stream with a final block.
    TEST(Inflate, MatchesZlibAcrossLevelsStrategiesAndData)
    {
        const int strategies[] = { Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED };
        for (int kind = 0; kind < 4; ++kind) {
            for (size_t size : { size_t(0), size_t(1), size_t(70000), size_t(300000) }) {
                auto data = sampleData(kind, size);
                for (int level : { 0, 1, 6, 9 }) {
                    for (int strategy : strategies) {
                        SCOPED_TRACE(::testing::Message()
                            << "kind " << kind << " size " << size << " level " << level << " strategy " << strategy);
                        auto packed = zlibRaw(data, level, strategy);
                        EXPECT_EQ(Inflate::decode(packed, std::nullopt), data);
                        EXPECT_EQ(Inflate::decode(packed, int64_t(size)), data);
                        EXPECT_EQ(Inflate::decompress(packed, int64_t(size)), data);
                    }
                }
            }
        }
    }

    TEST(Inflate, DamagedStreamsFailWithTheirCase)
    {
        BitWriter hlit;
        hlit.bits(1, 1);
        hlit.bits(2, 2);
        // 30 + 257 = 287 literal/length codes, one more than the format allows.
        hlit.bits(30, 5);
        BitWriter hdist;
        hdist.bits(1, 1);
        hdist.bits(2, 2);
        hdist.bits(0, 5);
        // 30 + 1 = 31 distance codes, one above the limit of 30; the literal count before it is
        // the valid minimum, so only this field is at fault.
        hdist.bits(30, 5);

        // First code-length symbol is a repeat: code-length code {0: length 1, 16: length 1}.
        BitWriter repeatFirst;
        repeatFirst.bits(1, 1);
        repeatFirst.bits(2, 2);
        repeatFirst.bits(0, 5);
        repeatFirst.bits(0, 5);
        repeatFirst.bits(0, 4); // four code-length lengths: 16, 17, 18, 0
        repeatFirst.bits(1, 3);
        repeatFirst.bits(0, 3);
        repeatFirst.bits(0, 3);
        repeatFirst.bits(1, 3);
        // Canonical codes go by symbol order within a length, so symbol 0 gets the code 0 and
        // symbol 16 gets 1. Symbol 16 repeats the previous length, and there is none yet.
        repeatFirst.code(1, 1); // symbol 16

        // Over-subscribed code-length code: 16, 17 and 18 all of length 1.
        BitWriter oversubscribed;
        oversubscribed.bits(1, 1);
        oversubscribed.bits(2, 2);
        oversubscribed.bits(0, 5);
        oversubscribed.bits(0, 5);
        oversubscribed.bits(0, 4);
        // One bit has room for only two codes, so three codes of length 1 cannot coexist.
        oversubscribed.bits(1, 3);
        oversubscribed.bits(1, 3);
        oversubscribed.bits(1, 3);
        oversubscribed.bits(0, 3);

        // No code for end-of-block: every literal/length and distance length is 0.
        std::vector<uint8_t> allZero(257 + 1, 0);
        BitWriter noEnd;
        dynamicBlock(allZero, 257, noEnd);

        // An incomplete literal code: 'A' = 10, end = 0, and the unassigned 11 is sent.
        std::vector<uint8_t> incomplete(257 + 1, 0);
        // The shorter code is assigned first: end-of-block takes 0, 'A' takes 10, and 11 is left
        // over.
        incomplete['A'] = 2;
        incomplete[256] = 1;
        BitWriter unassigned;
        dynamicBlock(incomplete, 257, unassigned);
        unassigned.code(2, 2);
        unassigned.code(3, 2);

        // A final stored block that announces 5 bytes, with the matching complement 0xFFFA, but
        // carries only two.
        std::vector<uint8_t> stored { 0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e' };

        struct Case {
            const char* name;
            std::vector<uint8_t> data;
            std::optional<int64_t> size;
            const char* expected;
        };
        // Each row breaks one rule. 0x07 sets the final bit and both type bits, giving type 3. The
        // reference past the start asks for distance 2 when only 'a' has been written. The copy
        // past the limit would make 1 + 3 = 4 bytes where 3 are allowed.
        const Case cases[] = {
            { "empty input", {}, 10, "truncated" },
            { "stored block cut short", stored, std::nullopt, "truncated" },
            { "stored block with bad NLEN", { 0x01, 0x05, 0x00, 0x00, 0x00 }, std::nullopt, "invalidStoredLength" },
            { "block type 3", { 0x07, 0, 0, 0 }, std::nullopt, "invalidBlockType" },
            { "287 literal codes", hlit.bytes(8), std::nullopt, "invalidCodeLengths" },
            { "31 distance codes", hdist.bytes(8), std::nullopt, "invalidCodeLengths" },
            { "repeat with nothing before", repeatFirst.bytes(8), std::nullopt, "invalidCodeLengths" },
            { "over-subscribed code", oversubscribed.bytes(8), std::nullopt, "invalidCodeLengths" },
            { "no end-of-block code", noEnd.bytes(8), std::nullopt, "invalidCodeLengths" },
            { "unassigned code of an incomplete code", unassigned.bytes(8), std::nullopt, "invalidSymbol" },
            { "fixed symbol 286", fixedBlock({ { 286, 0 } }), std::nullopt, "invalidSymbol" },
            { "fixed symbol 287", fixedBlock({ { 287, 0 } }), std::nullopt, "invalidSymbol" },
            { "reference before any output", fixedBlock({ { 257, 0 }, { -1, 0 }, { 256, 0 } }), std::nullopt,
                "invalidDistance" },
            { "reference past the start", fixedBlock({ { 'a', 0 }, { 257, 0 }, { -1, 1 }, { 256, 0 } }), std::nullopt,
                "invalidDistance" },
            { "literal past the limit", fixedBlock({ { 'a', 0 }, { 'b', 0 }, { 256, 0 } }), 1, "outputTooLarge" },
            { "copy past the limit", fixedBlock({ { 'a', 0 }, { 257, 0 }, { -1, 0 }, { 256, 0 } }), 3,
                "outputTooLarge" },
            { "stored past the limit", { 0x01, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i' }, 1, "outputTooLarge" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(errorOf(c.data, c.size), c.expected) << c.name;
    }

    TEST(Inflate, EdgeStreamsDecode)
    {
        // A stored block of length 0 is a complete stream. The size of 10 is only a limit, so an
        // empty result is no error.
        EXPECT_TRUE(Inflate::decode(std::vector<uint8_t> { 0x01, 0x00, 0x00, 0xFF, 0xFF }, 10).empty());
        // A distance equal to the output so far copies from the first byte.
        auto abab = Inflate::decode(fixedBlock({ { 'a', 0 }, { 'b', 0 }, { 257, 0 }, { -1, 1 }, { 256, 0 } }), 100);
        // "ab" followed by 3 bytes from distance 2: the third copied byte is one that this same
        // copy has just written.
        EXPECT_EQ(std::string(abab.begin(), abab.end()), "ababa");
        // Length 258 at distance 1 repeats the last byte.
        auto run = Inflate::decode(fixedBlock({ { 'x', 0 }, { 285, 0 }, { -1, 0 }, { 256, 0 } }), 1000);
        // One literal and a copy of 258 make 259 bytes.
        EXPECT_EQ(run, std::vector<uint8_t>(259, 'x'));
        // Input after the final block is ignored.
        auto trailing = fixedBlock({ { 'q', 0 }, { 256, 0 } });
        trailing.push_back(0xFF);
        EXPECT_EQ(Inflate::decode(trailing, std::nullopt), std::vector<uint8_t> { 'q' });
    }

    // zlib's raw inflate within `limit` bytes; nullopt when it fails or needs more room.
    std::optional<std::vector<uint8_t>> zlibInflate(const std::vector<uint8_t>& packed, size_t limit)
    {
        z_stream stream {};
        EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
        // The spare byte tells a stream that fits from one that is too long: a stream of limit + 1
        // bytes ends normally but fails the size check below. It also keeps the buffer non-empty
        // when limit is 0.
        std::vector<uint8_t> out(limit + 1);
        stream.next_in = const_cast<Bytef*>(packed.data());
        stream.avail_in = uInt(packed.size());
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        int status = inflate(&stream, Z_FINISH);
        out.resize(stream.total_out);
        inflateEnd(&stream);
        if (status != Z_STREAM_END || out.size() > limit)
            return std::nullopt;
        return out;
    }

    TEST(Inflate, AgreesWithZlibOnEveryKindOfBlockAndMatch)
    {
        std::mt19937 random(26);
        // The helper draws from the shared generator, so adding or reordering calls changes the
        // data of the later cases.
        auto randomBytes = [&](size_t n) {
            std::vector<uint8_t> bytes(n);
            for (auto& b : bytes)
                b = uint8_t(random());
            return bytes;
        };
        auto repeated = [](std::vector<uint8_t> unit, size_t size) {
            std::vector<uint8_t> bytes(size);
            for (size_t i = 0; i < size; ++i)
                bytes[i] = unit[i % unit.size()];
            return bytes;
        };
        // Patterns with every short period, so matches overlap what they write at each distance.
        std::vector<uint8_t> periods;
        for (size_t period = 1; period <= 70; ++period)
            for (size_t i = 0; i < 3000; ++i)
                periods.push_back(uint8_t('a' + i % period + period));
        // A random 32 KiB stretch sent again at once: matches reach the whole window back.
        auto window = randomBytes(32768);
        auto twice = window;
        twice.insert(twice.end(), window.begin(), window.end());
        twice.insert(twice.end(), window.begin(), window.begin() + 20000);
        // Literals of every byte value between short matches.
        std::vector<uint8_t> literalsAndMatches;
        // Every seven bytes hold four random ones and then three that are a rotation of 0, 1, 2.
        // The same rotation returns after three groups, 21 bytes later, which offers a match of
        // the minimum length 3.
        for (int i = 0; i < 40000; ++i)
            literalsAndMatches.push_back(i % 7 < 4 ? uint8_t(random()) : uint8_t(i % 3));
        // Matches of every length up to 64 from every distance up to 20, each after fresh random bytes.
        std::vector<uint8_t> nearMatches;
        for (size_t distance = 1; distance <= 20; ++distance)
            for (size_t length = 3; length <= 64; ++length) {
                auto unit = randomBytes(distance + 8);
                nearMatches.insert(nearMatches.end(), unit.begin(), unit.end());
                // The index follows the growing size, so once length exceeds distance the copy
                // reads its own output. At distance 2 and length 5, a tail of p q is followed by p
                // q p q p.
                for (size_t i = 0; i < length; ++i)
                    nearMatches.push_back(nearMatches[nearMatches.size() - distance]);
            }

        struct Case {
            const char* name;
            std::vector<uint8_t> data;
            int level;
            int strategy;
        };
        const Case cases[] = {
            { "stored blocks", randomBytes(150000), 0, Z_DEFAULT_STRATEGY },
            { "incompressible data in coded blocks", randomBytes(70000), 6, Z_DEFAULT_STRATEGY },
            { "fixed codes", sampleData(1, 90000), 6, Z_FIXED },
            { "dynamic codes", sampleData(3, 200000), 9, Z_DEFAULT_STRATEGY },
            { "longest matches", repeated({ 'x', 'y', 'z', 0, 1 }, 300000), 9, Z_DEFAULT_STRATEGY },
            { "one byte repeated (distance 1)", std::vector<uint8_t>(100000, 0x5A), 6, Z_RLE },
            { "every short period", periods, 9, Z_DEFAULT_STRATEGY },
            { "short matches from near", nearMatches, 9, Z_DEFAULT_STRATEGY },
            { "short periods with fixed codes", periods, 6, Z_FIXED },
            { "matches the whole window back", twice, 9, Z_DEFAULT_STRATEGY },
            { "literals between short matches", literalsAndMatches, 1, Z_DEFAULT_STRATEGY },
            { "Huffman coding only", sampleData(1, 65536), 6, Z_HUFFMAN_ONLY },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto packed = zlibRaw(c.data, c.level, c.strategy);
            // Confirms first that zlib itself restores the data, so a later mismatch points at our
            // decoder and not at the packed stream.
            EXPECT_EQ(zlibInflate(packed, c.data.size()), c.data);
            // Exactly sized output (as clusters are), room to spare, and growing without a size.
            EXPECT_EQ(Inflate::decode(packed, int64_t(c.data.size())), c.data);
            EXPECT_EQ(Inflate::decode(packed, int64_t(c.data.size()) + 1000), c.data);
            EXPECT_EQ(Inflate::decode(packed, std::nullopt), c.data);
            // Cut short anywhere, the stream fails or (if a whole final block fits) agrees with zlib.
            for (size_t cut : { size_t(0), packed.size() / 3, packed.size() - 17, packed.size() - 1 }) {
                // For a stream shorter than 17 bytes, packed.size() - 17 wraps to a huge number;
                // the min turns that into the whole stream.
                std::vector<uint8_t> part(packed.begin(), packed.begin() + long(std::min(cut, packed.size())));
                auto reference = zlibInflate(part, c.data.size());
                try {
                    // Without a reference this comparison fails too, so decoding a stream that
                    // zlib refuses counts as an error, and the catch below checks the opposite
                    // case.
                    EXPECT_EQ(Inflate::decode(part, int64_t(c.data.size())), reference) << "cut at " << cut;
                } catch (const InflateError&) {
                    EXPECT_FALSE(reference) << "cut at " << cut;
                }
            }
        }
    }

    TEST(Inflate, OutputPastTheReservationGrowsAndKeepsItsBytes)
    {
        // A tiny stream of 70 MiB: past the 64 MiB reserved for an expected size, and far past four
        // times the input with no size given, so the output moves to larger storage more than once.
        std::vector<uint8_t> data(size_t(70) << 20);
        // Adding the MiB number makes the pattern differ from one MiB to the next, so a block that
        // lands in the wrong place when storage moves is noticed. The sums stay below 256, so
        // nothing wraps.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t("record:0042;flags=rw;"[i % 21] + (i >> 20));
        auto packed = zlibRaw(data, 9, Z_DEFAULT_STRATEGY);
        ASSERT_LT(packed.size() * 4 * 16, data.size()); // four times the input is a sixteenth of it
        EXPECT_TRUE(Inflate::decode(packed, int64_t(data.size())) == data);
        EXPECT_TRUE(Inflate::decode(packed, std::nullopt) == data);
        // With a limit one byte short, the error can come only at the very end, after the storage
        // has grown.
        EXPECT_EQ(errorOf(packed, int64_t(data.size()) - 1), "outputTooLarge");
    }

    TEST(Inflate, DamagedStreamsDecodeAsZlibDoesWheneverZlibAccepts)
    {
        // Flipped bits in real streams reach every error path in the middle of long blocks.
        std::mt19937 random(1951);
        const std::vector<uint8_t> sources[] = { sampleData(1, 20000), sampleData(3, 20000), sampleData(2, 20000) };
        int agreed = 0;
        for (int round = 0; round < 600; ++round) {
            const auto& data = sources[round % 3];
            auto packed = zlibRaw(data, round % 2 ? 6 : 1, round % 5 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY);
            // One to three flips per round. Two flips may hit the same bit and cancel out, which
            // leaves a valid stream and does no harm to the comparison.
            for (int flips = 1 + round % 3; flips > 0; --flips)
                packed[random() % packed.size()] ^= uint8_t(1u << (random() % 8));
            // Damage can lengthen the output, and the extra 512 bytes let such streams still be
            // accepted and compared. Both decoders must get the same limit.
            const size_t limit = data.size() + 512;
            auto reference = zlibInflate(packed, limit);
            std::optional<std::vector<uint8_t>> ours;
            try {
                ours = Inflate::decode(packed, int64_t(limit));
            } catch (const InflateError&) {
            }
            // A raw stream has no checksum, so zlib accepts some damaged ones and returns altered
            // bytes, which ours must match. When zlib refuses, ours may still decode, but must
            // keep within the limit.
            if (reference) {
                EXPECT_EQ(ours, reference) << "round " << round;
                ++agreed;
            }
            if (ours) {
                EXPECT_LE(ours->size(), limit);
            }
        }
        // If zlib had refused every stream, the equality check would never have run and the test
        // would prove nothing.
        EXPECT_GT(agreed, 0);
    }

    // Through the host's decoder as decompress uses it: what it can't answer exactly goes to ours,
    // which gives the precise error.
    TEST(Inflate, DecompressWithTheHostsDecoderKeepsItsPromises)
    {
        auto data = sampleData(3, 50000);
        auto packed = zlibRaw(data, 6, Z_DEFAULT_STRATEGY);
        auto head = [&](size_t n) { return std::vector<uint8_t>(data.begin(), data.begin() + ptrdiff_t(n)); };
        const std::vector<uint8_t> blockType3 { 0x07 };
        const std::vector<uint8_t> emptyStored { 0x01, 0x00, 0x00, 0xFF, 0xFF };
        // A row expects either bytes or an error name. Rows that expect bytes leave error empty,
        // so a throw there fails the comparison in the catch. In the cut rows the stream holds
        // more than expectedSize and its first bytes are still returned, which decode alone would
        // refuse.
        const struct {
            const char* name;
            std::vector<uint8_t> input;
            int64_t expectedSize;
            std::optional<std::vector<uint8_t>> result; // nullopt: the error below
            const char* error;
        } cases[] = {
            { "exact", packed, int64_t(data.size()), data, "" },
            { "shorter than expected", packed, int64_t(data.size()) + 10, data, "" },
            { "cut at one byte", packed, 1, head(1), "" },
            { "cut inside the stream", packed, 4099, head(4099), "" },
            { "cut one short", packed, int64_t(data.size()) - 1, head(data.size() - 1), "" },
            { "empty stored block", emptyStored, 10, std::vector<uint8_t>(), "" },
            { "empty input", {}, 100, std::nullopt, "truncated" },
            { "block type 3", blockType3, 100, std::nullopt, "invalidBlockType" },
            { "half the stream", std::vector<uint8_t>(packed.begin(), packed.begin() + ptrdiff_t(packed.size() / 2)),
                int64_t(data.size()), std::nullopt, "truncated" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            try {
                auto out = Inflate::decompress(c.input, c.expectedSize);
                // The assertion leaves the test on failure, so the optional is not dereferenced
                // when a row that expects an error decodes after all.
                ASSERT_TRUE(c.result.has_value()) << "decoded " << out.size() << " bytes";
                EXPECT_EQ(out, *c.result);
            } catch (const InflateError& error) {
                EXPECT_EQ(toString(error.kind()), c.error);
            }
        }
    }

    // Forwards to the system's decoder or reports 0 bytes, which cannot equal a positive expected
    // size and so sends decompress on to our own decoder.
    class RecordingInflater final : public RawInflater {
    public:
        explicit RecordingInflater(bool fails)
            : m_fails(fails)
        {
        }
        size_t decode(std::span<const uint8_t> input, std::span<uint8_t> output) const override
        {
            ++calls;
            return m_fails ? 0 : RawInflater::system().decode(input, output);
        }
        // Mutable because decode is const in the interface, yet has to count.
        mutable int calls = 0;

    private:
        bool m_fails;
    };

    TEST(Inflate, DecompressPrefersThePlatformOnlyAtExactSize)
    {
        auto data = sampleData(3, 50000);
        auto packed = zlibRaw(data, 6, Z_DEFAULT_STRATEGY);

        RecordingInflater platform(false);
        // A stream longer than expected: the platform gives its first bytes, our decoder refuses.
        auto cut = Inflate::decompress(packed, 1000, platform);
        EXPECT_EQ(platform.calls, 1);
        EXPECT_EQ(cut, std::vector<uint8_t>(data.begin(), data.begin() + 1000));
        // Our decoder refuses the same stream at 1000 bytes, so the result above can only have
        // come from the platform.
        EXPECT_EQ(errorOf(packed, 1000), "outputTooLarge");

        // When the platform fails, our decoder answers, also with a short result.
        RecordingInflater failing(true);
        EXPECT_EQ(Inflate::decompress(packed, int64_t(data.size()), failing), data);
        EXPECT_EQ(Inflate::decompress(packed, int64_t(data.size()) + 10, failing), data);
        // One call for each decompress: the platform is asked once and not retried.
        EXPECT_EQ(failing.calls, 2);

        // Without an expected size (or with 0) the platform is not asked.
        RecordingInflater unused(false);
        EXPECT_EQ(Inflate::decompress(packed, std::nullopt, unused), data);
        // With an expected size of 0, a platform failure that returns 0 would look like an exact
        // answer. Our decoder gets the stream instead and throws, since the data does not fit in 0
        // bytes.
        EXPECT_THROW(Inflate::decompress(packed, 0, unused), InflateError);
        EXPECT_EQ(unused.calls, 0);
    }

}
}
