#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/LargeBuffer.h"
#include "QuillmoorKit/Archives/VMArchive.h"
#include "QuillmoorKit/Bundles/FileClonerError.h"
#include "QuillmoorKit/Bundles/SparseFile.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Downloads/InstallerSession.h"
#include "QuillmoorKit/Engine/QEMUMachineConfig.h"
#include "QuillmoorKit/Importers/ImportedVMPolicy.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace qm::VMArchive {

namespace {

    constexpr size_t outputFlushSize = size_t(4) << 20;
    // Blocks leave in file order, so one slow run holds up the ring behind it: with several runs
    // per worker the others still find work meanwhile.
    constexpr size_t slotsPerWorker = 4;

    // A run of file bytes and the block it becomes. Its storage holds the raw bytes and then,
    // when that is shorter, the compressed form in their place.
    struct Run {
        uint64_t offset = 0;
        std::span<uint8_t> storage;
        size_t rawLength = 0;
        size_t storedLength = 0;
        bool useCompressed = false;
        uint32_t checksum = 0;

        std::span<const uint8_t> raw() const { return storage.first(rawLength); }
        std::span<const uint8_t> payload() const { return storage.first(storedLength); }

        // Compressed only when strictly shorter; a compression failure just stores the bytes.
        void encode(ArchiveCodec codec, std::vector<uint8_t>& scratch)
        {
            checksum = crc32(raw());
            useCompressed = false;
            storedLength = rawLength;
            if (codec != ArchiveCodec::lzfse || !compress(raw(), scratch) || scratch.size() >= rawLength)
                return;
            std::memcpy(storage.data(), scratch.data(), scratch.size());
            storedLength = scratch.size();
            useCompressed = true;
        }
    };

    // The writer's sink: appends go to memory, and each 4 MiB or more of them is handed to a
    // thread of its own that writes it while the caller goes on appending into a second buffer, so
    // that slow writes never hold up reading and compressing. A failed write is thrown to the
    // caller at its next hand-off.
    class ArchiveOutput {
    public:
        ArchiveOutput(int fd, std::filesystem::path path)
            : m_fd(fd)
            , m_path(std::move(path))
            , m_buffer(allocateLargeBuffer(bufferSize))
            , m_handedOff(allocateLargeBuffer(bufferSize))
        {
            m_writer = std::thread([this] { writeHandedOff(); });
            ::pthread_setname_np(m_writer.native_handle(), "archive.write");
        }

        // After a failure, what was handed off may be dropped unwritten.
        ~ArchiveOutput()
        {
            {
                std::lock_guard lock(m_mutex);
                m_stopping = true;
            }
            m_changed.notify_all();
            m_writer.join();
        }

        ArchiveOutput(const ArchiveOutput&) = delete;
        ArchiveOutput& operator=(const ArchiveOutput&) = delete;

        void u8(uint8_t v) { append(&v, 1); }
        void u16(uint16_t v) { little(v, 2); }
        void u32(uint32_t v) { little(v, 4); }
        void u64(uint64_t v) { little(v, 8); }
        void bytes(std::string_view text) { append(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

        void writeBlock(const Run& run)
        {
            u64(run.offset);
            u32(uint32_t(run.rawLength));
            u32(uint32_t(run.storedLength));
            u8(uint8_t(run.useCompressed ? ArchiveCodec::lzfse : ArchiveCodec::stored));
            u32(run.checksum);
            append(run.payload().data(), run.storedLength);
        }

        void terminator()
        {
            static constexpr uint8_t zeros[blockHeaderSize] {};
            append(zeros, sizeof zeros);
        }

        // Writes out everything appended so far and waits until it is written.
        void flush()
        {
            handOff();
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_handedOffLength == 0; });
            if (m_error)
                std::rethrow_exception(m_error);
        }

    private:
        static constexpr size_t bufferSize = 2 * outputFlushSize;

        void little(uint64_t v, int count)
        {
            uint8_t bytes[8];
            for (int i = 0; i < count; ++i)
                bytes[i] = uint8_t(v >> (8 * i));
            append(bytes, size_t(count));
        }

        void append(const uint8_t* p, size_t n)
        {
            while (n > 0) {
                const size_t part = std::min(n, bufferSize - m_length);
                std::memcpy(m_buffer.get() + m_length, p, part);
                m_length += part;
                p += part;
                n -= part;
                if (m_length >= outputFlushSize)
                    handOff();
            }
        }

        // Gives the buffer to the writing thread once it is done with the one before, and takes
        // that one's storage for the next appends.
        void handOff()
        {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_handedOffLength == 0; });
                if (m_error)
                    std::rethrow_exception(m_error);
                if (m_length == 0)
                    return;
                m_buffer.swap(m_handedOff);
                m_handedOffLength = m_length;
            }
            m_changed.notify_all();
            m_length = 0;
        }

        void writeHandedOff()
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                m_changed.wait(lock, [&] { return m_stopping || m_handedOffLength > 0; });
                if (m_stopping)
                    return;
                lock.unlock();
                std::exception_ptr error;
                try {
                    writeAll(m_handedOff.get(), m_handedOffLength);
                    // The archive is synced before its rename: sending each piece to the disk now
                    // leaves that sync little to wait for. Only a hint; the sync reports failures.
                    ::sync_file_range(m_fd, m_written, off_t(m_handedOffLength), SYNC_FILE_RANGE_WRITE);
                    m_written += off_t(m_handedOffLength);
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                m_error = error;
                m_handedOffLength = 0;
                m_changed.notify_all();
            }
        }

        void writeAll(const uint8_t* bytes, size_t length) const
        {
            size_t at = 0;
            while (at < length) {
                const ssize_t n = ::write(m_fd, bytes + at, length - at);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    throw archiveFileError("write", "write", m_path, errno);
                }
                at += size_t(n);
            }
        }

        int m_fd;
        std::filesystem::path m_path;
        std::unique_ptr<uint8_t[]> m_buffer;
        size_t m_length = 0;
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::unique_ptr<uint8_t[]> m_handedOff; // the writing thread's while its length isn't 0
        size_t m_handedOffLength = 0;
        off_t m_written = 0; // the writing thread's
        bool m_stopping = false;
        std::exception_ptr m_error;
        std::thread m_writer;
    };

    size_t workerCount()
    {
        return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    }

    // Reads a file's data runs on the caller's thread, each straight into a free slot of a ring,
    // and hands them to a pool of workers that compress them, while the caller goes on reading and
    // appends finished blocks in file order; the output writes them on a thread of its own.
    // Progress is reported on the caller's thread after each block.
    class FileBlocks {
    public:
        FileBlocks(ArchiveOutput& out, ArchiveCodec codec, const ArchiveProgressCallback& progress, int64_t total)
            : m_out(out)
            , m_codec(codec)
            , m_progress(progress)
            , m_total(total)
            , m_slots(slotsPerWorker * workerCount())
            , m_storage(allocateLargeBuffer(m_slots.size() * writtenBlockLength))
        {
            for (size_t i = 0; i < m_slots.size(); ++i)
                m_slots[i].run.storage = { m_storage.get() + i * writtenBlockLength, writtenBlockLength };
            for (size_t i = workerCount(); i > 0; --i) {
                m_workers.emplace_back([this] { work(); });
                ::pthread_setname_np(m_workers.back().native_handle(), "archive.pack");
            }
        }

        ~FileBlocks()
        {
            {
                std::lock_guard lock(m_mutex);
                m_stopping = true;
            }
            m_workToDo.notify_all();
            for (auto& worker : m_workers)
                worker.join();
        }

        FileBlocks(const FileBlocks&) = delete;
        FileBlocks& operator=(const FileBlocks&) = delete;

        void writeFile(const std::filesystem::path& url, int64_t size)
        {
            FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!fd.isOpen())
                throw archiveFileError("open", "read", url, errno);
            ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL); // a hint for more read-ahead
            try {
                for (const DataRange& range : SparseFile::dataRanges(fd.get(), size)) {
                    for (int64_t at = range.lower; at < range.upper;) {
                        if (m_pending == m_slots.size())
                            writeOldest();
                        const size_t index = (m_oldest + m_pending) % m_slots.size();
                        Run& run = m_slots[index].run;
                        const auto bytes = SparseFile::readChunk(fd.get(), at,
                            run.storage.first(size_t(std::min<int64_t>(range.upper - at, writtenBlockLength))));
                        run.offset = uint64_t(at);
                        run.rawLength = bytes.size();
                        at += int64_t(bytes.size());
                        if (!SparseFile::isAllZero(bytes))
                            submit(index);
                    }
                }
            } catch (const FileError& error) {
                if (error.path().empty())
                    throw archiveFileError(error.call(), "read", url, error.code());
                throw;
            } catch (const FileClonerError& error) {
                // A file that shrank under the walk.
                if (error.kind() == FileClonerError::Kind::posix && error.path().empty())
                    throw FileClonerError::posix(error.operation(), url.string(), error.code());
                throw;
            }
            while (m_pending > 0)
                writeOldest();
        }

        // A replaced document: one block of its whole length, not counted as progress.
        void writeDocument(const std::string& bytes)
        {
            std::vector<uint8_t> storage(bytes.begin(), bytes.end());
            std::vector<uint8_t> scratch;
            Run run;
            run.storage = storage;
            run.rawLength = storage.size();
            run.encode(m_codec, scratch);
            m_out.writeBlock(run);
        }

    private:
        struct Slot {
            Run run;
            bool encoded = false; // guarded by m_mutex while the slot is handed to the workers
        };

        void submit(size_t index)
        {
            {
                std::lock_guard lock(m_mutex);
                m_slots[index].encoded = false;
                m_queue.push_back(index);
            }
            ++m_pending;
            m_workToDo.notify_one();
        }

        void writeOldest()
        {
            Slot& slot = m_slots[m_oldest];
            {
                std::unique_lock lock(m_mutex);
                m_encoded.wait(lock, [&] { return slot.encoded; });
            }
            m_oldest = (m_oldest + 1) % m_slots.size();
            --m_pending;
            m_out.writeBlock(slot.run);
            m_completed += int64_t(slot.run.rawLength);
            if (m_progress && !m_progress(ArchiveProgress { m_completed, m_total }))
                throw VMArchiveError::cancelled();
        }

        void work()
        {
            std::vector<uint8_t> compressed;
            for (;;) {
                size_t index;
                {
                    std::unique_lock lock(m_mutex);
                    m_workToDo.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
                    if (m_stopping)
                        return;
                    index = m_queue.front();
                    m_queue.pop_front();
                }
                m_slots[index].run.encode(m_codec, compressed);
                {
                    std::lock_guard lock(m_mutex);
                    m_slots[index].encoded = true;
                }
                m_encoded.notify_all();
            }
        }

        ArchiveOutput& m_out;
        ArchiveCodec m_codec;
        const ArchiveProgressCallback& m_progress;
        int64_t m_total;
        int64_t m_completed = 0;
        // A ring: m_pending slots from m_oldest on are with the workers or waiting to be written.
        std::vector<Slot> m_slots;
        std::unique_ptr<uint8_t[]> m_storage; // the slots' runs
        size_t m_oldest = 0;
        size_t m_pending = 0;
        std::mutex m_mutex;
        std::condition_variable m_workToDo;
        std::condition_variable m_encoded;
        std::deque<size_t> m_queue;
        bool m_stopping = false;
        std::vector<std::thread> m_workers; // last: joined before the slots go
    };

    int64_t dataLength(const std::filesystem::path& url, int64_t size)
    {
        FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.isOpen())
            return 0;
        int64_t total = 0;
        for (const auto& range : SparseFile::dataRanges(fd.get(), size))
            total += range.length();
        return total;
    }

}

namespace {

    // A VM still waiting for its installer disc loses that disc on the way out; without it the empty
    // disk would pass for an installed system, so the import carries a pending install instead.
    void keepUnfinishedInstall(const VMBundle& bundle, const VMConfig& original, VMConfig& cleaned)
    {
        const auto guest = original.spec.guest;
        if (!original.installerMedia || cleaned.installerMedia || cleaned.pendingInstall
            || (guest != GuestOS::linux && guest != GuestOS::other))
            return;
        auto marker = original.unknownKeys.find(InstallerSession::markerKey);
        const bool started = marker != original.unknownKeys.end() && marker->second.boolValue() == true;
        const auto allocated = bundle.diskAllocatedSize();
        const bool empty = allocated && *allocated < InstallerSession::diskWrittenThreshold;
        if (!started && !empty)
            return;
        InstallSource source;
        source.kind = InstallSource::Kind::linuxISO;
        source.title = std::filesystem::path(original.installerMedia->path).filename().string();
        source.distributionID = original.distributionID;
        // Opened again where it was made, the import finds the disc by these and attaches it again.
        // A disc in the home folder is named from there, so the archive doesn't carry the user's name.
        std::error_code error;
        const std::filesystem::path disc(original.installerMedia->path);
        const auto size = std::filesystem::file_size(disc, error);
        if (!error && disc.is_absolute()) {
            auto inHome = disc.lexically_relative(AppFolders::home());
            bool below = !inHome.empty() && *inHome.begin() != "..";
            source.localPath = below ? (std::filesystem::path("~") / inHome).string() : disc.string();
            source.expectedSizeBytes = int64_t(size);
        }
        cleaned.pendingInstall = PendingInstall { std::move(source), ImportedVMPolicy::installerStayedText };
        cleaned.unknownKeys.erase(InstallerSession::markerKey);
    }

}

std::map<std::string, std::string> cleanedDocuments(const VMBundle& bundle, const VMConfig& config)
{
    std::map<std::string, std::string> documents;
    auto cleanedConfig = ImportedVMPolicy::stripConfig(config).first;
    keepUnfinishedInstall(bundle, config, cleanedConfig);
    if (!(cleanedConfig == config))
        documents[std::string(VMBundle::fileName(VMBundle::File::config))] = cleanedConfig.jsonData();

    // The document is edited rather than re-encoded, so that keys this version doesn't model (or a
    // newer version wrote) travel unchanged.
    const std::string qemuName(QEMUBundleFile::settings);
    Json document;
    QEMUMachineConfig qemu;
    try {
        document = JsonCoding::parse(FileIO::read(bundle.url() / qemuName, size_t(16) << 20));
        qemu = QEMUMachineConfig::fromJson(document);
    } catch (const std::exception&) {
        return documents;
    }
    const QEMUMachineConfig cleaned = ImportedVMPolicy::stripQEMU(qemu).first;
    if (cleaned == qemu)
        return documents;
    const std::pair<const char*, bool> media[] = { { "installMedia", qemu.installMedia && !cleaned.installMedia },
        { "driversMedia", qemu.driversMedia && !cleaned.driversMedia },
        { "unattendMedia", qemu.unattendMedia && !cleaned.unattendMedia } };
    for (const auto& [key, removed] : media)
        if (removed)
            document.erase(key);
    documents[qemuName] = JsonCoding::pretty(document);
    return documents;
}

ArchiveManifest write(const VMBundle& bundle, const std::filesystem::path& destination, ArchiveCodec codec,
    const ArchiveProgressCallback& progress)
{
    const VMConfig config = bundle.readConfig();
    std::vector<Entry> entries = collectEntries(bundle.url());
    if (config.privateScreenshots().value_or(false)) {
        const std::string_view thumbnail = VMBundle::fileName(VMBundle::File::thumbnail);
        std::erase_if(entries, [&](const Entry& entry) { return entry.path == thumbnail; });
    }

    ArchiveManifest manifest;
    for (const auto& entry : entries) {
        if (entry.isDirectory)
            continue;
        const int64_t size = SparseFile::fileSize(entry.url).value_or(0);
        manifest.logicalBytes += size;
        if (size > 0)
            manifest.dataBytes += dataLength(entry.url, size);
    }
    manifest.formatVersion = 1;
    manifest.createdAt = wholeSeconds(std::chrono::system_clock::now());
    manifest.vmID = config.id;
    manifest.name = config.spec.name;
    manifest.guest = config.spec.guest;
    manifest.osVersion = config.osVersion;
    const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
    const std::filesystem::path partial
        = folder / ("." + destination.filename().string() + "." + UUID::random().text() + ".partial");
    // Where the file system makes unnamed files, the archive has no name until it is whole, so a
    // process killed on the way leaves nothing; elsewhere the hidden partial waits for the sweep.
    const bool unnamed = ::access("/proc/self/fd", X_OK) == 0;
    FileDescriptor fd(unnamed ? ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644) : -1);
    const bool named = !fd.isOpen();
    bool linkedInPlace = false;
    if (named)
        fd = FileDescriptor(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.isOpen())
        throw archiveFileError("open", "write", destination, errno);
    auto removePartial = [&] {
        fd.reset();
        if (named)
            ::unlink(partial.c_str());
    };

    try {
        ArchiveOutput out(fd.get(), partial);
        out.bytes(magic);
        const std::string manifestText = JsonCoding::pretty(manifest.toJson());
        out.u32(uint32_t(manifestText.size()));
        out.bytes(manifestText);

        const auto documents = cleanedDocuments(bundle, config);
        FileBlocks blocks(out, codec, progress, manifest.dataBytes);
        for (const auto& entry : entries) {
            if (entry.path.size() > 0xFFFF)
                throw archiveFileError("write", "write", entry.url, ENAMETOOLONG);
            out.u8(uint8_t(entry.isDirectory ? EntryKind::folder : EntryKind::file));
            out.u16(uint16_t(entry.path.size()));
            out.bytes(entry.path);
            out.u16(uint16_t(entry.permissions & 07777));
            if (entry.isDirectory)
                continue;
            if (auto cleaned = documents.find(entry.path); cleaned != documents.end()) {
                out.u64(cleaned->second.size());
                if (!cleaned->second.empty())
                    blocks.writeDocument(cleaned->second);
            } else {
                const int64_t size = SparseFile::fileSize(entry.url).value_or(0);
                out.u64(uint64_t(size));
                blocks.writeFile(entry.url, size);
            }
            out.terminator();
        }
        out.u8(endMark);
        out.flush();
        // The rename below must never expose an archive whose data isn't on disk yet.
        if (::fsync(fd.get()) != 0)
            throw archiveFileError("fsync", "write", destination, errno);
        // Where nothing is in the way, the whole archive takes its name in one step. A link can't
        // replace a file: over an older archive it takes the hidden name for the moment before the
        // rename.
        const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        if (!named) {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0)
                linkedInPlace = true;
            else if (errno != EEXIST
                || ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, partial.c_str(), AT_SYMLINK_FOLLOW) != 0)
                throw archiveFileError("link", "write", errno == EEXIST ? partial : destination, errno);
        }
    } catch (const FileClonerError& error) {
        removePartial();
        if (error.kind() == FileClonerError::Kind::cancelled)
            throw VMArchiveError::cancelled();
        throw;
    } catch (...) {
        removePartial();
        throw;
    }
    fd.reset();

    // One rename replaces an existing archive atomically: there is never a moment without one.
    if (!linkedInPlace && ::rename(partial.c_str(), destination.c_str()) != 0) {
        const int code = errno;
        // As large as the disk and hidden: never leave it behind.
        ::unlink(partial.c_str());
        throw archiveFileError("rename", "write", destination, code);
    }
    try {
        FileIO::syncFolder(folder);
    } catch (const FileError&) {
    }
    return manifest;
}

}
