// Our DEFLATE decoder on arbitrary input: never a crash, never more than the limit, and the same
// bytes as zlib whenever zlib decodes the stream within the limit, with that limit and with none;
// and the host's decoder in front of it, giving our bytes wherever ours decodes.
#include "QuillmoorKit/DiskImages/Inflate.h"

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <zlib.h>

namespace {

// zlib's raw inflate with an output limit; nullopt when it fails or needs more room.
bool zlibInflate(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out)
{
    z_stream stream {};
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    out.assign(limit + 1, 0);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    int status = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return status == Z_STREAM_END && out.size() <= limit;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t limit = 64 << 10;
    std::span<const uint8_t> input(data, size);
    std::vector<uint8_t> ours;
    bool decoded = false;
    try {
        ours = qm::Inflate::decode(input, int64_t(limit));
        decoded = true;
    } catch (const qm::InflateError&) {
    }
    if (decoded && ours.size() > limit)
        std::abort();
    std::vector<uint8_t> reference;
    const bool zlibDecoded = zlibInflate(data, size, limit, reference);
    if (zlibDecoded && (!decoded || ours != reference))
        std::abort();
    // With no size given the output grows as it arrives: the same bytes again.
    try {
        if (qm::Inflate::decode(input, std::nullopt) != reference && zlibDecoded)
            std::abort();
    } catch (const qm::InflateError&) {
        if (zlibDecoded)
            std::abort();
    }
    // The host's decoder first, with less room: never more than the room, and where ours decodes the
    // stream, its bytes (the first 4096 of a longer one; a decoder stricter than ours may refuse that
    // one, and ours then refuses it for the room).
    constexpr size_t room = 4096;
    try {
        auto cut = qm::Inflate::decompress(input, int64_t(room));
        if (cut.size() > room)
            std::abort();
        if (decoded && !std::equal(cut.begin(), cut.end(), ours.begin(), ours.begin() + std::min(ours.size(), room)))
            std::abort();
    } catch (const qm::InflateError& error) {
        if (decoded && (ours.size() <= room || error.kind() != qm::InflateErrorKind::outputTooLarge))
            std::abort();
    }
    return 0;
}
