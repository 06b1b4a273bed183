/*
 * Reads archives: the manifest alone, a full check without writing, or an unpacking into a library
 * folder. ArchiveInput buffers the file and decodes its integers, and readEntryHead and readBlock
 * parse the entries for both verifyEntries and Unpacker, so both accept the same format. The input
 * only moves forward, so each part must be consumed in full before the next is read. unpack builds
 * the package in a staging folder and renames it into place as its last step.
 */
#include "Platform/Compression/LZFSE.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Json.h"
#include "QuillmoorKit/Archives/VMArchive.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/Configuration/VMConfigError.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace qm::VMArchive {

namespace {

    constexpr size_t readChunkSize = size_t(4) << 20;

    // The reader's source: reads of at least 4 MiB into one buffer that is reused and never
    // zero-filled, consumed bytes dropped before each read.
    class ArchiveInput {
    public:
        ArchiveInput(int fd, std::filesystem::path path)
            : m_fd(fd)
            , m_path(std::move(path))
        {
        }

        // The next n bytes; valid until the next read.
        std::span<const uint8_t> readExactly(size_t n)
        {
            // Loops because read may return fewer bytes than asked for. Bytes already buffered are
            // used first: with 10 unread and n = 21, 11 are missing, and the request is still for
            // a full chunk.
            while (m_end - m_position < n) {
                const size_t missing = n - (m_end - m_position);
                const size_t request = std::max(readChunkSize, missing);
                if (m_position > 0) {
                    // The unread tail moves to the front, which overwrites consumed bytes; this is
                    // why a span from an earlier call must not be used any more. The two areas can
                    // overlap, hence memmove.
                    std::memmove(m_buffer.get(), m_buffer.get() + m_position, m_end - m_position);
                    m_end -= m_position;
                    m_position = 0;
                }
                // The buffer grows to the unread bytes plus the request and never shrinks. With 10
                // bytes left over and a 4 MiB request it becomes 4 MiB + 10.
                if (m_capacity - m_end < request) {
                    const size_t capacity = m_end + request;
                    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
                    if (m_end > 0)
                        std::memcpy(grown.get(), m_buffer.get(), m_end);
                    m_buffer = std::move(grown);
                    m_capacity = capacity;
                }
                ssize_t got;
                do {
                    got = ::read(m_fd, m_buffer.get() + m_end, request);
                } while (got < 0 && errno == EINTR);
                if (got < 0)
                    throw archiveFileError("read", "read", m_path, errno);
                // End of file while bytes are still owed. readHeader turns this into notAnArchive
                // when it happens within the magic.
                if (got == 0)
                    throw VMArchiveError::damaged("ends early");
                m_end += size_t(got);
            }
            const std::span<const uint8_t> bytes(m_buffer.get() + m_position, n);
            m_position += n;
            return bytes;
        }

        uint64_t little(int count)
        {
            const auto bytes = readExactly(size_t(count));
            uint64_t v = 0;
            // Lowest byte first: the bytes 0x34 0x12 give 0x1234, whatever the host's byte order.
            // count must be at most 8.
            for (int i = 0; i < count; ++i)
                v |= uint64_t(bytes[size_t(i)]) << (8 * i);
            return v;
        }
        uint8_t u8() { return uint8_t(little(1)); }
        uint16_t u16() { return uint16_t(little(2)); }
        uint32_t u32() { return uint32_t(little(4)); }
        uint64_t u64() { return little(8); }

        ArchiveManifest readHeader()
        {
            // A file too short for the magic, and one that opens but can't be read, such as a
            // folder, are reported like a wrong magic: not an archive, rather than a damaged one.
            try {
                const auto head = readExactly(magic.size());
                if (std::memcmp(head.data(), magic.data(), magic.size()) != 0)
                    throw VMArchiveError::notAnArchive();
            } catch (const VMArchiveError&) {
                throw VMArchiveError::notAnArchive();
            } catch (const FileError&) {
                throw VMArchiveError::notAnArchive();
            }
            const uint32_t length = u32();
            // Checked before the read, because readExactly makes its buffer as large as it is
            // asked to.
            if (length == 0 || length > maxManifestLength)
                throw VMArchiveError::damaged("bad header");
            const auto bytes = readExactly(length);
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

            // A newer writer may change anything but the version, so look at it before the rest.
            Json json;
            // The text points into the input buffer, so it is parsed before anything else is read.
            try {
                json = JsonCoding::parse(text);
            } catch (const JsonError&) {
                throw VMArchiveError::damaged("bad header");
            }
            if (json.is_object()) {
                if (const auto version = json.find("formatVersion"); version != json.end() && isAboveOne(*version))
                    throw VMArchiveError::newerFormat();
            }
            try {
                return ArchiveManifest::fromJson(json);
            } catch (const DecodingError&) {
                // Decoding errors are turned into the archive's own error, so callers see one kind
                // for every unusable manifest.
                throw VMArchiveError::damaged("bad header");
            }
        }

    private:
        // An integer, or a number with no fraction, greater than 1.
        static bool isAboveOne(const Json& value)
        {
            // Unsigned values are tested first, so that one too large for int64_t is still
            // compared correctly.
            if (value.is_number_unsigned())
                return value.get<uint64_t>() > 1;
            if (value.is_number_integer())
                return value.get<int64_t>() > 1;
            if (value.is_number_float()) {
                const double v = value.get<double>();
                // 2.0 counts as a newer version; 1.5 doesn't, and is left for the strict decoding.
                // The upper bound keeps to numbers that fit in int64_t.
                return std::isfinite(v) && v == std::floor(v) && v > 1 && v < 9.2e18;
            }
            return false;
        }

        // Borrowed, not closed here: the FileDescriptor it came from must outlive the input.
        int m_fd;
        std::filesystem::path m_path;
        std::unique_ptr<uint8_t[]> m_buffer;
        size_t m_capacity = 0;
        // Unread bytes lie from m_position up to m_end, and m_position <= m_end <= m_capacity
        // holds between calls.
        size_t m_end = 0;
        size_t m_position = 0;
    };

    FileDescriptor openArchive(const std::filesystem::path& archive)
    {
        FileDescriptor fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.isOpen())
            throw archiveFileError("open", "read", archive, errno);
        return fd;
    }

    // "a/b/c" gives "a", "b" and "c". Paths have passed isSafePath by then, so no part is empty,
    // "." or "..".
    std::vector<std::string> components(const std::string& path)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            const size_t end = path.find('/', start);
            parts.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                return parts;
            start = end + 1;
        }
    }

    // The reader never makes links, so one met on the way was put there from outside.
    [[noreturn]] void throwOpenFailure(const std::filesystem::path& path, int code)
    {
        // Opening a file with O_NOFOLLOW fails with ELOOP when its last component is a link.
        if (code == ELOOP)
            throw VMArchiveError::damaged("bad file name");
        throw archiveFileError("open", "create", path, code);
    }

    // Opens (creating as needed) the folders of `parts` below `root`, never through a link.
    FileDescriptor openFolders(
        int root, const std::filesystem::path& rootPath, const std::vector<std::string>& parts, size_t count)
    {
        // Works on a duplicate, since the loop replaces the descriptor at each level and the
        // caller's root must stay open. With count 0 the duplicate itself is the answer.
        FileDescriptor folder(::dup(root));
        if (!folder.isOpen())
            throw archiveFileError("dup", "create", rootPath, errno);
        std::filesystem::path at = rootPath;
        for (size_t i = 0; i < count; ++i) {
            at /= parts[i];
            // An existing folder is fine: the same parent serves many entries, and an archive may
            // name a file before its folder or leave the folder out.
            if (::mkdirat(folder.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
                throw archiveFileError("mkdir", "create", at, errno);
            // Each level is opened relative to the one before, one component at a time, so
            // O_NOFOLLOW applies to every folder on the way and not just to the last.
            FileDescriptor next(
                ::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.isOpen())
                throwOpenFailure(at, errno);
            folder = std::move(next);
        }
        return folder;
    }

    // Writes at an absolute offset and leaves the file position alone, so gaps between blocks are
    // simply never written. A short write goes on with the remaining bytes.
    void writeAt(int fd, const std::filesystem::path& path, std::span<const uint8_t> bytes, uint64_t offset)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw archiveFileError("pwrite", "write", path, errno);
            }
            bytes = bytes.subspan(size_t(n));
            offset += uint64_t(n);
        }
    }

    struct EntryHead {
        bool isFolder;
        std::string path;
        uint16_t permissions;
    };

    // The kind, path and permissions of the next entry; none at the end mark.
    std::optional<EntryHead> readEntryHead(ArchiveInput& in)
    {
        // For a file entry, the caller must go on to read the size and all blocks up to the
        // terminator before it calls this again.
        const uint8_t kind = in.u8();
        if (kind == endMark)
            return std::nullopt;
        if (kind != uint8_t(EntryKind::folder) && kind != uint8_t(EntryKind::file))
            throw VMArchiveError::damaged("unknown entry");
        const uint16_t length = in.u16();
        const auto pathBytes = in.readExactly(length);
        // Copied out of the input buffer, because the read of the permissions below may move it.
        std::string path(reinterpret_cast<const char*>(pathBytes.data()), pathBytes.size());
        if (!isSafePath(path))
            throw VMArchiveError::damaged("bad file name");
        // Raw bits from the archive; Unpacker masks them before use.
        const uint16_t permissions = in.u16();
        return EntryHead { kind == uint8_t(EntryKind::folder), std::move(path), permissions };
    }

    struct Block {
        uint64_t offset;
        std::span<const uint8_t> data;
    };

    // The next block of a file of `size` bytes, decoded and its checksum checked; none at the
    // file's terminator. The data lives in the input's buffer or in `decoded`. `proceed` is asked
    // between a payload's compressed blocks, so that one slow to decode can still be cancelled.
    std::optional<Block> readBlock(ArchiveInput& in, uint64_t size, const std::string& path,
        std::vector<uint8_t>& decoded, const std::function<bool()>& proceed = {})
    {
        const uint64_t offset = in.u64();
        const uint32_t rawLength = in.u32();
        const uint32_t storedLength = in.u32();
        const uint8_t codecByte = in.u8();
        const uint32_t checksum = in.u32();
        // Tested only after all 21 header bytes are read, so the input then stands at the next
        // entry.
        if (rawLength == 0)
            return std::nullopt;
        const auto codec = archiveCodecFromByte(codecByte);
        if (!codec)
            throw VMArchiveError::unsupportedCodec();
        // offset > size comes first so that size - offset can't wrap. With size 100 and offset 90,
        // a raw length of 20 exceeds the 10 left and is refused. Comparing offset + rawLength
        // instead could overflow. The length limits also bound the buffer the payload read may
        // need.
        if (rawLength > maxBlockLength || storedLength > maxBlockLength || offset > size || rawLength > size - offset)
            throw VMArchiveError::damaged("bad block");
        const auto payload = in.readExactly(storedLength);
        std::span<const uint8_t> data = payload;
        if (*codec == ArchiveCodec::lzfse) {
            try {
                // rawLength is passed along as the output limit, so a stream that decodes to more
                // than its header says ends as outputTooLarge and counts as damage.
                decoded = LZFSE::decode(payload, rawLength, proceed);
            } catch (const LZFSEError& e) {
                // Cancelling isn't damage: it happens when proceed answers false, and keeps its
                // own kind.
                if (e.kind() == LZFSEErrorKind::cancelled)
                    throw VMArchiveError::cancelled();
                if (e.kind() != LZFSEErrorKind::outputTooLarge)
                    throw;
                throw VMArchiveError::damaged("checksum mismatch in " + path);
            }
            data = decoded;
        }
        // The length test also covers stored blocks, where the stored length must equal the raw
        // length. The checksum is over the decoded bytes.
        if (data.size() != rawLength || crc32(data) != checksum)
            throw VMArchiveError::damaged("checksum mismatch in " + path);
        return Block { offset, data };
    }

    struct UnpackedItem {
        std::string path;
        mode_t permissions;
        bool isFolder;
    };

    // Writes the entries below the staging folder. It keeps references to the input, the manifest
    // and the progress callback, so these must outlive it.
    class Unpacker {
    public:
        Unpacker(ArchiveInput& in, const ArchiveManifest& manifest, const std::filesystem::path& staging,
            const ArchiveProgressCallback& progress)
            : m_in(in)
            , m_manifest(manifest)
            , m_staging(staging)
            , m_progress(progress)
        {
            // Folders and files are opened starting from this descriptor rather than through the
            // staging path.
            m_root.reset(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!m_root.isOpen())
                throw archiveFileError("open", "create", staging, errno);
        }

        void entries()
        {
            while (auto head = readEntryHead(m_in)) {
                const std::string& path = head->path;
                // Drops the set-user-ID, set-group-ID and sticky bits and write access for group
                // and others: 04777 becomes 0755.
                const mode_t kept = head->permissions & 0755;
                // One record per path, however often an archive repeats it: the last entry's
                // permissions hold, in the place the path was first completed.
                const auto known = m_recorded.find(path);
                // Only a new path counts toward the limit, and the test comes before anything is
                // created for it.
                if (known == m_recorded.end() && m_unpacked.size() >= maxEntries)
                    throw VMArchiveError::damaged("too many entries");
                const auto parts = components(path);
                const std::filesystem::path target = m_staging / path;
                UnpackedItem item { path, 0, head->isFolder };
                if (item.isFolder) {
                    openFolders(m_root.get(), m_staging, parts, parts.size());
                    // The owner keeps full access to folders, so 0555 becomes 0755. The cleanup in
                    // unpack relies on this to delete their contents.
                    item.permissions = mode_t(kept | 0700);
                } else {
                    file(path, parts, target);
                    // The owner can read and write each file, so 0444 becomes 0644.
                    item.permissions = mode_t(kept | 0600);
                }
                if (known != m_recorded.end()) {
                    // The index stays valid because m_unpacked only grows while entries are read.
                    m_unpacked[known->second] = std::move(item);
                } else {
                    m_recorded.emplace(path, m_unpacked.size());
                    m_unpacked.push_back(std::move(item));
                }
            }
            // Innermost first, so that a folder without write access is closed last.
            for (auto item = m_unpacked.rbegin(); item != m_unpacked.rend(); ++item) {
                // Permissions are set through a descriptor with fchmod, which the process's umask
                // doesn't affect, unlike the modes given at creation. A folder made only as a
                // parent has no record and keeps its creation mode.
                const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (item->isFolder ? O_DIRECTORY : 0);
                FileDescriptor fd(::openat(m_root.get(), item->path.c_str(), flags));
                if (fd.isOpen())
                    (void)::fchmod(fd.get(), item->permissions);
            }
        }

    private:
        void file(const std::string& path, const std::vector<std::string>& parts, const std::filesystem::path& target)
        {
            const uint64_t size = m_in.u64();
            // All parts but the last are folders: for "disks/a.img" this opens "disks", and the
            // file is created in it.
            FileDescriptor parent = openFolders(m_root.get(), m_staging, parts, parts.size() - 1);
            // O_TRUNC makes a repeated path start empty, so no data of the earlier entry shows
            // through in the new one's gaps.
            FileDescriptor fd(::openat(
                parent.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!fd.isOpen())
                throwOpenFailure(target, errno);
            // A larger size would turn negative in the cast below. Passing this also makes each
            // block offset fit in off_t, since readBlock keeps offsets within size.
            if (size > uint64_t(std::numeric_limits<off_t>::max()))
                throw archiveFileError("ftruncate", "write", target, EFBIG);
            // Sets the final length before any block is written. Ranges that no block covers then
            // read as zeros, and a file of only a terminator still gets its full size.
            if (::ftruncate(fd.get(), off_t(size)) != 0)
                throw archiveFileError("ftruncate", "write", target, errno);
            // Asked while one payload is being decoded, so it repeats the count so far; that block
            // is added only once it is written. Without a callback it always goes on.
            const std::function<bool()> proceed = [this] {
                return !m_progress || m_progress(ArchiveProgress { m_completed, m_manifest.dataBytes });
            };
            while (const auto block = readBlock(m_in, size, path, m_decoded, proceed)) {
                writeAt(fd.get(), target, block->data, block->offset);
                // Counts raw bytes over all files, not just this one, to match the total the
                // progress is measured against.
                m_completed += int64_t(block->data.size());
                if (m_progress && !m_progress(ArchiveProgress { m_completed, m_manifest.dataBytes }))
                    throw VMArchiveError::cancelled();
            }
        }

        ArchiveInput& m_in;
        const ArchiveManifest& m_manifest;
        std::filesystem::path m_staging;
        const ArchiveProgressCallback& m_progress;
        FileDescriptor m_root;
        std::vector<UnpackedItem> m_unpacked;
        // From a path to its index in m_unpacked.
        std::unordered_map<std::string, size_t> m_recorded;
        // Reused from block to block; a decoded block's span points into it, so each block must be
        // written before the next is read.
        std::vector<uint8_t> m_decoded;
        int64_t m_completed = 0;
    };

    // Reads every entry and block as unpacking would, checking each block's checksum, and
    // writes nothing.
    void verifyEntries(ArchiveInput& in)
    {
        std::vector<uint8_t> decoded;
        std::unordered_map<std::string, bool> seen;
        while (auto head = readEntryHead(in)) {
            // The size is taken after the insertion, so the 65,537th distinct path fails here,
            // just as it does in Unpacker.
            if (seen.emplace(head->path, true).second && seen.size() > maxEntries)
                throw VMArchiveError::damaged("too many entries");
            if (head->isFolder)
                continue;
            const uint64_t size = in.u64();
            // The body is empty because readBlock does the checking. The blocks must be read
            // through in any case, as an entry doesn't say where the next one starts.
            while (readBlock(in, size, head->path, decoded)) { }
        }
    }

}

ArchiveManifest verify(const std::filesystem::path& archive)
{
    FileDescriptor fd = openArchive(archive);
    ArchiveInput in(fd.get(), archive);
    ArchiveManifest manifest = in.readHeader();
    verifyEntries(in);
    return manifest;
}

ArchiveManifest readManifest(const std::filesystem::path& archive)
{
    FileDescriptor fd = openArchive(archive);
    ArchiveInput in(fd.get(), archive);
    // Stops after the header, so damage further on isn't noticed here.
    return in.readHeader();
}

Unpacked unpack(const std::filesystem::path& archive, const std::filesystem::path& destinationFolder,
    const ArchiveProgressCallback& progress)
{
    FileDescriptor fd = openArchive(archive);
    ArchiveInput in(fd.get(), archive);
    // Read before any folder is made, so a file that isn't an archive leaves the destination
    // untouched.
    const ArchiveManifest manifest = in.readHeader();

    std::error_code error;
    std::filesystem::create_directories(destinationFolder, error);
    if (error)
        throw archiveFileError("mkdir", "create", destinationFolder, error.value());
    // Staging lies inside the destination, so the final rename stays within one folder and needs
    // no copying. mkdir fails on an existing name, so the folder is sure to be new.
    const std::filesystem::path staging = destinationFolder / (".import-" + UUID::random().text());
    if (::mkdir(staging.c_str(), 0755) != 0)
        throw archiveFileError("mkdir", "create", staging, errno);

    try {
        // The temporary ends with this statement, which closes its root descriptor before the
        // package is reviewed and renamed.
        Unpacker(in, manifest, staging, progress).entries();

        const VMBundle staged(staging);
        ImportedVMReview review;
        try {
            // Decoded only to prove the settings readable; the review reads them again.
            staged.readConfig();
            review = ImportedVMPolicy::review(staging);
        } catch (const VMConfigError&) {
            throw VMArchiveError::damaged("bad settings");
        } catch (const JsonError&) {
            throw VMArchiveError::damaged("bad settings");
        } catch (const DecodingError&) {
            throw VMArchiveError::damaged("bad settings");
        }

        // The archive writer leaves "Snapshots" out, so the folder is made here; one that exists
        // already is no error.
        std::filesystem::create_directories(staged.snapshots(), error);
        if (error)
            throw archiveFileError("mkdir", "create", staged.snapshots(), error.value());

        // The package's folder name comes from the manifest, while the name shown comes from the
        // configuration. The two may differ, so each is made unique separately.
        const std::string name = VMLibrary { destinationFolder }.uniqueBundleName(manifest.name);
        // The shelf shows the configured name: a VM already there under it leaves the import a
        // numbered name, so that the two can be told apart.
        {
            // Read afresh after the review, so that writing it back can't restore settings the
            // review took out.
            auto config = staged.readConfig();
            auto unique = VMLibrary { destinationFolder }.uniqueBundleName(config.spec.name);
            // Equal names mean the configured name is free, and the configuration is then left
            // exactly as it was, even where sanitizing would alter the name.
            if (unique != VMLibrary::sanitizedName(config.spec.name)) {
                config.spec.name = unique;
                staged.writeConfig(config);
            }
        }
        const std::filesystem::path final = destinationFolder / (name + "." + std::string(VMBundle::fileExtension));
        // Never replaces a package that appeared meanwhile under the same name.
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0)
            throw archiveFileError("rename", "create", final, errno);
        // Made from the final path, since the staging path no longer exists after the rename.
        return { VMBundle(final), std::move(review) };
    } catch (...) {
        // Unpacked folders always keep their owner's access, so this removes everything.
        std::filesystem::remove_all(staging, error);
        // The removal reports through an error code and doesn't throw, so the caller gets the
        // error that stopped the import.
        throw;
    }
}

}
