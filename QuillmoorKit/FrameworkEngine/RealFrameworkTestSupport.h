#pragma once

#include "QuillmoorKit/EngineInstallation/LinuxEngineCodeVerifier.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachine.h"

#include <unistd.h>

namespace qm {

inline bool haveFirmwareEmulator()
{
    return ::access("/usr/bin/qemu-system-x86_64", X_OK) == 0 && ::access("/usr/share/OVMF/OVMF_CODE_4M.fd", R_OK) == 0;
}

// The system's emulator, started through the launcher the build made, with runs under `runBase`
// and their records in "EngineRuns" beside it.
inline FrameworkMachine::Environment realTestEnvironment(const std::filesystem::path& runBase)
{
    auto environment = FrameworkMachine::Environment::current();
#ifdef QLM_LAUNCH_PATH
    environment.launcher = std::filesystem::path(QLM_LAUNCH_PATH);
#endif
    environment.verifyLauncher = false;
    environment.verifier = std::make_shared<LinuxEngineCodeVerifier>();
    environment.team = QEMUEngineVerification::defaultTeamIdentifier();
    environment.runBase = runBase;
    environment.reaper->directory = runBase.parent_path() / "EngineRuns";
    return environment;
}

}
