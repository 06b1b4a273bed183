/*
 * Turns a VMware disk into a stream of data blocks with their offsets in the guest's disk. The
 * constructor decides between a sparse file and a text descriptor, obtains a descriptor either
 * way, and refuses parents, extent types and file names it can't accept before any guest data is
 * read. writeData then walks the extents in descriptor order, keeps a running base offset, and
 * sends sparse extents through grain directory and tables and flat ones through in chunks. Ranges
 * without stored data are not handed to the writer, which must treat gaps as zeros. Extent names
 * are resolved again and files opened anew for each pass, since the image keeps just paths and the
 * descriptor.
 */
#include "QuillmoorKit/DiskImages/VMDKImage.h"

#include "Platform/Text/UnicodeText.h"
#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/DiskImages/DiskFileAccess.h"
#include "QuillmoorKit/DiskImages/Inflate.h"
#include "QuillmoorKit/DiskImages/VMDKError.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace qm {

namespace {

    // Bytes of a sector count, refused when they would not fit 64 bits.
    uint64_t sectorBytes(uint64_t sectors, const char* detail)
    {
        // 2^55 sectors times 512 is 2^64, which wraps to 0; one sector fewer gives 2^64 - 512 and
        // still fits.
        if (sectors >= VMDKDescriptor::sectorLimit)
            throw VMDKError::damaged(detail);
        return sectors * 512;
    }

    // Stands in when a sparse file has no usable descriptor of its own. A capacity of 4096 in
    // plain.vmdk becomes the line RW 4096 SPARSE "plain.vmdk", and going through the ordinary
    // parser keeps its size checks in force.
    std::string substituteDescriptor(const VMDKSparseHeader& header, const std::filesystem::path& file)
    {
        return "createType=\"monolithicSparse\"\nRW " + std::to_string(header.capacity) + " SPARSE \""
            + file.filename().string() + "\"";
    }

    // The two header bytes are checked here because the inflater is given the raw DEFLATE data
    // from the third byte on. 0x78 0x9C passes: the low nibble is 8, 0x789C is 30876 or 31 * 996,
    // and bit 5 of the second byte is clear.
    std::vector<uint8_t> inflateGrain(std::span<const uint8_t> data, uint64_t grainBytes)
    {
        // A zlib stream: CMF/FLG header (DEFLATE, checksum, no preset dictionary), then raw DEFLATE.
        if (data.size() < 2 || (data[0] & 0x0F) != 8 || ((unsigned(data[0]) << 8 | data[1]) % 31) != 0
            || (data[1] & 0x20))
            throw VMDKError::damaged("compressed grain");
        try {
            return Inflate::decompress(data.subspan(2), int64_t(grainBytes));
        } catch (const InflateError&) {
            // Callers handle a bad grain as a damaged disk, so the inflater's own error type must
            // not get out.
            throw VMDKError::damaged("compressed grain");
        }
    }

}

std::vector<uint8_t> readExactlyVMDK(const FileDescriptor& file, uint64_t offset, uint64_t count, uint64_t fileSize)
{
    // Subtracting after the first test avoids offset + count, which could wrap. With fileSize 1000
    // and offset 900, a count of 200 exceeds the 100 left and is refused before a buffer of that
    // size is needed.
    if (offset > fileSize || count > fileSize - offset)
        throw VMDKError::damaged("offset past end");
    auto bytes = readAvailable(file, offset, size_t(count));
    // The file may have shrunk since fileSize was measured, so the length is checked again.
    if (bytes.size() < count)
        throw VMDKError::damaged("short read");
    return bytes;
}

VMDKSparseHeader VMDKSparseHeader::parse(std::span<const uint8_t> data)
{
    auto bytes = data.first(std::min<size_t>(data.size(), 512));
    // The last field read is two bytes at 77, so 79 bytes keep all the fixed offsets below in
    // range.
    if (bytes.size() < 79 || littleEndianUInt32(bytes, 0) != magic)
        throw VMDKError::notVMDK();
    VMDKSparseHeader header;
    header.version = littleEndianUInt32(bytes, 4);
    if (header.version < 1 || header.version > 3)
        throw VMDKError::unsupported(
            "Its disk uses a VMware disk version (" + std::to_string(header.version) + ") Quillmoor can't read.");
    header.flags = littleEndianUInt32(bytes, 8);
    header.capacity = littleEndianUInt64(bytes, 12);
    header.grainSize = littleEndianUInt64(bytes, 20);
    header.descriptorOffset = littleEndianUInt64(bytes, 28);
    header.descriptorSize = littleEndianUInt64(bytes, 36);
    header.numGTEsPerGT = littleEndianUInt32(bytes, 44);
    header.gdOffset = littleEndianUInt64(bytes, 56);
    header.compressAlgorithm = littleEndianUInt16(bytes, 77);
    // A text-mode copy alters line breaks, so the LF, space, CR, LF at 73 to 76 reveal it. Without
    // flag bit 0 these bytes carry no promise and are skipped.
    if (header.hasValidNewlineDetection()
        && !(bytes[73] == 0x0A && bytes[74] == 0x20 && bytes[75] == 0x0D && bytes[76] == 0x0A))
        throw VMDKError::damaged("it was copied as text, which changed its bytes");
    // A power of two shares no bit with its predecessor: 128 & 127 is 0, but 96 & 95 is 64. The
    // upper bound makes a grain at most 32 MiB, so the grain arithmetic in writeSparse can't
    // overflow.
    if (header.grainSize < 1 || header.grainSize > 65536 || (header.grainSize & (header.grainSize - 1)))
        throw VMDKError::damaged("grain size");
    // writeSparse divides by this count, so zero must not get through.
    if (header.numGTEsPerGT < 1 || header.numGTEsPerGT > 65536)
        throw VMDKError::damaged("grain table size");
    if (header.compressAlgorithm >= 2)
        throw VMDKError::unsupported("Its disk uses a VMware compression Quillmoor can't read.");
    return header;
}

VMDKSparseExtent VMDKSparseExtent::open(const std::filesystem::path& path)
{
    auto file = openRegularFileForReading(path);
    auto header = VMDKSparseHeader::parse(readAvailable(file, 0, 512, path));
    // A real directory offset in the first header settles it; otherwise the header copy in the
    // second-to-last sector takes over.
    if (header.gdOffset != VMDKSparseHeader::gdAtEnd)
        return { path, header };
    uint64_t fileSize = measureFileSize(file, path);
    // This also keeps fileSize - 1024 below from wrapping.
    if (fileSize < 1536)
        throw VMDKError::damaged("missing footer");
    auto footer = VMDKSparseHeader::parse(readAvailable(file, fileSize - 1024, 512, path));
    // The footer is the last place to look, so it may not defer the directory again.
    if (footer.gdOffset == VMDKSparseHeader::gdAtEnd)
        throw VMDKError::damaged("missing grain directory");
    return { path, footer };
}

VMDKImage::VMDKImage(const std::filesystem::path& path)
    : m_directory(path.parent_path())
    , m_primary(path)
{
    FileDescriptor file;
    try {
        file = openForReading(path);
    } catch (const FileError&) {
        // Any failure to open the disk itself is reported as a missing part, by file name without
        // its folder.
        throw VMDKError::missingExtent(path.filename().string());
    }
    auto first = readAvailable(file, 0, 512, path);
    // Tested before anything else, because without the "KDMV" magic this format would end up in
    // the text branch and be called no VMware disk.
    if (first.size() >= 4 && std::memcmp(first.data(), "COWD", 4) == 0)
        throw VMDKError::unsupported("Its disk is an ESX sparse disk, which Quillmoor can't read.");
    std::optional<VMDKSparseHeader> header;
    // A refusal by the header parser just selects the text branch below.
    try {
        header = VMDKSparseHeader::parse(first);
    } catch (const VMDKError&) {
    }
    if (header) {
        std::optional<VMDKDescriptor> embedded;
        // The size cap limits the read to under 1 MiB, and the offset test keeps the
        // multiplication by 512 within 64 bits.
        if (header->descriptorOffset != 0 && header->descriptorSize >= 1 && header->descriptorSize <= 2047
            && header->descriptorOffset < VMDKDescriptor::sectorLimit) {
            auto bytes
                = readAvailable(file, header->descriptorOffset * 512, size_t(header->descriptorSize * 512), path);
            // The descriptor area is larger than its text, so the text ends at the first NUL.
            auto nul = std::find(bytes.begin(), bytes.end(), uint8_t(0));
            auto text = UnicodeText::repairedUTF8(
                { reinterpret_cast<const char*>(bytes.data()), size_t(nul - bytes.begin()) });
            // An embedded descriptor that doesn't parse is treated like an absent one; the
            // substitute takes its place.
            try {
                embedded = VMDKDescriptor::parse(text);
            } catch (const VMDKError&) {
            }
        }
        m_descriptor = embedded ? *embedded : VMDKDescriptor::parse(substituteDescriptor(*header, path));
    } else {
        std::vector<uint8_t> rest;
        try {
            // A first read below 512 bytes already reached the end of the file, so there is
            // nothing more to fetch.
            if (first.size() == 512)
                rest = readAvailable(file, 512, 65536, path);
        } catch (const FileError&) {
            // A failed read just ends the text.
        }
        first.insert(first.end(), rest.begin(), rest.end());
        // qemu-img pads the descriptor files it writes up to a whole sector with NUL bytes, and
        // depending on the text's length a stray line break among them; such a tail is not content.
        // A NUL followed by anything else still marks a binary file.
        auto nul = std::find(first.begin(), first.end(), uint8_t(0));
        bool binary = std::any_of(nul, first.end(), [](uint8_t b) { return b != 0 && b != '\n' && b != '\r'; });
        first.erase(nul, first.end());
        std::string_view text(reinterpret_cast<const char*>(first.data()), first.size());
        if (binary || !UnicodeText::isValidUTF8(text) || text.find("createType") == std::string_view::npos)
            throw VMDKError::notVMDK();
        m_descriptor = VMDKDescriptor::parse(text);
    }
    // Can't overflow, since the parser keeps the sum below 2^55 sectors.
    m_virtualSize = m_descriptor.totalSectors() * 512;
    // Comes before the extent checks, so a snapshot gets this advice even if its extents would be
    // refused too.
    if (m_descriptor.hasParent())
        throw VMDKError::unsupported("Its disk has VMware snapshots, so delete its snapshots in VMware Fusion (which "
                                     "merges them) and import it again.");
    using Kind = VMDKDescriptor::Extent::Kind;
    for (auto& extent : m_descriptor.extents) {
        if (extent.kind == Kind::vmfsSparse || extent.kind == Kind::seSparse || extent.kind == Kind::vmfsRDM
            || extent.kind == Kind::vmfsRaw)
            throw VMDKError::extentType(toString(extent.kind));
        // The path is dropped; the call is made for its errors, so a missing or outside file is
        // reported on opening. Extents without a name pass here, and writeData refuses those that
        // need one.
        if (extent.fileName)
            resolve(*extent.fileName);
    }
    closeQuietly(file);
}

std::filesystem::path VMDKImage::resolve(const std::string& fileName) const
{
    // A descriptor from another machine's bundle must not reach host files: its extents are files
    // of its own folder, named without "..", and any link among them must stay there too.
    std::filesystem::path name(fileName);
    // The test is by path component: "a..b.vmdk" is allowed, while "Sub/../Disk.vmdk" is refused
    // even though it ends inside the folder.
    if (fileName.empty() || name.is_absolute()
        || std::any_of(name.begin(), name.end(), [](const auto& part) { return part == ".."; }))
        throw VMDKError::extentOutsideFolder(fileName);
    auto candidate = m_directory / name;
    std::error_code error;
    if (!std::filesystem::exists(candidate, error))
        throw VMDKError::missingExtent(fileName);
    // Links are followed before the folder test, so it is the target that has to lie inside.
    auto resolved = BundlePath::resolved(candidate);
    // A monolithic file names itself, wherever a link to it was opened from.
    bool isPrimary = resolved == BundlePath::resolved(m_primary);
    if ((!isPrimary && !BundlePath::isInside(resolved, m_directory))
        || !std::filesystem::is_regular_file(resolved, error))
        throw VMDKError::extentOutsideFolder(fileName);
    return resolved;
}

// Names are resolved afresh, so this can throw if files changed after opening. Extents without a
// name are skipped, so positions here need not match those in the descriptor.
std::vector<std::filesystem::path> VMDKImage::extentURLs() const
{
    std::vector<std::filesystem::path> urls;
    for (auto& extent : m_descriptor.extents) {
        if (extent.fileName)
            urls.push_back(resolve(*extent.fileName));
    }
    return urls;
}

void VMDKImage::writeData(const Writer& writer) const
{
    using Kind = VMDKDescriptor::Extent::Kind;
    uint64_t base = 0;
    for (auto& extent : m_descriptor.extents) {
        switch (extent.kind) {
        case Kind::sparse:
            if (!extent.fileName)
                throw VMDKError::damaged("sparse extent without a file");
            if (!writeSparse(extent, base, writer))
                return;
            break;
        // Nothing is handed over; advancing base below is enough to leave the gap.
        case Kind::zero:
            break;
        case Kind::flat:
        case Kind::vmfs:
            if (!extent.fileName)
                throw VMDKError::damaged("flat extent without a file");
            if (!writeFlat(extent, base, writer))
                return;
            break;
        default:
            throw VMDKError::unsupported("Its disk uses a VMware extent type Quillmoor can't read.");
        }
        // Advances by the declared size, not by what was delivered, so a short file doesn't shift
        // the extents after it.
        base += extent.sectors * 512;
    }
}

bool VMDKImage::writeFlat(const VMDKDescriptor::Extent& extent, uint64_t base, const Writer& writer) const
{
    auto path = resolve(*extent.fileName);
    FileDescriptor file;
    try {
        file = openRegularFileForReading(path);
    } catch (const FileError&) {
        throw VMDKError::missingExtent(path.filename().string());
    }
    // The offset into the file is not part of totalSectors(), so it needs its own overflow check.
    uint64_t start = sectorBytes(extent.offset, "extent size");
    uint64_t length = extent.sectors * 512;
    constexpr uint64_t chunk = 1 << 20;
    for (uint64_t position = 0; position < length;) {
        if (start > UINT64_MAX - position)
            break;
        auto bytes = readAvailable(file, start + position, size_t(std::min(chunk, length - position)), path);
        // End of file before the declared length: the rest stays a gap.
        if (bytes.empty())
            break;
        if (!writer(base + position, bytes))
            return false;
        // Counts the bytes really read, so a short read continues where it stopped.
        position += bytes.size();
    }
    return true;
}

bool VMDKImage::writeSparse(const VMDKDescriptor::Extent& extent, uint64_t base, const Writer& writer) const
{
    auto sparse = VMDKSparseExtent::open(resolve(*extent.fileName));
    const auto& header = sparse.header;
    auto file = openRegularFileForReading(sparse.path);
    uint64_t fileSize = measureFileSize(file, sparse.path);
    uint64_t grainBytes = header.grainSize * 512;
    // The smaller of declared size and capacity rules. For 5120000 bytes and 64 KiB grains, the
    // division gives 78 and a remainder, hence 79 grains, which fit one table of 512 entries.
    uint64_t bytes = std::min(extent.sectors * 512, sectorBytes(header.capacity, "extent size"));
    uint64_t grains = bytes / grainBytes + (bytes % grainBytes ? 1 : 0);
    uint64_t perTable = header.numGTEsPerGT;
    uint64_t tables = grains / perTable + (grains % perTable ? 1 : 0);
    if (header.gdOffset >= VMDKDescriptor::sectorLimit)
        throw VMDKError::damaged("offset past end");
    auto directory = littleEndianUInt32Array(readExactlyVMDK(file, header.gdOffset * 512, tables * 4, fileSize));
    for (uint64_t i = 0; i < directory.size() && i * perTable < grains; ++i) {
        // No table means no data in its whole range, 32 MiB with 512 grains of 64 KiB.
        if (directory[i] == 0)
            continue;
        auto table
            = littleEndianUInt32Array(readExactlyVMDK(file, uint64_t(directory[i]) * 512, perTable * 4, fileSize));
        for (uint64_t j = 0; j < table.size() && i * perTable + j < grains; ++j) {
            uint64_t entry = table[j];
            // Entry 1 marks a zeroed grain if flag bit 2 is set; without the flag it is an
            // ordinary sector number.
            if (entry == 0 || (entry == 1 && header.hasZeroGrains()))
                continue;
            uint64_t position = (i * perTable + j) * grainBytes;
            // The last grain may reach past the end: of 5120000 bytes, grain 78 starts at 5111808
            // and keeps 8192.
            uint64_t length = std::min(grainBytes, bytes - position);
            uint64_t at = entry * 512;
            std::vector<uint8_t> data;
            if (header.hasCompressedGrains()) {
                // The marker is an 8-byte sector number and a 32-bit data size, with the
                // compressed data right behind. The size must exceed the 2-byte zlib header, and
                // its upper limit, 132096 for 128-sector grains, bounds the read.
                auto marker = readExactlyVMDK(file, at, 12, fileSize);
                uint32_t size = littleEndianUInt32(marker, 8);
                if (size <= 2 || size > header.grainSize * 1024 + 1024)
                    throw VMDKError::damaged("grain marker");
                data = inflateGrain(readExactlyVMDK(file, at + 12, size, fileSize), grainBytes);
            } else {
                // A grain cut off by the end of the file yields the bytes present. An entry beyond
                // the end gets count 0, and readExactlyVMDK then refuses the offset itself.
                uint64_t count = at > fileSize ? 0 : std::min(length, fileSize - at);
                data = readExactlyVMDK(file, at, count, fileSize);
            }
            // A compressed grain inflates to its full size even where the disk ends inside it.
            if (data.size() > length)
                data.resize(size_t(length));
            if (data.empty())
                continue;
            if (!writer(base + position, data))
                return false;
        }
    }
    return true;
}

}
