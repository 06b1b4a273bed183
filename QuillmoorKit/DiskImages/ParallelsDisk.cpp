/*
 * Reads a Parallels disk, either a folder described by DiskDescriptor.xml or one expanding image,
 * and hands its data to a writer by byte offset. Loading checks the layout and the header of each
 * expanding part, then keeps just paths, sector ranges and a total size. Writing opens the parts
 * again, parses expanding headers anew and finds clusters through the allocation table. Ranges not
 * handed over, such as holes, stand for zeros. The tables are first read while writing, so a
 * damaged one can show up after earlier data has already reached the writer.
 */
#include "QuillmoorKit/DiskImages/ParallelsDisk.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/DiskImages/DecimalText.h"
#include "QuillmoorKit/DiskImages/DiskFileAccess.h"
#include "QuillmoorKit/DiskImages/XMLNode.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <system_error>

namespace qm {

namespace {

    // Shared by two refusals in load: two or more shots in the descriptor, and a storage without
    // exactly one image.
    const char* snapshotsText
        = "It has Parallels snapshots, so delete its snapshots in Parallels Desktop (which merges "
          "them) and import it again.";
    const char* formatText = "Its disk uses a Parallels format Quillmoor can't read.";
    const char* inUseText = "Its disk is still open in Parallels Desktop, so shut the VM down there (or quit "
                            "Parallels) and import it again.";
    // 16 MiB, the limit passed to the read of DiskDescriptor.xml.
    constexpr size_t maximumDescriptorBytes = 16 << 20;

    // Gives nullopt for a missing node as well as for text that is no number, so callers need one
    // check for both. Surrounding whitespace is trimmed first: " 0\n" reads as 0.
    std::optional<uint64_t> unsignedDecimal(const std::shared_ptr<XMLNode>& node)
    {
        if (!node)
            return std::nullopt;
        return qm::unsignedDecimal(std::string(Text::trimmed(node->text(), Text::asciiWhitespace)));
    }

    std::string missingPart(const std::filesystem::path& file)
    {
        return "Part of its disk (" + file.filename().string() + ") is missing.";
    }

    // A file shorter than 64 bytes yields a short buffer, which parse refuses. The file is closed
    // before parsing, so a throw from parse comes after the close.
    ParallelsExpandingHeader readHeader(const std::filesystem::path& path)
    {
        auto file = openForReading(path);
        auto bytes = readAvailable(file, 0, 64, path);
        closeQuietly(file);
        return ParallelsExpandingHeader::parse(bytes);
    }

}

// Fields are little-endian at fixed offsets. The checks run in an order later ones rely on: length
// before any field is read, cluster size before it is used as a divisor.
ParallelsExpandingHeader ParallelsExpandingHeader::parse(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 64)
        throw ParallelsDiskError::damaged("header");
    ParallelsExpandingHeader header;
    if (std::memcmp(bytes.data(), "WithoutFreeSpace", 16) == 0)
        header.isExtended = false;
    else if (std::memcmp(bytes.data(), "WithouFreSpacExt", 16) == 0)
        header.isExtended = true;
    else
        throw ParallelsDiskError::damaged("not an expanding disk");
    if (littleEndianUInt32(bytes, 16) != 2)
        throw ParallelsDiskError::unsupported("Its disk uses a Parallels disk version Quillmoor can't read.");
    header.clusterSectors = littleEndianUInt32(bytes, 28);
    header.batEntries = littleEndianUInt32(bytes, 32);
    header.sectors = littleEndianUInt64(bytes, 36);
    // Zero would divide by zero below. The upper bound keeps a cluster at 32 MiB or less (65536 *
    // 512), so a 32-bit table entry times the cluster size stays far below 64 bits.
    if (header.clusterSectors < 1 || header.clusterSectors > 65536)
        throw ParallelsDiskError::damaged("cluster size");
    // Byte offsets of sectors must fit 64 bits.
    if (header.sectors >= ParallelsDisk::sectorLimit)
        throw ParallelsDiskError::damaged("image size");
    // Rounds up without adding first: 9 sectors in clusters of 8 need 1 + 1 = 2 entries.
    // writeExpandingPart indexes the table without a bounds check of its own because this holds.
    uint64_t needed = header.sectors / header.clusterSectors + (header.sectors % header.clusterSectors ? 1 : 0);
    if (needed > header.batEntries)
        throw ParallelsDiskError::damaged("allocation table too small");
    // The mark is the bytes "Ynot" read as a little-endian number; other values count as not in
    // use.
    header.inUse = littleEndianUInt32(bytes, 44) == 0x746F6E59;
    return header;
}

// Decides by file type: a folder is read through its descriptor, anything else must be a single
// expanding image. Both branches fill the same part list, so the in-use check at the end covers
// both.
ParallelsDisk ParallelsDisk::load(const std::filesystem::path& path)
{
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        throw ParallelsDiskError::unreadable("Its disk (" + path.filename().string() + ") is missing.");
    ParallelsDisk disk;
    if (std::filesystem::is_directory(status)) {
        std::shared_ptr<XMLNode> root;
        // A failed read and malformed XML both leave root null and get the same message below.
        try {
            root = XMLNode::parse(FileIO::read(path / "DiskDescriptor.xml", maximumDescriptorBytes));
        } catch (const Error&) {
        }
        if (!root)
            throw ParallelsDiskError::unreadable(
                "Its disk's description (DiskDescriptor.xml) is missing or can't be read.");
        // A single shot is accepted; the refusal starts at two.
        if (auto snapshots = root->child("Snapshots"); snapshots && snapshots->childrenNamed("Shot").size() >= 2)
            throw ParallelsDiskError::unsupported(snapshotsText);
        std::vector<std::shared_ptr<XMLNode>> storages;
        if (auto data = root->child("StorageData"))
            storages = data->childrenNamed("Storage");
        if (storages.empty())
            throw ParallelsDiskError::damaged("no storage in DiskDescriptor.xml");
        for (auto& storage : storages) {
            auto images = storage->childrenNamed("Image");
            // No image at all is refused with the same text as several.
            if (images.size() != 1)
                throw ParallelsDiskError::unsupported(snapshotsText);
            auto start = unsignedDecimal(storage->child("Start"));
            auto end = unsignedDecimal(storage->child("End"));
            auto fileNode = images[0]->child("File");
            auto fileText
                = fileNode ? std::string(Text::trimmed(fileNode->text(), Text::asciiWhitespace)) : std::string();
            // An end above the start keeps the later length subtraction from wrapping, and an end
            // below sectorLimit keeps the byte offsets within 64 bits.
            if (!start || !end || *start >= *end || *end >= sectorLimit || fileText.empty())
                throw ParallelsDiskError::damaged("storage entry");
            // A missing type counts as compressed, which means an expanding image.
            auto typeNode = images[0]->child("Type");
            auto type = typeNode ? std::string(Text::trimmed(typeNode->text(), Text::asciiWhitespace))
                                 : std::string("Compressed");
            // The comparison ignores case, while the error text keeps the spelling from the
            // descriptor.
            auto lowered = type;
            std::transform(
                lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (lowered != "compressed" && lowered != "plain")
                throw ParallelsDiskError::unsupported(
                    "Its disk uses a Parallels image type (" + type + ") Quillmoor can't read.");
            std::filesystem::path file = fileText.front() == '/' ? std::filesystem::path(fileText) : path / fileText;
            // With an error code passed, exists doesn't throw, and a failed lookup counts as
            // missing.
            if (!std::filesystem::exists(file, error))
                throw ParallelsDiskError::unreadable(missingPart(file));
            disk.m_parts.push_back({ file, *start, *end, lowered == "compressed" });
        }
        // Storages may be listed in any order. Sorting lets writeData walk the parts by start
        // sector and puts the last one at back() for the size below.
        std::stable_sort(disk.m_parts.begin(), disk.m_parts.end(),
            [](const Part& a, const Part& b) { return a.startSector < b.startSector; });
        uint64_t sectors = 0;
        // A missing or malformed size leaves 0, so the parts alone then set the size.
        if (auto size = unsignedDecimal(root->childAtPath({ "Disk_Parameters", "Disk_size" })))
            sectors = *size;
        if (sectors >= sectorLimit)
            throw ParallelsDiskError::damaged("disk size");
        // The disk never ends before its last part: a stated size of 2 sectors with a last end of
        // 8 gives 8 * 512 = 4096 bytes.
        sectors = std::max(sectors, disk.m_parts.back().endSector);
        disk.m_virtualSize = sectors * 512;
    } else {
        auto file = openForReading(path);
        std::optional<ParallelsExpandingHeader> header;
        // The specific reason is dropped here, so a bad cluster size and a foreign file both end
        // as the general format message.
        try {
            header = ParallelsExpandingHeader::parse(readAvailable(file, 0, 64, path));
        } catch (const Error&) {
        }
        closeQuietly(file);
        if (!header)
            throw ParallelsDiskError::unsupported(formatText);
        disk.m_parts.push_back({ path, 0, header->sectors, true });
        disk.m_virtualSize = header->sectors * 512;
    }
    // Plain parts have no header to ask. For parts of a folder this is also the first parse of the
    // header, and its errors pass through unchanged.
    for (auto& part : disk.m_parts) {
        if (part.expanding && readHeader(part.file).inUse)
            throw ParallelsDiskError::unsupported(inUseText);
    }
    return disk;
}

// Offsets handed to the writer count from the start of the whole disk, not of the part. A writer
// that returns false ends the walk without an error.
void ParallelsDisk::writeData(const Writer& writer) const
{
    for (auto& part : m_parts) {
        uint64_t partOffset = part.startSector * 512;
        uint64_t partLength = (part.endSector - part.startSector) * 512;
        bool goOn = part.expanding ? writeExpandingPart(part, partOffset, partLength, writer)
                                   : writePlainPart(part, partOffset, partLength, writer);
        if (!goOn)
            return;
    }
}

bool ParallelsDisk::writePlainPart(
    const Part& part, uint64_t partOffset, uint64_t partLength, const Writer& writer) const
{
    FileDescriptor file;
    // The file can vanish between load and this call, so a failure to open is reported as a
    // missing part.
    try {
        file = openForReading(part.file);
    } catch (const FileError&) {
        throw ParallelsDiskError::unreadable(missingPart(part.file));
    }
    constexpr uint64_t chunk = 1 << 20;
    for (uint64_t done = 0; done < partLength;) {
        auto bytes = readAvailable(file, done, size_t(std::min(chunk, partLength - done)), part.file);
        // A file shorter than its sector range ends the part early without an error: 3000 bytes in
        // an 8-sector part hand over just 3000. Without this break the loop would never end.
        if (bytes.empty())
            break;
        if (!writer(partOffset + done, bytes))
            return false;
        done += bytes.size();
    }
    return true;
}

bool ParallelsDisk::writeExpandingPart(
    const Part& part, uint64_t partOffset, uint64_t partLength, const Writer& writer) const
{
    auto file = openForReading(part.file);
    uint64_t fileSize = measureFileSize(file, part.file);
    auto header = ParallelsExpandingHeader::parse(readAvailable(file, 0, 64, part.file));
    // The smaller of the two lengths counts: a part of 8 sectors over an image of 16 reads just
    // the first 8.
    uint64_t covered = std::min(partLength, header.sectors * 512);
    uint64_t tableBytes = uint64_t(header.batEntries) * 4;
    // Compared before reading because a wrong entry count could ask for nearly 16 GiB of table.
    if (fileSize < 64 + tableBytes)
        throw ParallelsDiskError::damaged("allocation table past end");
    auto table = readAvailable(file, 64, size_t(tableBytes), part.file);
    if (table.size() < tableBytes)
        throw ParallelsDiskError::damaged("short allocation table");
    uint64_t clusterBytes = uint64_t(header.clusterSectors) * 512;
    uint64_t clusters = covered / clusterBytes + (covered % clusterBytes ? 1 : 0);
    for (uint64_t i = 0; i < clusters; ++i) {
        uint64_t entry = littleEndianUInt32(table, size_t(i * 4));
        if (entry == 0)
            continue;
        // Extended images count in clusters, the others in sectors: with 8-sector clusters, entry
        // 3 means byte 12288 or byte 1536.
        uint64_t dataOffset = header.isExtended ? entry * clusterBytes : entry * 512;
        // The last cluster may be cut short: with 4608 bytes covered and clusters of 4096, cluster
        // 1 has 512 left.
        uint64_t length = std::min(covered - i * clusterBytes, clusterBytes);
        // This must come before the subtraction below, which would wrap for an offset past the
        // end.
        if (dataOffset >= fileSize)
            throw ParallelsDiskError::damaged("cluster past end");
        auto bytes = readAvailable(file, dataOffset, size_t(std::min(fileSize - dataOffset, length)), part.file);
        // Stored zeros are treated like a hole, so the writer isn't called for them.
        if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }))
            continue;
        if (!writer(partOffset + i * clusterBytes, bytes))
            return false;
    }
    return true;
}

}
