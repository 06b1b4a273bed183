#include "Platform/Deflate/RawInflater.h"

#include <climits>
#include <zlib.h>

namespace qm {

const RawInflater& RawInflater::system()
{
    static const ZlibRawInflater inflater;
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

}
