#pragma once

#include "QuillmoorKit/EngineInstallation/DebianPackageDatabase.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineCodeVerifier.h"

#include <filesystem>
#include <memory>

namespace qm {

// Trusts an engine program when it is exactly what a Debian package installed: a regular file
// owned by root that only root can change, in folders only root can change, whose MD5 sum is the
// one the package database lists for it. Our launcher, which the engine folder holds as a copy,
// is trusted when it still has the SHA-256 recorded when the folder was assembled.
// The team identifier names the package database; only Debian's is known.
class LinuxEngineCodeVerifier : public QEMUEngineCodeVerifier {
public:
    explicit LinuxEngineCodeVerifier(
        std::shared_ptr<const DebianPackageDatabase> database = std::make_shared<DebianPackageDatabase>());

    void verifyCode(const std::filesystem::path& file, const std::optional<std::string>& team) override;
    // There is no signed update feed on this system: always throws `untrustedManifest`.
    void verifyDetachedSignature(
        const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature, const std::string& team) override;

private:
    void verifyPackaged(const std::string& name, const std::filesystem::path& resolved);
    void verifyLauncher(
        const std::string& name, const std::filesystem::path& file, const std::filesystem::path& resolved);

    std::shared_ptr<const DebianPackageDatabase> m_database;
};

}
