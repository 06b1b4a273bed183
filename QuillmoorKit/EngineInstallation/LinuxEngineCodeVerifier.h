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
#include <optional>
#include <string_view>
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
// expected sums are checked on every call. With a record file, what was proven also outlives the
// process: a file is taken as proven without reading it (nor searching the package lists) when its
// stamp and what it was checked against (the package database's own stamp, the launcher's recorded
// sum) are those of the proof. The record is believed only when it is a regular file of this user
// that nobody else can write, in a folder of this user that nobody else can write.
// Safe to use from several threads.
class LinuxEngineCodeVerifier : public QEMUEngineCodeVerifier {
public:
    // Seams for tests: told of every file read to take its digest; the wall clock.
    struct Hooks {
        std::function<void(const std::filesystem::path&)> hashing;
        std::function<std::chrono::system_clock::time_point()> now;
    };

    explicit LinuxEngineCodeVerifier(
        std::shared_ptr<const DebianPackageDatabase> database = std::make_shared<DebianPackageDatabase>(),
        Hooks hooks = {}, std::optional<std::filesystem::path> recordFile = std::nullopt);

    // The application's verifier: the system's package database, its record in the user's cache folder.
    static std::shared_ptr<LinuxEngineCodeVerifier> standard();
    static std::filesystem::path standardRecordFile();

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
    // `reference` names what the digest was found to match (empty: not proven against anything).
    struct KnownDigest {
        FileStamp stamp;
        std::string digest;
        std::string reference;
        // Read from the record and not yet confirmed here: a digest that doesn't match is read again.
        bool fromRecord = false;
    };
    static FileStamp stampOf(const struct stat& info);
    using DigestKey = std::pair<std::string, Algorithm>;
    using Digests = std::map<DigestKey, KnownDigest>;

public:
    // The record's text, and back; a record that doesn't decode counts as empty.
    static std::string encodeRecord(const Digests& digests);
    static Digests decodeRecord(std::string_view text);
    static constexpr size_t maxRecordBytes = size_t(1) << 20;

private:
    void verifyPackaged(const std::string& name, const std::filesystem::path& resolved);
    void verifyLauncher(
        const std::string& name, const std::filesystem::path& file, const std::filesystem::path& resolved);
    // Whether `matches` accepts the digest of the descriptor's bytes; `info` is the descriptor's
    // fstat. An accepted digest is kept for the file as it is now.
    bool contentMatches(const std::string& name, const std::filesystem::path& resolved, int fd, const struct stat& info,
        Algorithm algorithm, const std::string& reference, const std::function<bool(const std::string&)>& matches);
    // Keeps a digest that matched `reference` for the file as it is now.
    void remember(
        const DigestKey& key, const FileStamp& stamp, const std::string& digest, const std::string& reference);
    // Whether the file as it is now was proven against `reference`, here or in the record.
    bool proven(const DigestKey& key, const FileStamp& stamp, const std::string& reference);
    // The package database's state: changes whenever a package is installed, changed or removed.
    std::string databaseReference() const;
    void loadRecordLocked();
    void saveRecord();

    std::shared_ptr<const DebianPackageDatabase> m_database;
    Hooks m_hooks;
    std::mutex m_digestsLock;
    Digests m_digests;
    std::optional<std::filesystem::path> m_recordFile;
    bool m_recordLoaded = false;
};

}
