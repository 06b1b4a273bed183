// Our DEFLATE decoder against zlib's inflate on the same 64 MiB of mixed data, in one run.
#include "QuillmoorKit/DiskImages/Inflate.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>
#include <zlib.h>

namespace {

// Text-like runs, random bytes, zero stretches and repeated records, in 64 KiB pieces.
std::vector<uint8_t> mixedData(size_t size)
{
    std::mt19937_64 random(42);
    std::vector<uint8_t> data(size);
    const char* words[]
        = { "kernel ", "disk ", "the ", "sector ", "Quillmoor ", "cluster ", "\n", "grain ", "0x1f3a ", "usr/lib/" };
    for (size_t piece = 0; piece < size; piece += 65536) {
        size_t end = std::min(size, piece + 65536);
        switch ((piece / 65536) % 4) {
        case 0:
            for (size_t i = piece; i < end;)
                for (const char* w = words[random() % 10]; *w && i < end; ++w)
                    data[i++] = uint8_t(*w);
            break;
        case 1:
            for (size_t i = piece; i < end; ++i)
                data[i] = uint8_t(random());
            break;
        case 2:
            for (size_t i = piece; i < end; ++i)
                data[i] = (i / 512) % 3 ? 0 : uint8_t(i * 7);
            break;
        default:
            for (size_t i = piece; i < end; ++i)
                data[i] = uint8_t("record:0042;flags=rw;"[i % 21] + ((i / 4096) % 3));
        }
    }
    return data;
}

std::vector<uint8_t> rawDeflate(const std::vector<uint8_t>& data)
{
    z_stream stream {};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&stream, uLong(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

template <typename F> double bestSeconds(int rounds, F&& body)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}

int main()
{
    const size_t size = 64 << 20;
    auto data = mixedData(size);
    auto packed = rawDeflate(data);
    std::printf("input: %zu bytes of mixed data, %zu bytes raw DEFLATE (zlib level 6)\n", size, packed.size());

    std::vector<uint8_t> ours;
    double oursSeconds = bestSeconds(5, [&] { ours = qm::Inflate::decode(packed, int64_t(size)); });
    // Each side makes a fresh output buffer per round, as a decoder returning its output must.
    std::vector<uint8_t> theirs;
    double zlibSeconds = bestSeconds(5, [&] {
        theirs = std::vector<uint8_t>(size);
        z_stream stream {};
        inflateInit2(&stream, -15);
        stream.next_in = packed.data();
        stream.avail_in = uInt(packed.size());
        stream.next_out = theirs.data();
        stream.avail_out = uInt(theirs.size());
        inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
    });
    // zlib again into one buffer reused across rounds (already in memory): its pure decoding speed.
    double zlibReusedSeconds = bestSeconds(5, [&] {
        z_stream stream {};
        inflateInit2(&stream, -15);
        stream.next_in = packed.data();
        stream.avail_in = uInt(packed.size());
        stream.next_out = theirs.data();
        stream.avail_out = uInt(theirs.size());
        inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
    });
    if (ours != data || theirs != data) {
        std::printf("MISMATCH\n");
        return 1;
    }
    double mb = double(size) / 1e6;
    std::printf("ours: %.1f MB/s\nzlib: %.1f MB/s\nratio ours/zlib: %.2f\n", mb / oursSeconds, mb / zlibSeconds,
        zlibSeconds / oursSeconds);
    std::printf("zlib into a reused buffer: %.1f MB/s (ratio ours/that: %.2f)\n", mb / zlibReusedSeconds,
        zlibReusedSeconds / oursSeconds);
    return 0;
}
