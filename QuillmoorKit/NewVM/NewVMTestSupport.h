#pragma once

#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineCodeVerifier.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineInstallation.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace qm::testing {

// An engine folder that links to the system's qemu-img and x86 firmware, with a verifier that
// accepts its files, as the installed engine has. Skips the test when the system lacks them.
struct EngineFolder {
    struct AcceptingVerifier : QEMUEngineCodeVerifier {
        void verifyCode(const std::filesystem::path&, const std::optional<std::string>&) override { }
        void verifyDetachedSignature(
            const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::string&) override
        {
        }
    };
    static constexpr const char* ovmfVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";

    TemporaryFolder folder;
    std::filesystem::path root = folder.path() / "Engine";
    std::optional<QEMUEngineVerification::Registration> previous;
    bool ready = false;

    EngineFolder()
    {
        namespace fs = std::filesystem;
        if (!fs::exists("/usr/bin/qemu-img") || !fs::exists(ovmfVars))
            return;
        fs::create_directories(root / "bin");
        fs::create_directories(root / "share/qemu");
        fs::create_symlink("/usr/bin/qemu-img", root / "bin/qemu-img");
        fs::create_symlink(ovmfVars, root / "share/qemu/edk2-i386-vars.fd");
        previous = QEMUEngineVerification::registered();
        QEMUEngineVerification::registerVerifier(std::make_shared<AcceptingVerifier>(), std::nullopt);
        ready = true;
    }
    ~EngineFolder()
    {
        if (!ready)
            return;
        if (previous)
            QEMUEngineVerification::registerVerifier(previous->verifier, previous->team);
        else
            QEMUEngineVerification::registerVerifier(nullptr, std::nullopt);
    }
    QEMUEngineInstallation installation() const { return { root, {} }; }
};

}
