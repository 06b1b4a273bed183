#include "Platform/Deflate/RawInflater.h"

#include <gtest/gtest.h>
#include <random>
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

    TEST(RawInflater, DecodesExactlyTheExpectedBytes)
    {
        auto data = sample();
        auto packed = rawDeflate(data);
        std::vector<uint8_t> out(data.size());
        EXPECT_EQ(RawInflater::system().decode(packed, out), data.size());
        EXPECT_EQ(out, data);
    }

    TEST(RawInflater, LongerStreamYieldsItsFirstBytes)
    {
        auto data = sample();
        auto packed = rawDeflate(data);
        std::vector<uint8_t> out(1000);
        EXPECT_EQ(RawInflater::system().decode(packed, out), 1000u);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    }

    TEST(RawInflater, ShortOrDamagedStreamsAnswerFewerBytes)
    {
        auto data = sample();
        auto packed = rawDeflate(data);
        std::vector<uint8_t> out(data.size());
        std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
        EXPECT_LT(RawInflater::system().decode(cut, out), data.size());
        const std::vector<uint8_t> blockType3 { 0x07 };
        EXPECT_EQ(RawInflater::system().decode(blockType3, out), 0u);
        EXPECT_EQ(RawInflater::system().decode({}, out), 0u);
    }

}
}
