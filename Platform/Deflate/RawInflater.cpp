#include "Platform/Deflate/RawInflater.h"

#include <climits>
#include <libdeflate.h>
#include <memory>
#include <zlib.h>

namespace qm {

namespace {

    struct DecompressorDeleter {
        void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
    };

    // Making one allocates and sets up its tables, which costs about as much as decoding a small
    // block; one per thread serves every later call on it.
    libdeflate_decompressor* threadDecompressor()
    {
        thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor;
        if (!decompressor)
            decompressor.reset(libdeflate_alloc_decompressor());
        return decompressor.get();
    }

}

const RawInflater& RawInflater::system()
{
    static const LibdeflateRawInflater inflater;
    return inflater;
}

size_t ZlibRawInflater::decode(std::span<const uint8_t> input, std::span<uint8_t> output) const
{
    if (output.empty() || input.size() > UINT_MAX || output.size() > UINT_MAX)
        return 0;
    z_stream stream {};
    if (inflateInit2(&stream, -15) != Z_OK)
        return 0;
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = uInt(input.size());
    stream.next_out = output.data();
    stream.avail_out = uInt(output.size());
    int status = inflate(&stream, Z_FINISH);
    size_t written = output.size() - stream.avail_out;
    inflateEnd(&stream);
    // A full buffer counts even when the stream goes on: the caller asked for exactly this many.
    if (status == Z_STREAM_END || stream.avail_out == 0)
        return written;
    return 0;
}

size_t LibdeflateRawInflater::decode(std::span<const uint8_t> input, std::span<uint8_t> output) const
{
    if (output.empty() || input.empty())
        return 0;
    libdeflate_decompressor* decompressor = threadDecompressor();
    if (decompressor == nullptr)
        return ZlibRawInflater().decode(input, output);
    size_t written = 0;
    switch (libdeflate_deflate_decompress(
        decompressor, input.data(), input.size(), output.data(), output.size(), &written)) {
    case LIBDEFLATE_SUCCESS:
        return written;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        // It stops short of a match that would cross the end, so the room need not be full.
        return ZlibRawInflater().decode(input, output);
    default:
        return 0;
    }
}

}
