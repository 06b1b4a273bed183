#pragma once

#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Engine/QEMUEngine.h"
#include "QuillmoorKit/EngineDriver/QEMUDriver.h"
#include "QuillmoorKit/Runtime/EngineDriverFactory.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace qm {

// An engine folder of the system's QEMU for tests, and the driver maker that runs engine VMs in it
// under TCG. The previous maker comes back when this goes away.
class RealQEMUTestEngine {
public:
    struct AcceptingVerifier final : QEMUEngineCodeVerifier {
        void verifyCode(const std::filesystem::path&, const std::optional<std::string>&) override { }
        void verifyDetachedSignature(
            const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::string&) override
        {
        }
    };

    explicit RealQEMUTestEngine(const std::filesystem::path& folder)
        : root(folder / "Engine")
        , runs(folder / "EngineRuns")
        , temporary(folder / "t")
    {
    }

    ~RealQEMUTestEngine()
    {
        if (installed)
            EngineDriverFactory::engineDriverMaker() = previousMaker;
    }

    RealQEMUTestEngine(const RealQEMUTestEngine&) = delete;
    RealQEMUTestEngine& operator=(const RealQEMUTestEngine&) = delete;

    // What this machine lacks for a real engine VM, if anything.
    static std::optional<std::string> missingPeer()
    {
        for (const char* needed : { "/usr/bin/qemu-system-x86_64", "/usr/bin/qemu-img",
                 "/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd" })
            if (!std::filesystem::exists(needed))
                return std::string(needed) + " is missing (qemu-system-x86, qemu-utils, ovmf)";
        return std::nullopt;
    }

    void install(MainQueue& queue)
    {
        namespace fs = std::filesystem;
        if (!fs::exists("/dev/kvm"))
            std::cerr << "No /dev/kvm: QEMU runs under TCG.\n";
        for (auto sub : { "bin", "share/qemu", "LICENSES" })
            fs::create_directories(root / sub);
        fs::create_directories(runs);
        fs::create_directories(temporary);
        FileIO::writeAtomically(root / "LICENSES/COPYING", "GPL-2.0\n");
        fs::create_symlink("/usr/bin/qemu-system-x86_64", root / "bin/qemu-system-x86_64");
        fs::create_symlink("/usr/bin/qemu-img", root / "bin/qemu-img");
        fs::create_symlink("/usr/share/OVMF/OVMF_CODE_4M.fd", root / "share/qemu/edk2-x86_64-code.fd");
        fs::create_symlink("/usr/share/OVMF/OVMF_VARS_4M.fd", root / "share/qemu/edk2-i386-vars.fd");
        QEMUEngineVerification::registerVerifier(verifier, std::nullopt);

        QEMUDriver::Environment environment;
        environment.installation = [root = root] { return std::optional(QEMUEngineInstallation { root, "test" }); };
        environment.host = CPUArch::x86_64;
        environment.queue = &queue;
        environment.makeEngine = [verifier = verifier, runs = runs, temporary = temporary](const fs::path& bundle,
                                     const QEMUMachineConfig& settings, const QEMUEngineInstallation& installation,
                                     CPUArch host) -> std::shared_ptr<VirtualMachineEngine> {
            return QEMUEngine::make(bundle, settings, installation, host, verifier,
                QEMUOrphanReaper { runs, std::make_shared<SystemProcessProbe>(), int32_t(::getpid()) },
                QEMUHostProfile { "", "none" }, temporary);
        };
        previousMaker = EngineDriverFactory::engineDriverMaker();
        installed = true;
        EngineDriverFactory::engineDriverMaker() = [environment](const VMBundle& bundle, const VMConfig& config) {
            return std::shared_ptr<VirtualMachineDriver>(QEMUDriver::make(bundle, config, environment));
        };
    }

    const std::filesystem::path root;
    const std::filesystem::path runs;
    const std::filesystem::path temporary;
    const std::shared_ptr<AcceptingVerifier> verifier = std::make_shared<AcceptingVerifier>();

private:
    EngineDriverFactory::EngineDriverMaker previousMaker;
    bool installed = false;
};

}
