#include "QuillmoorKit/EngineInstallation/LinuxEngineCodeVerifier.h"

#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/EngineInstallation/EngineMarker.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <future>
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

}

LinuxEngineCodeVerifier::LinuxEngineCodeVerifier(std::shared_ptr<const DebianPackageDatabase> database, Hooks hooks)
    : m_database(std::move(database))
    , m_hooks(std::move(hooks))
{
    if (!m_hooks.now)
        m_hooks.now = [] { return std::chrono::system_clock::now(); };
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
    // The first search of the package lists and the first digest of the emulator take about as
    // long as each other, so they overlap (where a thread is to be had); the lists still decide first.
    auto listing
        = std::async(std::launch::async | std::launch::deferred, [&] { return m_database->checksums(resolved); });
    std::vector<std::string> listed;
    auto isListed = [&](const std::string& actual) {
        listed = listing.get();
        if (listed.empty())
            refuse(name, resolved.string() + " isn't listed in the package database");
        return std::find(listed.begin(), listed.end(), actual) != listed.end();
    };
    bool matched = false;
    try {
        matched = contentMatches(name, resolved, fd.get(), info, Algorithm::md5, isListed);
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
    if (!contentMatches(name, resolved, fd.get(), info, Algorithm::sha256, isRecorded))
        refuse(name, resolved.string() + " differs from the launcher set up with the engine");
}

bool LinuxEngineCodeVerifier::contentMatches(const std::string& name, const fs::path& resolved, int fd,
    const struct stat& info, Algorithm algorithm, const std::function<bool(const std::string&)>& matches)
{
    const FileStamp stamp { uint64_t(info.st_dev), uint64_t(info.st_ino), int64_t(info.st_size),
        nanosecondsOf(info.st_mtim), nanosecondsOf(info.st_ctim) };
    const auto key = std::make_pair(resolved.string(), algorithm);
    {
        std::lock_guard guard(m_digestsLock);
        if (auto known = m_digests.find(key); known != m_digests.end()) {
            if (known->second.stamp == stamp)
                return matches(known->second.digest);
            m_digests.erase(known);
        }
    }
    // Read before the bytes are: any write from then on gets a later change time than a settled one.
    const auto readingBegins = m_hooks.now();
    if (m_hooks.hashing)
        m_hooks.hashing(resolved);
    auto actual = digest(name, fd, algorithm == Algorithm::md5 ? EVP_md5() : EVP_sha256());
    if (!matches(actual))
        return false;
    if (timeOf(info.st_ctim) <= readingBegins - settleTime) {
        std::lock_guard guard(m_digestsLock);
        m_digests[key] = KnownDigest { stamp, std::move(actual) };
    }
    return true;
}

void LinuxEngineCodeVerifier::verifyDetachedSignature(
    const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::string&)
{
    throw QEMUEngineVerificationError::untrustedManifest("this system has no engine update feed");
}

}
