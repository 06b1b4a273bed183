#include "Platform/Compression/LZFSE.h"
#include "Platform/Compression/LZFSEFormat.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/Fixtures.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace qm;
using namespace std::literals;

namespace {

using Bytes = std::vector<uint8_t>;

const std::filesystem::path fixtures = qm::fixturesDir() / "lzfse";

Bytes readFile(const std::filesystem::path& path)
{
    const std::string text = FileIO::read(path);
    return Bytes(text.begin(), text.end());
}

std::vector<std::string> fixtureNames()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fixtures))
        if (entry.path().extension() == ".lzfse")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

Bytes fromText(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

void append32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A stream of one LZVN block around `ops`, which must produce `rawBytes` bytes.
Bytes lzvnStream(const Bytes& ops, uint32_t rawBytes)
{
    Bytes out;
    append32(out, LZFSEFormat::magicLZVN);
    append32(out, rawBytes);
    append32(out, uint32_t(ops.size() + 8));
    out.insert(out.end(), ops.begin(), ops.end());
    out.insert(out.end(), LZFSEFormat::lzvnEnd.begin(), LZFSEFormat::lzvnEnd.end());
    append32(out, LZFSEFormat::magicEnd);
    return out;
}

// Noise over all byte values, or text-like bytes over a small alphabet.
Bytes randomBytes(size_t n, uint32_t seed, int alphabet = 256)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, alphabet - 1);
    Bytes out(n);
    for (auto& b : out)
        b = uint8_t(alphabet < 256 ? 'a' + byte(rng) : byte(rng));
    return out;
}

LZFSEErrorKind decodeFailure(
    const Bytes& stream, size_t maxOutput = size_t(1) << 24, const std::function<bool()>& proceed = {})
{
    try {
        LZFSE::decode(stream, maxOutput, proceed);
    } catch (const LZFSEError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "decoded without error";
    return LZFSEErrorKind::damaged;
}

}

TEST(LZFSE, DecodesEveryReferenceVector)
{
    const auto names = fixtureNames();
    ASSERT_GE(names.size(), 6u);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const Bytes expected = readFile(fixtures / (name + ".bin"));
        const Bytes stream = readFile(fixtures / (name + ".lzfse"));
        EXPECT_EQ(LZFSE::decode(stream, expected.size()), expected);
        // One byte less room than the stream needs is refused before anything is written past it.
        if (!expected.empty()) {
            EXPECT_EQ(decodeFailure(stream, expected.size() - 1), LZFSEErrorKind::outputTooLarge);
        }
    }
}

TEST(LZFSE, CutOrFlippedReferenceVectorsFailCleanly)
{
    for (const auto& name : fixtureNames()) {
        SCOPED_TRACE(name);
        const Bytes stream = readFile(fixtures / (name + ".lzfse"));
        for (size_t cut : { size_t(0), size_t(3), size_t(11), size_t(40), stream.size() / 2, stream.size() - 1 }) {
            if (cut < stream.size()) {
                EXPECT_EQ(decodeFailure(Bytes(stream.begin(), stream.begin() + cut)), LZFSEErrorKind::damaged);
            }
        }
        // A flipped bit either fails with the typed error or decodes to something else; never a crash.
        std::mt19937 rng(7);
        for (int i = 0; i < 60; ++i) {
            Bytes damaged = stream;
            damaged[rng() % damaged.size()] ^= uint8_t(1 << (rng() % 8));
            try {
                LZFSE::decode(damaged, size_t(2) << 20);
            } catch (const LZFSEError&) {
            }
        }
    }
}

TEST(LZFSE, RoundTripsVectorsAndGeneratedInputs)
{
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (const auto& name : fixtureNames())
        inputs.emplace_back(name, readFile(fixtures / (name + ".bin")));
    for (size_t size : { 0, 1, 7, 8, 9, 100, 4095, 4096, 65536, 65537, (1 << 20) + 3 }) {
        inputs.emplace_back("random " + std::to_string(size), randomBytes(size, uint32_t(size)));
        inputs.emplace_back("text " + std::to_string(size), randomBytes(size, uint32_t(size), 4));
    }
    // Long runs, repeats at the largest LZVN distances and just beyond them.
    Bytes far = randomBytes(200000, 3);
    std::copy(far.begin(), far.begin() + 5000, far.begin() + 65535);
    std::copy(far.begin() + 70000, far.begin() + 75000, far.begin() + 70000 + 65536);
    inputs.emplace_back("far repeats", far);
    inputs.emplace_back("zeros", Bytes(300000, 0));

    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        const Bytes encoded = LZFSE::encode(input);
        EXPECT_EQ(LZFSE::decode(encoded, input.size()), input);
        // Never much longer than a stored copy: one header per MiB and the end mark.
        EXPECT_LE(encoded.size(), input.size() + 8 * (input.size() / (1 << 20) + 1) + 4);
    }
}

TEST(LZFSE, EncoderPicksTheBlockKindByInputAndShrinksLikeTheReference)
{
    auto magicOf = [](const Bytes& stream) { return std::string(stream.begin(), stream.begin() + 4); };
    const Bytes text = readFile(fixtures / "text-300KiB.bin");
    EXPECT_EQ(magicOf(LZFSE::encode(text)), "bvx2");
    EXPECT_EQ(magicOf(LZFSE::encode(Bytes(text.begin(), text.begin() + 3000))), "bvxn");
    EXPECT_EQ(magicOf(LZFSE::encode(Bytes(text.begin(), text.begin() + 7))), "bvx-");
    EXPECT_EQ(magicOf(LZFSE::encode(randomBytes(5000, 1))), "bvx-");
    EXPECT_EQ(LZFSE::encode({}), fromText("bvx$"));
    EXPECT_TRUE(LZFSE::decode(fromText("bvx$"), 0).empty());

    // No larger than the reference encoder's output on any vector.
    for (const auto& name : fixtureNames()) {
        SCOPED_TRACE(name);
        const size_t ours = LZFSE::encode(readFile(fixtures / (name + ".bin"))).size();
        const size_t reference = readFile(fixtures / (name + ".lzfse")).size();
        EXPECT_LE(ours, reference);
    }
}

// The L/M/D payload of every "bvx2" block in `stream`: other decoders read it backwards and refuse
// to step before its start, which is why the reference encoder opens it with eight zero bytes.
static std::vector<Bytes> lmdPayloads(const Bytes& stream)
{
    auto load = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint64_t(stream.at(at + size_t(i))) << (8 * i);
        return v;
    };
    std::vector<Bytes> payloads;
    for (size_t at = 0; at < stream.size();) {
        const uint32_t magic = uint32_t(load(at, 4));
        if (magic == LZFSEFormat::magicEnd)
            break;
        if (magic == LZFSEFormat::magicStored) {
            at += 8 + load(at + 4, 4);
        } else if (magic == LZFSEFormat::magicLZVN) {
            at += 12 + load(at + 8, 4);
        } else if (magic == LZFSEFormat::magicPacked) {
            const uint64_t v0 = load(at + 8, 8), v1 = load(at + 16, 8), v2 = load(at + 24, 8);
            const size_t literalPayload = (v0 >> 20) & 0xFFFFF, lmdPayload = (v1 >> 40) & 0xFFFFF;
            const size_t lmdStart = at + (v2 & 0xFFFFFFFF) + literalPayload;
            payloads.emplace_back(stream.begin() + ptrdiff_t(lmdStart),
                stream.begin() + ptrdiff_t(std::min(stream.size(), lmdStart + lmdPayload)));
            at = lmdStart + lmdPayload;
        } else {
            ADD_FAILURE() << "unexpected block magic at " << at;
            break;
        }
    }
    return payloads;
}

TEST(LZFSE, EveryLMDPayloadOpensWithEightZeroBytesAsTheReferenceWritesThem)
{
    Bytes repeated;
    for (int i = 0; i < 512; ++i)
        repeated.insert(repeated.end(), { 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h' });
    std::vector<std::pair<std::string, Bytes>> inputs { { "4096 x 0xFF", Bytes(4096, 0xFF) },
        { "abcdefgh x 512", repeated }, { "zeros", Bytes(3 << 20, 0) } };
    for (const auto& name : fixtureNames())
        inputs.emplace_back(name, readFile(fixtures / (name + ".bin")));
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        const Bytes encoded = LZFSE::encode(input);
        for (const Bytes& payload : lmdPayloads(encoded)) {
            ASSERT_GE(payload.size(), 8u);
            EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 8), Bytes(8, 0));
        }
        EXPECT_EQ(LZFSE::decode(encoded, input.size()), input);
    }
    // The reference encoder's own blocks, for the record.
    for (const auto& name : fixtureNames())
        for (const Bytes& payload : lmdPayloads(readFile(fixtures / (name + ".lzfse"))))
            EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 8), Bytes(8, 0)) << name;
}

TEST(LZFSE, DecodesEveryLZVNOpcode)
{
    // Each op with what it adds to the output; the literals ride after the op.
    const Bytes ops {
        0xE3, 'a', 'b', 'c', // small literal run of 3
        0x0E, 0x16, // nops
        0x40 | (0 << 3) | 0, 0x03, 'd', // small distance: 1 literal, match 3 at distance 3
        0xF2, // small match: 2 more at the same distance
        0xE0, 0x00, // large literal run of 16
        'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 0xA0 | (1 << 3) | 0,
        (16 << 2) | 1, 0x00, 'u', // medium: 1 literal, match 4 at distance 16
        0xF0, 0x00, // large match: 16 more at distance 16
        0x40 | (1 << 3) | 6, 'v', // previous distance: 1 literal, match 4
        0x00 | (0 << 3) | 7, 0x02, 0x00, // large distance: match 3 at distance 2
    };
    std::string expected = "abc";
    expected += "d";
    for (int i = 0; i < 5; ++i)
        expected += expected[expected.size() - 3];
    expected += "efghijklmnopqrst";
    expected += "u";
    for (int i = 0; i < 20; ++i)
        expected += expected[expected.size() - 16];
    expected += "v";
    for (int i = 0; i < 4; ++i)
        expected += expected[expected.size() - 16];
    for (int i = 0; i < 3; ++i)
        expected += expected[expected.size() - 2];
    EXPECT_EQ(LZFSE::decode(lzvnStream(ops, uint32_t(expected.size())), 1000), fromText(expected));
}

TEST(LZFSE, RefusesMalformedBlocks)
{
    auto stored = [](uint32_t declared, size_t present) {
        Bytes out;
        append32(out, LZFSEFormat::magicStored);
        append32(out, declared);
        out.resize(out.size() + present, 'x');
        append32(out, LZFSEFormat::magicEnd);
        return out;
    };
    // Its header claims a length of 0, which once made sizing the output loop forever.
    Bytes packedOfZeroSizes;
    append32(packedOfZeroSizes, LZFSEFormat::magicPacked);
    packedOfZeroSizes.resize(32, 0);
    append32(packedOfZeroSizes, LZFSEFormat::magicEnd);
    struct Case {
        const char* name;
        Bytes stream;
        LZFSEErrorKind kind;
    };
    const Case cases[] = {
        { "unknown magic", fromText("bvx9\0\0\0\0"sv), LZFSEErrorKind::damaged },
        { "no end block", fromText("bvx-\x01\0\0\0x"sv), LZFSEErrorKind::damaged },
        { "stored length past the input", stored(0xFFFFFFF0, 4), LZFSEErrorKind::damaged },
        { "stored length past the cap", stored(100, 100), LZFSEErrorKind::outputTooLarge },
        { "match before the start", lzvnStream({ 0x00 | (0 << 3) | 0, 0x01 }, 3), LZFSEErrorKind::damaged },
        { "previous distance never set", lzvnStream({ 0xE1, 'a', 0xF3 }, 4), LZFSEErrorKind::damaged },
        { "undefined opcode", lzvnStream({ 0x1E }, 0), LZFSEErrorKind::damaged },
        { "ops past the declared length", lzvnStream({ 0xE3, 'a', 'b', 'c' }, 2), LZFSEErrorKind::damaged },
        { "ops short of the declared length", lzvnStream({ 0xE1, 'a' }, 2), LZFSEErrorKind::damaged },
        { "LZVN length past the cap", lzvnStream({ 0xE1, 'a' }, 0x7FFFFFFF), LZFSEErrorKind::outputTooLarge },
        { "packed header shorter than its fields", fromText("bvx2\x10\0\0\0"sv), LZFSEErrorKind::damaged },
        { "packed header of zero sizes", packedOfZeroSizes, LZFSEErrorKind::damaged },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeFailure(c.stream, 64), c.kind);
    }
}

TEST(LZFSE, AsksBeforeEachBlockWhetherToGoOn)
{
    // Three stored blocks and the end: four asks when decoding goes on, none after a no.
    Bytes stream;
    for (char c : "abc"sv) {
        append32(stream, LZFSEFormat::magicStored);
        append32(stream, 1);
        stream.push_back(uint8_t(c));
    }
    append32(stream, LZFSEFormat::magicEnd);
    int asked = 0;
    EXPECT_EQ(LZFSE::decode(stream, 3, [&] { return ++asked > 0; }), fromText("abc"));
    EXPECT_EQ(asked, 4);
    asked = 0;
    EXPECT_EQ(decodeFailure(stream, 3, [&] { return ++asked < 2; }), LZFSEErrorKind::cancelled);
    EXPECT_EQ(asked, 2);
}

TEST(LZFSE, DecodesPlainHeaderBlocks)
{
    // One literal symbol and one symbol per L/M/D table, each owning every state: no bits are read,
    // so the block is four literals "A" followed by a match of 4 at distance 1.
    Bytes block(LZFSEFormat::plainHeaderSize, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            block[at + i] = uint8_t(v >> (8 * i));
    };
    auto put16 = [&](size_t at, uint16_t v) {
        block[at] = uint8_t(v);
        block[at + 1] = uint8_t(v >> 8);
    };
    put32(0, LZFSEFormat::magicPlain);
    put32(4, 8); // raw bytes
    put32(8, 14); // payload bytes
    put32(12, 4); // literals
    put32(16, 1); // matches
    put32(20, 7); // literal payload
    put32(24, 7); // L/M/D payload
    put16(50 + 2 * 4, 64); // L = 4
    put16(90 + 2 * 4, 64); // M = 4
    put16(130 + 2 * 1, 256); // D = 1
    put16(258 + 2 * 'A', 1024);
    block.resize(block.size() + 14, 0);
    append32(block, LZFSEFormat::magicEnd);
    EXPECT_EQ(LZFSE::decode(block, 8), fromText("AAAAAAAA"));

    // The same block with an impossible frequency total is refused.
    put16(258 + 2 * 'B', 1);
    EXPECT_EQ(decodeFailure(block), LZFSEErrorKind::damaged);
}
