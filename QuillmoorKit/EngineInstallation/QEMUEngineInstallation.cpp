#include "QuillmoorKit/EngineInstallation/QEMUEngineInstallation.h"

#include "Platform/Core/AppFolders.h"

#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    bool fileExists(const fs::path& path)
    {
        std::error_code error;
        return fs::exists(path, error);
    }

    bool isExecutableFile(const fs::path& path)
    {
        std::error_code error;
        return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
    }

}

fs::path QEMUEngineInstallation::defaultRoot()
{
    return AppFolders::quillmoorSupport() / "Engine";
}

std::vector<std::string> QEMUEngineInstallation::missingFiles(const QEMUEngineInstallation& installation)
{
    std::vector<std::string> missing;
    for (const char* file : { "bin/qemu-img", "LICENSES/COPYING", "bin/qemu-system-x86_64",
             "share/qemu/edk2-x86_64-code.fd", "share/qemu/edk2-i386-vars.fd" }) {
        if (!fileExists(installation.root / file))
            missing.emplace_back(file);
    }
    return missing;
}

bool QEMUEngineInstallation::isComplete(CPUArch arch, const QEMUEngineInstallation& installation)
{
    const auto [code, vars] = firmwareURLs(installation, arch);
    return fileExists(installation.imageTool()) && fileExists(installation.root / "LICENSES/COPYING")
        && fileExists(installation.systemEmulator(arch)) && fileExists(code) && fileExists(vars);
}

std::vector<fs::path> QEMUEngineInstallation::executableURLs(CPUArch arch, bool usesTPM) const
{
    std::vector<fs::path> urls;
    if (isExecutableFile(launcher()))
        urls.push_back(launcher());
    if (usesTPM)
        urls.push_back(tpmEmulator());
    urls.push_back(systemEmulator(arch));
    return urls;
}

bool QEMUEngineInstallation::hasSecureBootFirmware(const QEMUEngineInstallation& installation)
{
    return fileExists(installation.root / "share/qemu/edk2-x86_64-secure-code.fd");
}

std::pair<fs::path, fs::path> QEMUEngineInstallation::firmwareURLs(
    const QEMUEngineInstallation& installation, CPUArch arch)
{
    const fs::path share = installation.root / "share" / "qemu";
    switch (arch) {
    case CPUArch::x86_64:
        return { share / "edk2-x86_64-code.fd", share / "edk2-i386-vars.fd" };
    case CPUArch::arm64:
        break;
    }
    return { share / "edk2-aarch64-code.fd", share / "edk2-arm-vars.fd" };
}

fs::path QEMUEngineInstallation::systemEmulator(CPUArch arch) const
{
    return root / "bin" / (arch == CPUArch::x86_64 ? "qemu-system-x86_64" : "qemu-system-aarch64");
}

}
