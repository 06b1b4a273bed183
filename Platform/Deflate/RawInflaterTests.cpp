#include "Platform/Deflate/RawInflater.h"

#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>
#include <zlib.h>

namespace qm {
namespace {

    std::vector<uint8_t> rawDeflate(const std::vector<uint8_t>& data)
    {
        z_stream stream {};
        EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::vector<uint8_t> out(deflateBound(&stream, uLong(data.size())));
        stream.next_in = const_cast<Bytef*>(data.data());
        stream.avail_in = uInt(data.size());
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
        out.resize(stream.total_out);
        deflateEnd(&stream);
        return out;
    }

    std::vector<uint8_t> sample()
    {
        std::vector<uint8_t> data(100000);
        std::mt19937 random(7);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i % 251 < 200 ? 'a' + (i / 7) % 5 : random());
        return data;
    }

    const ZlibRawInflater zlibInflater;
    const LibdeflateRawInflater libdeflateInflater;
    const struct {
        const char* name;
        const RawInflater& inflater;
    } inflaters[]
        = { { "system", RawInflater::system() }, { "zlib", zlibInflater }, { "libdeflate", libdeflateInflater } };

    TEST(RawInflater, DecodesExactlyTheExpectedBytes)
    {
        auto data = sample();
        auto packed = rawDeflate(data);
        for (const auto& [name, inflater] : inflaters) {
            std::vector<uint8_t> out(data.size());
            EXPECT_EQ(inflater.decode(packed, out), data.size()) << name;
            EXPECT_EQ(out, data) << name;
        }
    }

    // Every room, also those that end inside a match, which libdeflate refuses to start.
    TEST(RawInflater, LongerStreamYieldsItsFirstBytes)
    {
        auto data = sample();
        auto packed = rawDeflate(data);
        for (const auto& [name, inflater] : inflaters) {
            for (size_t room = 1; room < 3000; room += 7) {
                std::vector<uint8_t> out(room);
                ASSERT_EQ(inflater.decode(packed, out), room) << name << " room " << room;
                ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << name << " room " << room;
            }
        }
    }

    TEST(RawInflater, ShortOrDamagedStreamsAnswerFewerBytes)
    {
        auto data = sample();
        auto packed = rawDeflate(data);
        std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
        const std::vector<uint8_t> blockType3 { 0x07 };
        for (const auto& [name, inflater] : inflaters) {
            std::vector<uint8_t> out(data.size());
            EXPECT_LT(inflater.decode(cut, out), data.size()) << name;
            EXPECT_EQ(inflater.decode(blockType3, out), 0u) << name;
            EXPECT_EQ(inflater.decode({}, out), 0u) << name;
            std::vector<uint8_t> larger(data.size() + 1);
            EXPECT_EQ(inflater.decode(packed, larger), data.size()) << name;
        }
    }

    // Each thread has a decompressor of its own: threads decoding at once each get their own bytes.
    TEST(RawInflater, ThreadsDecodeAtOnce)
    {
        std::vector<std::vector<uint8_t>> data, packed;
        for (int i = 0; i < 8; ++i) {
            data.push_back(sample());
            std::mt19937 random { unsigned(i) };
            for (auto& byte : data.back())
                byte = uint8_t(byte + (random() % 4 == 0 ? i : 0));
            packed.push_back(rawDeflate(data.back()));
        }
        std::vector<int> right(data.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < data.size(); ++i)
            threads.emplace_back([&, i] {
                for (int round = 0; round < 20; ++round) {
                    std::vector<uint8_t> out(data[i].size());
                    if (RawInflater::system().decode(packed[i], out) == out.size() && out == data[i])
                        ++right[i];
                }
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(right, std::vector<int>(data.size(), 20));
    }

}
}
