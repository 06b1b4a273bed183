#pragma once

#include "QuillmoorKit/Engine/QEMUMachineConfig.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineInstallation.h"
#include "QuillmoorKit/Rules/HostInfo.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// A Windows VM for the engine: its installer disc, the optional VirtIO driver disc, the local
// account that Setup makes without asking, and its size.
struct WindowsVMSetup {
    std::string name = "Windows 11";
    std::string installer;
    std::optional<std::string> drivers;
    std::string userName;
    std::string password;
    int64_t cpuCount = 4;
    int64_t memoryMB = 8192;
    int64_t diskGB = 64;

    // The Windows defaults fitted to the host, the account named after this user.
    static WindowsVMSetup suggested(const HostInfo& host, std::optional<int64_t> freeGB, std::string userName);

    // What stops Create, in the order a person fixes them; empty when the VM can be made.
    std::vector<std::string> problems(const HostInfo& host) const;
    // Setup's name for the computer: letters, digits and hyphens, at most 15, from the VM's name.
    std::string computerName() const;

    // Builds the VM's package at `bundle` (which must not exist) with the engine's tools. The
    // password goes only into the answer disc, which its owner alone can read.
    QEMUMachineConfig create(const std::filesystem::path& bundle, const QEMUEngineInstallation& engine) const;
};

}
