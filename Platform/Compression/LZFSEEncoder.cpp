#include "Platform/Compression/LZFSE.h"
#include "Platform/Compression/LZFSEFormat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace qm::LZFSE {

using namespace LZFSEFormat;

namespace {

    // Each chunk is coded on its own, so a reader never needs more than one chunk's history.
    constexpr size_t chunkSize = size_t(1) << 20;
    constexpr int hashBits = 14;
    constexpr size_t hashWays = 8; // positions kept per hash bucket
    // The reference encoder's choices: LZVN below 4096 bytes, stored below 8.
    constexpr size_t minInputForLZVN = 8;
    constexpr size_t minInputForFSE = 4096;

    void append32(std::vector<uint8_t>& out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    }

    class LZVNWriter {
    public:
        explicit LZVNWriter(std::vector<uint8_t>& out)
            : m_out(out)
        {
        }

        // Literals longer than an op can carry along are written as literal ops of their own.
        void literals(const uint8_t* p, size_t count)
        {
            while (count > 0) {
                const size_t chunk = std::min<size_t>(count, 271);
                if (chunk >= 16) {
                    m_out.push_back(0xE0);
                    m_out.push_back(uint8_t(chunk - 16));
                } else {
                    m_out.push_back(uint8_t(0xE0 | chunk));
                }
                m_out.insert(m_out.end(), p, p + chunk);
                p += chunk;
                count -= chunk;
            }
        }

        // A match of `length` (at least 3) at `distance`, after `literalCount` (at most 3) literals.
        void match(const uint8_t* literalBytes, size_t literalCount, size_t length, size_t distance)
        {
            // The longest first match each literal count leaves room for in the shared op layout.
            static constexpr size_t maxShortMatch[4] = { 10, 8, 6, 4 };
            const size_t l = literalCount;
            size_t first;
            if (distance == m_lastDistance && l == 0) {
                first = 0;
            } else if (distance == m_lastDistance) {
                first = std::min(length, maxShortMatch[l]);
                m_out.push_back(uint8_t((l << 6) | ((first - 3) << 3) | 6));
            } else if (distance < 0x4000 && (length > maxShortMatch[l] || distance >= 0x600)) {
                first = std::min<size_t>(length, 34);
                const uint32_t m = uint32_t(first - 3);
                const uint32_t word = uint32_t(distance << 2) | (m & 3);
                m_out.push_back(uint8_t(0xA0 | (l << 3) | (m >> 2)));
                m_out.push_back(uint8_t(word));
                m_out.push_back(uint8_t(word >> 8));
            } else if (distance < 0x600) {
                first = std::min(length, maxShortMatch[l]);
                m_out.push_back(uint8_t((l << 6) | ((first - 3) << 3) | (distance >> 8)));
                m_out.push_back(uint8_t(distance));
            } else {
                first = std::min(length, maxShortMatch[l]);
                m_out.push_back(uint8_t((l << 6) | ((first - 3) << 3) | 7));
                m_out.push_back(uint8_t(distance));
                m_out.push_back(uint8_t(distance >> 8));
            }
            if (first > 0 || l > 0)
                m_out.insert(m_out.end(), literalBytes, literalBytes + l);
            m_lastDistance = distance;
            for (size_t rest = length - first; rest > 0;) {
                const size_t chunk = std::min<size_t>(rest, 271);
                if (chunk >= 16) {
                    m_out.push_back(0xF0);
                    m_out.push_back(uint8_t(chunk - 16));
                } else {
                    m_out.push_back(uint8_t(0xF0 | chunk));
                }
                rest -= chunk;
            }
        }

        void end() { m_out.insert(m_out.end(), lzvnEnd.begin(), lzvnEnd.end()); }

    private:
        std::vector<uint8_t>& m_out;
        size_t m_lastDistance = 0;
    };

    // How far the bytes at `from` and at `ip` agree, given that their first four do.
    inline size_t matchLength(const uint8_t* src, size_t from, size_t ip, size_t n)
    {
        size_t length = 4;
        for (;;) {
            if (ip + length + 8 > n) {
                while (ip + length < n && src[from + length] == src[ip + length])
                    ++length;
                return length;
            }
            const uint64_t difference = load64(src + from + length) ^ load64(src + ip + length);
            if (difference != 0)
                return length + size_t(std::countr_zero(difference) >> 3);
            length += 8;
        }
    }

    // LZ77 over a hash of 4-byte sequences that keeps the last eight positions of each, newest
    // first, taking the longest of them, and a match one byte on instead when that one is longer
    // (as the reference encoder looks ahead). Calls match(literalStart, matchStart, length,
    // distance) for each match, then answers where the trailing literals start.
    template <typename Match>
    size_t parse(const uint8_t* src, size_t n, size_t maxDistance, std::span<uint32_t> table, Match&& match)
    {
        constexpr size_t ways = hashWays;
        std::fill(table.begin(), table.end(), 0);
        const int bits = std::countr_zero(table.size() / ways);
        auto bucketOf
            = [&](size_t at) { return table.data() + size_t((load32(src + at) * 2654435761u) >> (32 - bits)) * ways; };
        auto insert = [&](uint32_t* bucket, size_t at) {
            // Through a copy of fixed size, which stays inline, rather than an overlapping move.
            std::array<uint32_t, hashWays - 1> older;
            std::memcpy(older.data(), bucket, sizeof older);
            std::memcpy(bucket + 1, older.data(), sizeof older);
            bucket[0] = uint32_t(at + 1); // 0 marks an empty slot
        };
        // The longest match for `ip` among the bucket's positions, which then takes `ip` in.
        auto longest = [&](size_t ip, size_t& from) {
            uint32_t* bucket = bucketOf(ip);
            const uint32_t sequence = load32(src + ip);
            size_t best = 0;
            for (size_t way = 0; way < ways && bucket[way] != 0; ++way) {
                const size_t candidate = bucket[way] - 1;
                if (ip - candidate > maxDistance)
                    break; // the older ones are farther still
                if (load32(src + candidate) != sequence)
                    continue;
                const size_t length = matchLength(src, candidate, ip, n);
                if (length > best) {
                    best = length;
                    from = candidate;
                }
            }
            insert(bucket, ip);
            return best;
        };
        size_t anchor = 0;
        size_t ip = 0;
        const size_t limit = n - 4; // n >= minInputForLZVN
        while (ip <= limit) {
            size_t from = 0;
            size_t length = longest(ip, from);
            if (length == 0) {
                // Bytes without matches are stepped over ever faster, so noise costs little.
                ip += 1 + ((ip - anchor) >> 8);
                continue;
            }
            for (size_t next = 0; ip + 1 <= limit; ++ip, length = next) {
                size_t nextFrom = 0;
                next = longest(ip + 1, nextFrom);
                if (next <= length)
                    break;
                from = nextFrom;
            }
            while (ip > anchor && from > 0 && src[ip - 1] == src[from - 1])
                --ip, --from, ++length;
            match(anchor, ip, length, ip - from);
            // Later matches may start inside this one: take in its start, its end and every eighth
            // position between (a later search finds one of those and extends the match back). A
            // long run with a short period repeats itself, so its start and end serve alone.
            const size_t end = ip + length;
            for (size_t at = ip + 2; at < end && at <= limit; ++at) {
                if (at == ip + 16 && length > 512 && ip - from < 64)
                    at = end - 16;
                if (at < ip + 16 || at % 8 == 0 || at + 16 >= end)
                    insert(bucketOf(at), at);
            }
            ip = end;
            anchor = ip;
        }
        return anchor;
    }

    void encodeLZVN(const uint8_t* src, size_t n, std::vector<uint8_t>& out, std::span<uint32_t> table)
    {
        LZVNWriter writer(out);
        const size_t tail = parse(src, n, lzvnMaxDistance, table.first(size_t(1) << hashBits),
            [&](size_t anchor, size_t ip, size_t length, size_t distance) {
                size_t literalCount = ip - anchor;
                if (literalCount > 3) {
                    writer.literals(src + anchor, literalCount);
                    anchor = ip;
                    literalCount = 0;
                }
                writer.match(src + anchor, literalCount, length, distance);
            });
        writer.literals(src + tail, n - tail);
        writer.end();
    }

    // ---- FSE-coded LZ77 blocks ("bvx2") ----

    // The reference encoder's block limits, which its decoder's buffers are sized for.
    constexpr size_t maxMatchesPerBlock = 10000;
    constexpr size_t maxLiteralsPerBlock = 40000;
    constexpr uint32_t maxL = 315, maxM = 2359, maxD = 262139;
    // Large enough that positions a quarter of a chunk back are still there to be found.
    constexpr int fseHashBits = 18;

    // Appends bit fields at increasing positions; a reader of the finished stream takes the last
    // field first.
    class BitWriter {
    public:
        explicit BitWriter(std::vector<uint8_t>& out)
            : m_out(out)
        {
        }

        void put(uint64_t value, int count)
        {
            m_accum |= value << m_bits;
            m_bits += count;
            while (m_bits >= 8) {
                m_out.push_back(uint8_t(m_accum));
                m_accum >>= 8;
                m_bits -= 8;
            }
        }

        // Flushes the last partial byte; answers the reader's count of unused bits in it (-7...0).
        int finish()
        {
            if (m_bits == 0)
                return 0;
            const int unused = 8 - m_bits;
            m_out.push_back(uint8_t(m_accum));
            m_accum = 0;
            m_bits = 0;
            return -unused;
        }

    private:
        std::vector<uint8_t>& m_out;
        uint64_t m_accum = 0;
        int m_bits = 0;
    };

    // Scales counts to frequencies that sum to exactly `states`, every used symbol keeping one:
    // each rounded to the nearest, then the total mended one state at a time where that costs the
    // fewest coded bits.
    template <size_t N> std::array<uint16_t, N> normalize(const std::array<uint32_t, N>& counts, int states)
    {
        std::array<uint16_t, N> freq {};
        uint64_t total = 0;
        for (uint32_t c : counts)
            total += c;
        if (total == 0)
            return freq;
        int sum = 0;
        for (size_t i = 0; i < N; ++i) {
            if (counts[i] == 0)
                continue;
            const uint64_t scaled = (uint64_t(counts[i]) * uint64_t(states) * 2 + total) / (2 * total);
            freq[i] = uint16_t(std::clamp<uint64_t>(scaled, 1, uint64_t(states)));
            sum += freq[i];
        }
        // A symbol of count c at frequency f costs c * log2(states / f) bits.
        while (sum != states) {
            const int step = sum < states ? 1 : -1;
            size_t pick = N;
            double cheapest = 0;
            for (size_t i = 0; i < N; ++i) {
                if (counts[i] == 0 || (step < 0 && freq[i] <= 1))
                    continue;
                const double cost = double(counts[i]) * std::log2(double(freq[i]) / double(freq[i] + step));
                if (pick == N || cost < cheapest) {
                    pick = i;
                    cheapest = cost;
                }
            }
            freq[pick] = uint16_t(freq[pick] + step);
            sum += step;
        }
        return freq;
    }

    // The encoder side of a decoding table: for each symbol where its states start and how a
    // following state maps back to one of them.
    template <size_t N> class FSEEncoder {
    public:
        FSEEncoder(const std::array<uint16_t, N>& freq, int states)
            : m_freq(freq)
            , m_states(states)
        {
            m_stateBits = std::countr_zero(unsigned(states));
            int start = 0;
            for (size_t i = 0; i < N; ++i) {
                m_start[i] = start;
                start += freq[i];
            }
        }

        // Given the state after `symbol`, answers the state before it and the bits that lead from
        // one to the other.
        void encode(uint32_t& state, size_t symbol, uint32_t& bits, int& count) const
        {
            const int f = m_freq[symbol];
            const int k = m_stateBits - (std::bit_width(unsigned(f)) - 1);
            const int j0 = ((2 * m_states) >> k) - f;
            const uint32_t boundary = uint32_t((f << k) - m_states);
            int j;
            if (state < boundary) {
                count = k - 1;
                j = j0 + int(state >> (k - 1));
                bits = state & ((1u << count) - 1);
            } else {
                count = k;
                j = int((state + uint32_t(m_states)) >> k) - f;
                bits = (state + uint32_t(m_states)) & ((1u << k) - 1);
            }
            state = uint32_t(m_start[symbol] + j);
        }

    private:
        std::array<uint16_t, N> m_freq;
        std::array<int, N> m_start {};
        int m_states;
        int m_stateBits;
    };

    // The symbol of each value a base/extra-bits table can carry.
    template <size_t Values, size_t N>
    constexpr std::array<uint8_t, Values> makeSymbols(const std::array<uint32_t, N>& bases)
    {
        std::array<uint8_t, Values> symbols {};
        size_t symbol = 0;
        for (size_t value = 0; value < Values; ++value) {
            while (symbol + 1 < N && bases[symbol + 1] <= value)
                ++symbol;
            symbols[value] = uint8_t(symbol);
        }
        return symbols;
    }
    constexpr auto symbolsOfL = makeSymbols<maxL + 1>(baseL);
    constexpr auto symbolsOfM = makeSymbols<maxM + 1>(baseM);

    // Distances come in groups of four symbols with e extra bits each, whose bases are 2^(e+2) - 4.
    inline uint8_t symbolOfD(uint32_t d)
    {
        const int e = std::bit_width(d + 4) - 3;
        return uint8_t(4 * e + int((d + 4 - (uint32_t(1) << (e + 2))) >> e));
    }

    struct Triple {
        uint32_t l, m, d; // d 0: the previous distance
    };

    inline void encodeFrequency(BitWriter& out, uint16_t value)
    {
        if (value == 0)
            out.put(0, 2);
        else if (value == 1)
            out.put(2, 2);
        else if (value == 2)
            out.put(1, 3);
        else if (value == 3)
            out.put(5, 3);
        else if (value < 8)
            out.put(uint64_t((value - 4) << 3) | 3, 5);
        else if (value < 24)
            out.put(uint64_t((value - 8) << 4) | 7, 8);
        else
            out.put(uint64_t((value - 24) << 4) | 15, 14);
    }

    // Collects the triples and literals of one block and writes it.
    class FSEBlockWriter {
    public:
        explicit FSEBlockWriter(std::vector<uint8_t>& out)
            : m_out(out)
        {
        }

        // `l` literals from `p` followed by a match; long runs and matches take several triples.
        void add(const uint8_t* p, size_t l, size_t m, size_t distance)
        {
            for (; l > maxL; p += maxL, l -= maxL)
                push(p, maxL, 0, 0);
            if (m == 0) {
                if (l > 0)
                    push(p, l, 0, 0);
                return;
            }
            size_t first = std::min<size_t>(m, maxM);
            push(p, l, uint32_t(first), distance);
            for (m -= first; m > 0; m -= first) {
                first = std::min<size_t>(m, maxM);
                push(p, 0, uint32_t(first), distance);
            }
        }

        void finish() { flush(); }

    private:
        // Each block names its first distance outright, and a run of literals alone names the
        // distance 1 when there is none yet, as the reference encoder does.
        void push(const uint8_t* p, size_t l, uint32_t m, size_t distance)
        {
            // Room for the padding to four literals, too: readers keep one block's literals in a
            // buffer of this size.
            if (m_triples.size() == maxMatchesPerBlock || m_literals.size() + l + 3 > maxLiteralsPerBlock)
                flush();
            uint32_t d;
            if (m > 0) {
                d = m_hasDistance && distance == m_lastDistance ? 0 : uint32_t(distance);
                m_lastDistance = distance;
            } else {
                d = m_hasDistance ? 0 : 1;
                if (!m_hasDistance)
                    m_lastDistance = 1;
            }
            m_hasDistance = true;
            m_literals.insert(m_literals.end(), p, p + l);
            m_triples.push_back({ uint32_t(l), m, d });
            m_rawBytes += l + m;
        }

        void flush();

        std::vector<uint8_t>& m_out;
        std::vector<uint8_t> m_literals;
        std::vector<Triple> m_triples;
        uint64_t m_rawBytes = 0;
        size_t m_lastDistance = 0;
        bool m_hasDistance = false;
    };

    void FSEBlockWriter::flush()
    {
        if (m_triples.empty())
            return;
        // Literals are coded four at a time.
        while (m_literals.size() % 4)
            m_literals.push_back(0);

        std::array<uint32_t, symbolsLiteral> literalCounts {};
        for (uint8_t b : m_literals)
            ++literalCounts[b];
        std::array<uint32_t, symbolsL> lCounts {};
        std::array<uint32_t, symbolsM> mCounts {};
        std::array<uint32_t, symbolsD> dCounts {};
        std::vector<std::array<uint8_t, 3>> symbols(m_triples.size());
        for (size_t i = 0; i < m_triples.size(); ++i) {
            const Triple& t = m_triples[i];
            symbols[i] = { symbolsOfL[t.l], symbolsOfM[t.m], symbolOfD(t.d) };
            ++lCounts[symbols[i][0]];
            ++mCounts[symbols[i][1]];
            ++dCounts[symbols[i][2]];
        }
        const auto literalFreq = normalize(literalCounts, statesLiteral);
        const auto lFreq = normalize(lCounts, statesL);
        const auto mFreq = normalize(mCounts, statesM);
        const auto dFreq = normalize(dCounts, statesD);

        // The streams are written last symbol first, so that a reader meets them in order.
        std::vector<uint8_t> literalStream;
        std::array<uint32_t, 4> literalStates {};
        int literalBits;
        {
            BitWriter bits(literalStream);
            const FSEEncoder<symbolsLiteral> coder(literalFreq, statesLiteral);
            for (size_t i = m_literals.size(); i > 0;) {
                i -= 4;
                for (int k = 3; k >= 0; --k) {
                    uint32_t value;
                    int count;
                    coder.encode(literalStates[k], m_literals[i + size_t(k)], value, count);
                    bits.put(value, count);
                }
            }
            literalBits = bits.finish();
        }
        // Decoders read the L/M/D payload backwards in 8-byte words and may refuse to step before
        // its start; the reference encoder opens it with eight zero bytes for that.
        std::vector<uint8_t> lmdStream(8, 0);
        uint32_t lState = 0, mState = 0, dState = 0;
        int lmdBits;
        {
            BitWriter bits(lmdStream);
            const FSEEncoder<symbolsL> lCoder(lFreq, statesL);
            const FSEEncoder<symbolsM> mCoder(mFreq, statesM);
            const FSEEncoder<symbolsD> dCoder(dFreq, statesD);
            auto put = [&bits](const auto& coder, uint32_t& state, size_t symbol, uint32_t value, uint8_t extraBits,
                           uint32_t base) {
                uint32_t stateBits;
                int count;
                coder.encode(state, symbol, stateBits, count);
                bits.put((uint64_t(stateBits) << extraBits) | (value - base), count + extraBits);
            };
            for (size_t i = m_triples.size(); i > 0;) {
                --i;
                const Triple& t = m_triples[i];
                const auto& s = symbols[i];
                put(dCoder, dState, s[2], t.d, extraBitsD[s[2]], baseD[s[2]]);
                put(mCoder, mState, s[1], t.m, extraBitsM[s[1]], baseM[s[1]]);
                put(lCoder, lState, s[0], t.l, extraBitsL[s[0]], baseL[s[0]]);
            }
            lmdBits = bits.finish();
        }

        std::vector<uint8_t> table;
        {
            BitWriter bits(table);
            for (uint16_t f : lFreq)
                encodeFrequency(bits, f);
            for (uint16_t f : mFreq)
                encodeFrequency(bits, f);
            for (uint16_t f : dFreq)
                encodeFrequency(bits, f);
            for (uint16_t f : literalFreq)
                encodeFrequency(bits, f);
            bits.finish();
        }
        const uint64_t headerSize = 32 + table.size();
        const uint64_t v0 = uint64_t(m_literals.size()) | (uint64_t(literalStream.size()) << 20)
            | (uint64_t(m_triples.size()) << 40) | (uint64_t(literalBits + 7) << 60);
        const uint64_t v1 = uint64_t(literalStates[0]) | (uint64_t(literalStates[1]) << 10)
            | (uint64_t(literalStates[2]) << 20) | (uint64_t(literalStates[3]) << 30)
            | (uint64_t(lmdStream.size()) << 40) | (uint64_t(lmdBits + 7) << 60);
        const uint64_t v2 = headerSize | (uint64_t(lState) << 32) | (uint64_t(mState) << 42) | (uint64_t(dState) << 52);
        append32(m_out, magicPacked);
        append32(m_out, uint32_t(m_rawBytes));
        for (uint64_t v : { v0, v1, v2 }) {
            append32(m_out, uint32_t(v));
            append32(m_out, uint32_t(v >> 32));
        }
        m_out.insert(m_out.end(), table.begin(), table.end());
        m_out.insert(m_out.end(), literalStream.begin(), literalStream.end());
        m_out.insert(m_out.end(), lmdStream.begin(), lmdStream.end());

        m_literals.clear();
        m_triples.clear();
        m_rawBytes = 0;
        m_hasDistance = false;
    }

    // Positions within one chunk of at most 1 MiB: 32 bits each keep the list of a chunk's
    // matches half as large.
    struct Match {
        uint32_t anchor, start, length, distance;
    };

    // Answers false, writing nothing, when the bytes are all but incompressible: few matches and
    // literals that entropy coding can't shrink. Coding them would only be thrown away.
    bool encodeFSE(
        const uint8_t* src, size_t n, std::vector<uint8_t>& out, std::span<uint32_t> table, std::vector<Match>& matches)
    {
        matches.clear();
        size_t matched = 0;
        // A table in proportion to the input: clearing all of it for a small chunk would cost more
        // than coding it.
        const size_t entries = std::clamp<size_t>(std::bit_ceil(n) / 2, size_t(1) << 12, table.size());
        const size_t tail
            = parse(src, n, maxD, table.first(entries), [&](size_t anchor, size_t ip, size_t length, size_t distance) {
                  matches.push_back({ uint32_t(anchor), uint32_t(ip), uint32_t(length), uint32_t(distance) });
                  matched += length;
              });
        if (matched < n / 16) {
            std::array<uint32_t, 256> counts {};
            for (size_t i = 0; i < n; ++i)
                ++counts[src[i]];
            double bits = 0;
            for (uint32_t c : counts)
                if (c)
                    bits += double(c) * std::log2(double(n) / double(c));
            if (bits / 8 + double(matches.size()) * 2 > double(n) * 0.97)
                return false;
        }
        FSEBlockWriter writer(out);
        for (const Match& m : matches)
            writer.add(src + m.anchor, m.start - m.anchor, m.length, m.distance);
        writer.add(src + tail, n - tail, 0, 0);
        writer.finish();
        return true;
    }

}

void encode(std::span<const uint8_t> input, std::vector<uint8_t>& out)
{
    // Scratch space kept per thread: callers compress many chunks in a row.
    struct Scratch {
        std::unique_ptr<uint32_t[]> table = std::make_unique<uint32_t[]>(size_t(1) << fseHashBits);
        std::vector<uint8_t> blocks;
        std::vector<uint8_t> payload;
        std::vector<Match> matches;
    };
    thread_local Scratch scratch;
    const std::span<uint32_t> hashTable(scratch.table.get(), size_t(1) << fseHashBits);
    std::vector<uint8_t>& blocks = scratch.blocks;

    out.clear();
    out.reserve(input.size() + input.size() / 64 + 64);
    for (size_t at = 0; at < input.size(); at += chunkSize) {
        const size_t n = std::min(chunkSize, input.size() - at);
        const uint8_t* src = input.data() + at;
        blocks.clear();
        if (n >= minInputForFSE) {
            encodeFSE(src, n, blocks, hashTable, scratch.matches);
        } else if (n >= minInputForLZVN) {
            scratch.payload.clear();
            encodeLZVN(src, n, scratch.payload, hashTable);
            append32(blocks, magicLZVN);
            append32(blocks, uint32_t(n));
            append32(blocks, uint32_t(scratch.payload.size()));
            blocks.insert(blocks.end(), scratch.payload.begin(), scratch.payload.end());
        }
        if (!blocks.empty() && blocks.size() < n + 8) {
            out.insert(out.end(), blocks.begin(), blocks.end());
        } else {
            append32(out, magicStored);
            append32(out, uint32_t(n));
            out.insert(out.end(), src, src + n);
        }
    }
    append32(out, magicEnd);
}

std::vector<uint8_t> encode(std::span<const uint8_t> input)
{
    std::vector<uint8_t> out;
    encode(input, out);
    return out;
}

}
