#pragma once

#include "QuillmoorKit/Configuration/CPUArch.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// An installed engine: a folder holding bin/ and share/qemu. The engine's programs are started as
// child processes by their paths under `root`; nothing of it is linked.
struct QEMUEngineInstallation {
    std::filesystem::path root;
    std::string version;

    bool operator==(const QEMUEngineInstallation&) const = default;

    // "Quillmoor/Engine" in the user's data folder.
    static std::filesystem::path defaultRoot();

    // The relative paths of the files every engine needs that are missing, in a fixed order.
    static std::vector<std::string> missingFiles(const QEMUEngineInstallation& installation);
    // Every file the architecture needs exists.
    static bool isComplete(CPUArch arch, const QEMUEngineInstallation& installation);
    // The programs a start runs, in the order they are verified: the launcher when it is
    // executable, the TPM emulator when used, then the architecture's system emulator.
    std::vector<std::filesystem::path> executableURLs(CPUArch arch, bool usesTPM) const;
    static bool hasSecureBootFirmware(const QEMUEngineInstallation& installation);
    // (UEFI code, variable-store template) for the architecture; not checked for existence.
    static std::pair<std::filesystem::path, std::filesystem::path> firmwareURLs(
        const QEMUEngineInstallation& installation, CPUArch arch);

    std::filesystem::path launcher() const { return root / "bin" / "qlm-launch"; }
    std::filesystem::path imageTool() const { return root / "bin" / "qemu-img"; }
    std::filesystem::path tpmEmulator() const { return root / "bin" / "swtpm"; }
    std::filesystem::path systemEmulator(CPUArch arch) const;
};

}
