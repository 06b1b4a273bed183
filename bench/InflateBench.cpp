// Our DEFLATE decoder against zlib's inflate and libdeflate on the same mixed data: one 256 MiB
// stream and the same data as 64 KiB pieces, as qcow2 clusters are, each with its decoded size
// known (the decoder then reserves it whole); and the stream once more with its size unknown, so the
// output grows as it arrives (ours reserves four times the input, as it does for a block with no
// size; zlib's output grown by doubling; libdeflate retried with twice the room until it fits, as its
// callers must). Every side makes a fresh output vector per stream or piece, as a decoder returning
// its output must: the peers' is made whole before they run (resizeLargeBuffer: zero-filled, huge
// pages where the kernel allows them, for the stream), ours is reserved the same way and zero-filled
// a step ahead of where it writes. The outputs are checked equal to the input after the timed rounds.
//   InflateBench [rounds]
#include "Platform/Core/LargeBuffer.h"
#include "QuillmoorKit/DiskImages/Inflate.h"
#include "bench/BenchSupport.h"

#include <cstdio>
#include <random>
#include <vector>
#include <zlib.h>
#ifdef QUILLMOOR_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

using namespace qm::bench;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t pieceSize = 65536;

// Text-like runs, random bytes, zero stretches and repeated records, in 64 KiB pieces.
Bytes mixedData(size_t size)
{
    std::mt19937_64 random(42);
    Bytes data(size);
    const char* words[]
        = { "kernel ", "disk ", "the ", "sector ", "Quillmoor ", "cluster ", "\n", "grain ", "0x1f3a ", "usr/lib/" };
    for (size_t piece = 0; piece < size; piece += pieceSize) {
        size_t end = std::min(size, piece + pieceSize);
        switch ((piece / pieceSize) % 4) {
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

Bytes rawDeflate(const uint8_t* data, size_t size)
{
    z_stream stream {};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&stream, uLong(size)));
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The peers' output buffer, made as our decoder makes its own.
Bytes outputBuffer(size_t size)
{
    Bytes out;
    qm::resizeLargeBuffer(out, size);
    return out;
}

Bytes zlibInflate(const Bytes& packed, size_t size)
{
    Bytes out = outputBuffer(size);
    z_stream stream {};
    inflateInit2(&stream, -15);
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = uInt(packed.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    require(inflate(&stream, Z_FINISH) == Z_STREAM_END, "zlib inflate");
    inflateEnd(&stream);
    return out;
}

// zlib with no size given: the output doubles whenever it fills.
Bytes zlibInflateGrowing(const Bytes& packed)
{
    Bytes out = outputBuffer(65536);
    z_stream stream {};
    inflateInit2(&stream, -15);
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = uInt(packed.size());
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (stream.total_out == out.size())
            qm::resizeLargeBuffer(out, out.size() * 2);
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = uInt(out.size() - stream.total_out);
        status = inflate(&stream, Z_NO_FLUSH);
        require(status == Z_OK || status == Z_STREAM_END, "zlib inflate");
    }
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

#ifdef QUILLMOOR_HAVE_LIBDEFLATE
// libdeflate with no size given: four times the input first, then twice the room until it fits.
Bytes libdeflateInflateGrowing(libdeflate_decompressor* decompressor, const Bytes& packed)
{
    Bytes out;
    for (size_t room = packed.size() * 4;; room *= 2) {
        out = outputBuffer(room);
        size_t written = 0;
        auto result = libdeflate_deflate_decompress(
            decompressor, packed.data(), packed.size(), out.data(), out.size(), &written);
        if (result == LIBDEFLATE_SUCCESS) {
            out.resize(written);
            return out;
        }
        require(result == LIBDEFLATE_INSUFFICIENT_SPACE, "libdeflate");
    }
}

Bytes libdeflateInflate(libdeflate_decompressor* decompressor, const Bytes& packed, size_t size)
{
    Bytes out = outputBuffer(size);
    size_t written = 0;
    require(libdeflate_deflate_decompress(decompressor, packed.data(), packed.size(), out.data(), out.size(), &written)
                == LIBDEFLATE_SUCCESS
            && written == size,
        "libdeflate");
    return out;
}
#endif

}

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const size_t size = size_t(256) << 20;
    const Bytes data = mixedData(size);
    const Bytes packed = rawDeflate(data.data(), size);
    std::vector<Bytes> pieces;
    for (size_t at = 0; at < size; at += pieceSize)
        pieces.push_back(rawDeflate(data.data() + at, pieceSize));
    std::printf("input: %zu MiB of mixed data, %zu bytes raw DEFLATE (zlib level 6), %zu pieces of 64 KiB\n",
        size >> 20, packed.size(), pieces.size());

    Bytes ours, theirs;
    std::vector<Bytes> oursPieces(pieces.size()), theirPieces(pieces.size());
    auto oursStream = [&] { ours = qm::Inflate::decode(packed, int64_t(size)); };
    auto oursInPieces = [&] {
        for (size_t i = 0; i < pieces.size(); ++i)
            oursPieces[i] = qm::Inflate::decode(pieces[i], int64_t(pieceSize));
    };
    auto checkEqual = [&](const char* what) {
        require(ours == data && theirs == data, what);
        for (size_t i = 0; i < pieces.size(); ++i)
            require(std::equal(oursPieces[i].begin(), oursPieces[i].end(), data.begin() + ptrdiff_t(i * pieceSize))
                    && oursPieces[i] == theirPieces[i],
                what);
    };

    report("256 MiB stream", "zlib", comparePair(rounds, oursStream, [&] { theirs = zlibInflate(packed, size); }),
        double(size), rounds);
    report("64 KiB pieces", "zlib",
        comparePair(rounds, oursInPieces,
            [&] {
                for (size_t i = 0; i < pieces.size(); ++i)
                    theirPieces[i] = zlibInflate(pieces[i], pieceSize);
            }),
        double(size), rounds);
    checkEqual("zlib and ours decode to the input");
    auto oursGrowing = [&] { ours = qm::Inflate::decode(packed, std::nullopt); };
    report("256 MiB stream, size unknown", "zlib",
        comparePair(rounds, oursGrowing, [&] { theirs = zlibInflateGrowing(packed); }), double(size), rounds);
    require(ours == data && theirs == data, "zlib and ours decode to the input with no size given");
#ifdef QUILLMOOR_HAVE_LIBDEFLATE
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    theirs.clear();
    report("256 MiB stream", "libdeflate",
        comparePair(rounds, oursStream, [&] { theirs = libdeflateInflate(decompressor, packed, size); }), double(size),
        rounds);
    report("64 KiB pieces", "libdeflate",
        comparePair(rounds, oursInPieces,
            [&] {
                for (size_t i = 0; i < pieces.size(); ++i)
                    theirPieces[i] = libdeflateInflate(decompressor, pieces[i], pieceSize);
            }),
        double(size), rounds);
    checkEqual("libdeflate and ours decode to the input");
    report("256 MiB stream, size unknown", "libdeflate",
        comparePair(rounds, oursGrowing, [&] { theirs = libdeflateInflateGrowing(decompressor, packed); }),
        double(size), rounds);
    require(ours == data && theirs == data, "libdeflate and ours decode to the input with no size given");
    libdeflate_free_decompressor(decompressor);
#else
    std::printf("libdeflate is missing (libdeflate-dev): no figure beside it\n");
#endif
    return 0;
}
