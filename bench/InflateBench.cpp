// Our DEFLATE decoding against zlib's inflate and libdeflate on the same data, twice: a synthetic mix
// and real system files (a tar of /usr/lib/x86_64-linux-gnu, /usr/share/doc and /usr/share/perl made
// at run time, its first 256 MiB). Each as one 256 MiB stream and as 64 KiB pieces, as qcow2 clusters
// are, each with its decoded size known; the real data once more as the compressed clusters of a
// qcow2 that `qemu-img convert -c` makes of it; and the stream with its size unknown, so the output
// grows as it arrives (ours reserves four times the input, as it does for a block with no size;
// zlib's output grown by doubling; libdeflate retried with twice the room until it fits, as its
// callers must). With the size known, ours is measured twice: as the product decodes (the host's
// decoder into a buffer of that size, ours where that answer isn't exactly the size) and our own
// decoder alone (which then reserves the size whole). Every side makes a fresh output vector per
// stream or piece, as a decoder returning its output must: the peers' is made whole before they run
// (resizeLargeBuffer: zero-filled, huge pages where the kernel allows them, for the stream), as the
// product's is; our decoder's is reserved the same way and zero-filled a step ahead of where it
// writes. The outputs are checked equal to the input after the timed rounds.
//   InflateBench [rounds] [work folder]
#include "Platform/Core/LargeBuffer.h"
#include "QuillmoorKit/DiskImages/Inflate.h"
#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <libdeflate.h>
#include <random>
#include <vector>
#include <zlib.h>

using namespace qm::bench;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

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

Bytes readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    require(bool(file), path.c_str());
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// The first `size` bytes of a tar of system files: binaries, libraries, text and compressed docs.
Bytes systemFiles(const fs::path& folder, size_t size)
{
    const fs::path tarFile = folder / "system.tar";
    run({ "sh", "-c",
        "tar -C / --sort=name -cf - usr/lib/x86_64-linux-gnu usr/share/doc usr/share/perl 2>/dev/null | head -c "
            + std::to_string(size) + " >'" + tarFile.string() + "'" });
    Bytes data = readFile(tarFile);
    require(data.size() == size, "a tar of the system files as large as asked");
    return data;
}

uint64_t bigEndian(const uint8_t* p, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

// What a data set is decoded from: the whole as one stream (when there is one) and pieces that
// each decode to the pieceSize bytes at their offset.
struct DataSet {
    const char* name;
    const Bytes* data;
    Bytes packed;
    std::vector<Bytes> pieces;
    std::vector<size_t> offsets;
};

// The compressed clusters of a qcow2 that qemu-img makes of `raw` (64 KiB clusters, zlib), with
// the offsets of their data in `raw`; clusters qemu-img leaves uncompressed or unallocated are left out.
void qcow2Clusters(const fs::path& folder, const fs::path& raw, DataSet& set)
{
    const fs::path image = folder / "system.qcow2";
    run({ "qemu-img", "convert", "-c", "-f", "raw", "-O", "qcow2", "-o", "cluster_size=65536,compression_type=zlib",
        raw.string(), image.string() });
    const Bytes file = readFile(image);
    require(file.size() >= 48 && std::memcmp(file.data(), "QFI\xfb", 4) == 0, "a qcow2 header");
    const unsigned clusterBits = unsigned(bigEndian(&file[20], 4));
    require(clusterBits == 16, "64 KiB clusters");
    const uint64_t l1Size = bigEndian(&file[36], 4), l1Offset = bigEndian(&file[40], 8);
    const uint64_t l2Entries = (uint64_t(1) << clusterBits) / 8;
    const unsigned offsetBits = 62 - (clusterBits - 8);
    for (uint64_t i = 0; i < l1Size; ++i) {
        require(l1Offset + i * 8 + 8 <= file.size(), "an L1 table inside the file");
        const uint64_t l2Offset = bigEndian(&file[l1Offset + i * 8], 8) & 0x00FFFFFFFFFFFE00ull;
        if (l2Offset == 0)
            continue;
        require(l2Offset + l2Entries * 8 <= file.size(), "an L2 table inside the file");
        for (uint64_t k = 0; k < l2Entries; ++k) {
            const uint64_t entry = bigEndian(&file[l2Offset + k * 8], 8);
            if (!(entry & (uint64_t(1) << 62)))
                continue;
            const uint64_t offset = entry & ((uint64_t(1) << offsetBits) - 1);
            const uint64_t sectors = ((entry >> offsetBits) & ((uint64_t(1) << (clusterBits - 8)) - 1)) + 1;
            const uint64_t length
                = std::min(sectors * 512 - (offset & 511), file.size() - std::min(offset, uint64_t(file.size())));
            set.pieces.emplace_back(file.begin() + ptrdiff_t(offset), file.begin() + ptrdiff_t(offset + length));
            set.offsets.push_back(size_t((i * l2Entries + k) << clusterBits));
        }
    }
    require(!set.pieces.empty(), "compressed clusters");
}

void inPieces(const Bytes& data, DataSet& set)
{
    for (size_t at = 0; at < data.size(); at += pieceSize) {
        set.pieces.push_back(rawDeflate(data.data() + at, pieceSize));
        set.offsets.push_back(at);
    }
}

// Every mode of `set`, ours against zlib and libdeflate.
void compare(const DataSet& set, int rounds)
{
    const Bytes& data = *set.data;
    const size_t size = data.size();
    const double pieceBytes = double(set.pieces.size() * pieceSize);
    std::printf("%s: %zu MiB", set.name, size >> 20);
    if (!set.packed.empty())
        std::printf(", %zu bytes raw DEFLATE (zlib level 6)", set.packed.size());
    size_t piecesPacked = 0;
    for (const Bytes& piece : set.pieces)
        piecesPacked += piece.size();
    std::printf(", %zu pieces of 64 KiB in %zu bytes\n", set.pieces.size(), piecesPacked);

    Bytes ours, theirs;
    std::vector<Bytes> oursPieces(set.pieces.size()), theirPieces(set.pieces.size());
    // With the size known, what the product calls (the host's decoder first, ours where it can't
    // answer exactly) and our decoder alone.
    struct Ours {
        const char* what;
        std::function<Bytes(const Bytes&, int64_t)> known;
    };
    const Ours sides[] = {
        { "", [](const Bytes& packed, int64_t n) { return qm::Inflate::decompress(packed, n); } },
        { ", our decoder", [](const Bytes& packed, int64_t n) { return qm::Inflate::decode(packed, n); } },
    };
    auto oursGrowing = [&] { ours = qm::Inflate::decode(set.packed, std::nullopt); };
    auto checkPieces = [&](const char* what) {
        for (size_t i = 0; i < set.pieces.size(); ++i)
            require(oursPieces[i].size() == pieceSize
                    && std::equal(oursPieces[i].begin(), oursPieces[i].end(), data.begin() + ptrdiff_t(set.offsets[i]))
                    && oursPieces[i] == theirPieces[i],
                what);
    };
    auto line = [&](const std::string& mode, const char* peer, const PairResult& result, double bytes) {
        const std::string what = std::string(set.name) + ", " + mode;
        report(what.c_str(), peer, result, bytes, rounds);
    };
    struct Peer {
        const char* name;
        std::function<Bytes(const Bytes&, size_t)> known;
        std::function<Bytes(const Bytes&)> growing;
    };
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    const Peer peers[] = {
        { "zlib", zlibInflate, zlibInflateGrowing },
        { "libdeflate", [&](const Bytes& packed, size_t n) { return libdeflateInflate(decompressor, packed, n); },
            [&](const Bytes& packed) { return libdeflateInflateGrowing(decompressor, packed); } },
    };
    for (const Peer& peer : peers) {
        for (const Ours& side : sides) {
            if (!set.packed.empty()) {
                line(std::string("256 MiB stream") + side.what, peer.name,
                    comparePair(
                        rounds, [&] { ours = side.known(set.packed, int64_t(size)); },
                        [&] { theirs = peer.known(set.packed, size); }),
                    double(size));
                require(ours == data && theirs == data, "the stream decodes to the input");
            }
            line(std::string("64 KiB pieces") + side.what, peer.name,
                comparePair(
                    rounds,
                    [&] {
                        for (size_t i = 0; i < set.pieces.size(); ++i)
                            oursPieces[i] = side.known(set.pieces[i], int64_t(pieceSize));
                    },
                    [&] {
                        for (size_t i = 0; i < set.pieces.size(); ++i)
                            theirPieces[i] = peer.known(set.pieces[i], pieceSize);
                    }),
                pieceBytes);
            checkPieces("the pieces decode to the input");
        }
        if (!set.packed.empty()) {
            line("size unknown, our decoder", peer.name,
                comparePair(rounds, oursGrowing, [&] { theirs = peer.growing(set.packed); }), double(size));
            require(ours == data && theirs == data, "the stream decodes to the input with no size given");
        }
    }
    libdeflate_free_decompressor(decompressor);
}

}

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "quillmoor-inflate-bench";
    fs::create_directories(folder);
    const size_t size = size_t(256) << 20;
    {
        const Bytes data = mixedData(size);
        DataSet set { "synthetic", &data, rawDeflate(data.data(), size), {}, {} };
        inPieces(data, set);
        compare(set, rounds);
    }
    {
        const Bytes data = systemFiles(folder, size);
        DataSet set { "real", &data, rawDeflate(data.data(), size), {}, {} };
        inPieces(data, set);
        compare(set, rounds);
        DataSet clusters { "real qcow2 clusters", &data, {}, {}, {} };
        qcow2Clusters(folder, folder / "system.tar", clusters);
        compare(clusters, rounds);
    }
    fs::remove_all(folder);
    return 0;
}
