#include "QuillmoorKit/EngineInstallation/LinuxEngineCodeVerifier.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/EngineInstallation/EngineMarker.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    constexpr const char* launcherName = "qlm-launch";

    [[noreturn]] void refuse(const std::string& name, const std::string& reason)
    {
        throw QEMUEngineVerificationError::untrusted(name, reason);
    }

    FileDescriptor openExactly(const std::string& name, const fs::path& resolved)
    {
        FileDescriptor fd(::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.isOpen())
            refuse(name, "can't open " + resolved.string() + ": " + std::strerror(errno));
        return fd;
    }

    struct stat statOf(const std::string& name, int fd)
    {
        struct stat info { };
        if (::fstat(fd, &info) != 0)
            refuse(name, std::string("fstat failed: ") + std::strerror(errno));
        if (!S_ISREG(info.st_mode))
            refuse(name, "not a regular file");
        return info;
    }

    std::chrono::system_clock::time_point timeOf(const struct timespec& time)
    {
        return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
    }

    int64_t nanosecondsOf(const struct timespec& time)
    {
        return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    }

    // The digest of everything the descriptor reads, in lower-case hex.
    std::string digest(const std::string& name, int fd, const EVP_MD* algorithm)
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
            refuse(name, "no digest available");
        // Small enough that faulting in the buffer costs less than the extra reads (about 7 ms of
        // 47 for the emulator with 1 MiB).
        std::vector<char> buffer(size_t(128) << 10);
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                refuse(name, std::string("read failed: ") + std::strerror(errno));
            }
            if (n == 0)
                break;
            EVP_DigestUpdate(context.get(), buffer.data(), size_t(n));
        }
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context.get(), bytes, &length) != 1)
            refuse(name, "digest failed");
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text.push_back(digits[bytes[i] >> 4]);
            text.push_back(digits[bytes[i] & 15]);
        }
        return text;
    }

    const char* algorithmName(bool md5)
    {
        return md5 ? "md5" : "sha256";
    }

    // Whether a file or folder is this user's and nobody else may change it.
    bool onlyOurs(const struct stat& info)
    {
        return info.st_uid == ::geteuid() && !(info.st_mode & (S_IWGRP | S_IWOTH));
    }

    std::string stampText(const struct stat& info)
    {
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size)
            + ":" + std::to_string(nanosecondsOf(info.st_mtim)) + ":" + std::to_string(nanosecondsOf(info.st_ctim));
    }

}

LinuxEngineCodeVerifier::LinuxEngineCodeVerifier(
    std::shared_ptr<const DebianPackageDatabase> database, Hooks hooks, std::optional<fs::path> recordFile)
    : m_database(std::move(database))
    , m_hooks(std::move(hooks))
    , m_recordFile(std::move(recordFile))
{
    if (!m_hooks.now)
        m_hooks.now = [] { return std::chrono::system_clock::now(); };
}

LinuxEngineCodeVerifier::FileStamp LinuxEngineCodeVerifier::stampOf(const struct stat& info)
{
    return { uint64_t(info.st_dev), uint64_t(info.st_ino), int64_t(info.st_size), nanosecondsOf(info.st_mtim),
        nanosecondsOf(info.st_ctim) };
}

std::shared_ptr<LinuxEngineCodeVerifier> LinuxEngineCodeVerifier::standard()
{
    return std::make_shared<LinuxEngineCodeVerifier>(
        std::make_shared<DebianPackageDatabase>(), Hooks {}, standardRecordFile());
}

fs::path LinuxEngineCodeVerifier::standardRecordFile()
{
    return AppFolders::quillmoorCaches() / "EngineChecks.json";
}

void LinuxEngineCodeVerifier::verifyCode(const fs::path& file, const std::optional<std::string>& team)
{
    const std::string name = file.filename().string();
    if (team && *team != QEMUEngineVerification::defaultTeamIdentifier())
        refuse(name, "unknown team " + *team);
    char resolved[PATH_MAX];
    if (!::realpath(file.c_str(), resolved))
        refuse(name, "can't resolve " + file.string() + ": " + std::strerror(errno));
    if (name == launcherName)
        verifyLauncher(name, file, resolved);
    else
        verifyPackaged(name, resolved);
}

void LinuxEngineCodeVerifier::verifyPackaged(const std::string& name, const fs::path& resolved)
{
    auto fd = openExactly(name, resolved);
    auto info = statOf(name, fd.get());
    if (info.st_uid != 0)
        refuse(name, resolved.string() + " isn't owned by root");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        refuse(name, resolved.string() + " is writable by others than root");
    // Whoever can change a folder on the way can swap the file.
    for (fs::path folder = resolved.parent_path();; folder = folder.parent_path()) {
        struct stat folderInfo { };
        if (::stat(folder.c_str(), &folderInfo) != 0)
            refuse(name, "can't examine " + folder.string() + ": " + std::strerror(errno));
        if (folderInfo.st_uid != 0)
            refuse(name, folder.string() + " isn't owned by root");
        if (folderInfo.st_mode & (S_IWGRP | S_IWOTH))
            refuse(name, folder.string() + " is writable by others than root");
        if (folder == folder.root_path() || folder == folder.parent_path())
            break;
    }
    const FileStamp stamp = stampOf(info);
    const std::string reference = databaseReference();
    if (proven({ resolved.string(), Algorithm::md5 }, stamp, reference))
        return;
    // The first search of the package lists and the first digest of the emulator take about as
    // long as each other, so they overlap (where a thread is to be had); the lists still decide first.
    auto listing
        = std::async(std::launch::async | std::launch::deferred, [&] { return m_database->checksums(resolved); });
    std::vector<std::string> listed;
    auto isListed = [&](const std::string& actual) {
        if (listing.valid())
            listed = listing.get();
        if (listed.empty())
            refuse(name, resolved.string() + " isn't listed in the package database");
        return std::find(listed.begin(), listed.end(), actual) != listed.end();
    };
    bool matched = false;
    try {
        matched = contentMatches(name, resolved, fd.get(), info, Algorithm::md5, reference, isListed);
    } catch (const QEMUEngineVerificationError&) {
        // A file no package lists is refused for that, even when reading it failed too.
        if (listing.valid() && listing.get().empty())
            refuse(name, resolved.string() + " isn't listed in the package database");
        throw;
    }
    if (!matched)
        refuse(name, resolved.string() + " differs from the package database's checksum");
}

void LinuxEngineCodeVerifier::verifyLauncher(const std::string& name, const fs::path& file, const fs::path& resolved)
{
    // The record sits in the engine root, beside bin/.
    EngineMarker marker;
    try {
        marker = EngineMarker::read(file.parent_path().parent_path());
    } catch (const EngineMarkerError& error) {
        refuse(name, error.text());
    }
    if (!marker.launcherSHA256)
        refuse(name, "no launcher was recorded when the engine was set up");
    auto fd = openExactly(name, resolved);
    auto info = statOf(name, fd.get());
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        refuse(name, resolved.string() + " belongs to another user");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        refuse(name, resolved.string() + " is writable by group or others");
    auto isRecorded = [&](const std::string& actual) { return actual == *marker.launcherSHA256; };
    if (!contentMatches(
            name, resolved, fd.get(), info, Algorithm::sha256, "launcher:" + *marker.launcherSHA256, isRecorded))
        refuse(name, resolved.string() + " differs from the launcher set up with the engine");
}

bool LinuxEngineCodeVerifier::contentMatches(const std::string& name, const fs::path& resolved, int fd,
    const struct stat& info, Algorithm algorithm, const std::string& reference,
    const std::function<bool(const std::string&)>& matches)
{
    const FileStamp stamp = stampOf(info);
    const DigestKey key { resolved.string(), algorithm };
    std::optional<std::string> known;
    bool fromRecord = false;
    {
        std::lock_guard guard(m_digestsLock);
        loadRecordLocked();
        if (auto found = m_digests.find(key); found != m_digests.end()) {
            if (found->second.stamp == stamp) {
                known = found->second.digest;
                fromRecord = found->second.fromRecord;
            } else {
                m_digests.erase(found);
            }
        }
    }
    if (known) {
        if (matches(*known)) {
            remember(key, stamp, *known, reference);
            return true;
        }
        if (!fromRecord)
            return false;
        // Someone else's word for these bytes, and wrong: read them.
        std::lock_guard guard(m_digestsLock);
        m_digests.erase(key);
    }
    // Read before the bytes are: any write from then on gets a later change time than a settled one.
    const auto readingBegins = m_hooks.now();
    if (m_hooks.hashing)
        m_hooks.hashing(resolved);
    auto actual = digest(name, fd, algorithm == Algorithm::md5 ? EVP_md5() : EVP_sha256());
    if (!matches(actual))
        return false;
    if (timeOf(info.st_ctim) <= readingBegins - settleTime)
        remember(key, stamp, actual, reference);
    return true;
}

void LinuxEngineCodeVerifier::remember(
    const DigestKey& key, const FileStamp& stamp, const std::string& digest, const std::string& reference)
{
    bool changed = false;
    {
        std::lock_guard guard(m_digestsLock);
        auto& known = m_digests[key];
        changed = !(known.stamp == stamp && known.digest == digest && known.reference == reference);
        known = KnownDigest { stamp, digest, reference, false };
    }
    if (changed && !reference.empty())
        saveRecord();
}

bool LinuxEngineCodeVerifier::proven(const DigestKey& key, const FileStamp& stamp, const std::string& reference)
{
    if (reference.empty())
        return false;
    std::lock_guard guard(m_digestsLock);
    loadRecordLocked();
    auto found = m_digests.find(key);
    return found != m_digests.end() && found->second.stamp == stamp && found->second.reference == reference;
}

std::string LinuxEngineCodeVerifier::databaseReference() const
{
    // dpkg replaces a package's lists by renaming new ones into info/ and rewrites status with
    // every installation, change or removal.
    std::string reference = "dpkg";
    for (const char* part : { "info", "status" }) {
        struct stat info { };
        if (::stat((m_database->adminFolder() / part).c_str(), &info) != 0)
            return {};
        reference += " " + stampText(info);
    }
    return reference;
}

std::string LinuxEngineCodeVerifier::encodeRecord(const Digests& digests)
{
    auto files = nlohmann::json::array();
    for (const auto& [key, known] : digests) {
        if (known.reference.empty())
            continue;
        files.push_back({ { "path", key.first }, { "algorithm", algorithmName(key.second == Algorithm::md5) },
            { "device", known.stamp.device }, { "inode", known.stamp.inode }, { "size", known.stamp.size },
            { "modifiedNanoseconds", known.stamp.modifiedNanoseconds },
            { "changedNanoseconds", known.stamp.changedNanoseconds }, { "digest", known.digest },
            { "reference", known.reference } });
    }
    return nlohmann::json { { "schemaVersion", 1 }, { "files", files } }.dump(1) + "\n";
}

LinuxEngineCodeVerifier::Digests LinuxEngineCodeVerifier::decodeRecord(std::string_view text)
{
    Digests digests;
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || json.value("schemaVersion", nlohmann::json()) != 1 || !json.contains("files")
        || !json["files"].is_array())
        return {};
    for (const auto& file : json["files"]) {
        auto text = [&](const char* name) -> std::optional<std::string> {
            auto member = file.is_object() ? file.find(name) : file.end();
            if (!file.is_object() || member == file.end() || !member->is_string())
                return std::nullopt;
            return member->get<std::string>();
        };
        auto number = [&](const char* name, bool isSigned) -> std::optional<int64_t> {
            auto member = file.is_object() ? file.find(name) : file.end();
            if (!file.is_object() || member == file.end() || !member->is_number_integer()
                || (!isSigned && !member->is_number_unsigned()))
                return std::nullopt;
            return isSigned ? member->get<int64_t>() : int64_t(member->get<uint64_t>());
        };
        auto path = text("path"), algorithm = text("algorithm"), sum = text("digest"), reference = text("reference");
        auto device = number("device", false), inode = number("inode", false), size = number("size", true),
             modified = number("modifiedNanoseconds", true), changed = number("changedNanoseconds", true);
        if (!path || !algorithm || !sum || !reference || reference->empty() || !device || !inode || !size || !modified
            || !changed)
            return {};
        const bool md5 = *algorithm == "md5";
        if ((!md5 && *algorithm != "sha256") || sum->size() != (md5 ? 32u : 64u)
            || sum->find_first_not_of("0123456789abcdef") != std::string::npos || path->empty() || path->front() != '/')
            return {};
        digests[{ *path, md5 ? Algorithm::md5 : Algorithm::sha256 }]
            = KnownDigest { { uint64_t(*device), uint64_t(*inode), *size, *modified, *changed }, *sum, *reference,
                  true };
    }
    return digests;
}

void LinuxEngineCodeVerifier::loadRecordLocked()
{
    if (m_recordLoaded || !m_recordFile)
        return;
    m_recordLoaded = true;
    FileDescriptor fd(::open(m_recordFile->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {
    }, folder {};
    if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !onlyOurs(info)
        || info.st_size > off_t(maxRecordBytes) || ::lstat(m_recordFile->parent_path().c_str(), &folder) != 0
        || !S_ISDIR(folder.st_mode) || !onlyOurs(folder))
        return;
    std::string text(size_t(info.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
    // What this process proved already stays as it is.
    for (auto& [key, known] : decodeRecord(text))
        m_digests.try_emplace(key, std::move(known));
}

void LinuxEngineCodeVerifier::saveRecord()
{
    if (!m_recordFile)
        return;
    std::string text;
    {
        std::lock_guard guard(m_digestsLock);
        text = encodeRecord(m_digests);
    }
    // A record to save time, not to keep: it goes without a flush to disk, and a record that is
    // lost or torn is only checked again.
    const auto folder = m_recordFile->parent_path();
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    auto temporary = m_recordFile->string() + "." + std::to_string(::getpid()) + ".new";
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isOpen())
        return;
    bool written = ::write(fd.get(), text.data(), text.size()) == ssize_t(text.size());
    fd.reset();
    if (!written || ::rename(temporary.c_str(), m_recordFile->c_str()) != 0)
        ::unlink(temporary.c_str());
}

void LinuxEngineCodeVerifier::verifyDetachedSignature(
    const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::string&)
{
    throw QEMUEngineVerificationError::untrustedManifest("this system has no engine update feed");
}

}
