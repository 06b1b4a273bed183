#pragma once

#include "QuillmoorKit/EngineInstallation/DebianPackageDatabase.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineCodeVerifier.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace qm {

// Trusts an engine program when it is exactly what a Debian package installed: a regular file
// owned by root that only root can change, in folders only root can change, whose MD5 sum is the
// one the package database lists for it. Our launcher, which the engine folder holds as a copy,
// is trusted when it still has the SHA-256 recorded when the folder was assembled.
// The team identifier names the package database; only Debian's is known.
// Hashing the emulator dominates a start, so the digest of a file that matched is kept while the
// file's device, inode, size and change times stay the same; owners, permissions, folders and the
// expected sums are checked on every call. Safe to use from several threads.
class LinuxEngineCodeVerifier : public QEMUEngineCodeVerifier {
public:
    // Seams for tests: told of every file read to take its digest; the wall clock.
    struct Hooks {
        std::function<void(const std::filesystem::path&)> hashing;
        std::function<std::chrono::system_clock::time_point()> now;
    };

    explicit LinuxEngineCodeVerifier(
        std::shared_ptr<const DebianPackageDatabase> database = std::make_shared<DebianPackageDatabase>(),
        Hooks hooks = {});

    void verifyCode(const std::filesystem::path& file, const std::optional<std::string>& team) override;
    // There is no signed update feed on this system: always throws `untrustedManifest`.
    void verifyDetachedSignature(
        const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature, const std::string& team) override;

    // A file whose last change is more recent than this when its reading begins is hashed again next
    // time: on file systems with coarse timestamps a later write could leave its stamp unchanged.
    static constexpr std::chrono::seconds settleTime { 2 };

private:
    enum class Algorithm { md5, sha256 };

    // What identifies the bytes behind a descriptor: any write moves the change time.
    struct FileStamp {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedNanoseconds = 0;
        int64_t changedNanoseconds = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct KnownDigest {
        FileStamp stamp;
        std::string digest;
    };

    void verifyPackaged(const std::string& name, const std::filesystem::path& resolved);
    void verifyLauncher(
        const std::string& name, const std::filesystem::path& file, const std::filesystem::path& resolved);
    // Whether `matches` accepts the digest of the descriptor's bytes; `info` is the descriptor's
    // fstat. An accepted digest is kept for the file as it is now.
    bool contentMatches(const std::string& name, const std::filesystem::path& resolved, int fd, const struct stat& info,
        Algorithm algorithm, const std::function<bool(const std::string&)>& matches);

    std::shared_ptr<const DebianPackageDatabase> m_database;
    Hooks m_hooks;
    std::mutex m_digestsLock;
    std::map<std::pair<std::string, Algorithm>, KnownDigest> m_digests;
};

}
