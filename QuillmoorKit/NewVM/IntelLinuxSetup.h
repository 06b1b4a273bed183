#pragma once

#include "QuillmoorKit/Engine/QEMUMachineConfig.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineInstallation.h"
#include "QuillmoorKit/Rules/HostInfo.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// An x86-64 Linux VM for the engine, installed from an ISO the user picks.
struct IntelLinuxSetup {
    std::string name = "Linux (x86-64)";
    std::optional<std::string> iso;
    int64_t cpuCount = 2;
    int64_t memoryGB = 4;
    int64_t diskGB = 32;

    VMSpec spec() const;
    // The name trimmed of spaces and tabs.
    std::string trimmedName() const;
    // What stops Create, each with its text: no ISO, a blank name or one with a line break or "/",
    // then the size issues against the host. Empty when the VM can be made.
    std::vector<std::string> problems(const HostInfo& host) const;
    // The engine is installed with everything x86-64 needs, and nothing else stops Create.
    bool canCreate(const HostInfo& host, const std::optional<QEMUEngineInstallation>& engine) const;
    // Builds the VM's package at `bundle` (which must not exist). Blocks: callers run it off the
    // main queue.
    QEMUMachineConfig create(const std::filesystem::path& bundle, const QEMUEngineInstallation& engine) const;

    // The steppers' upper bounds: the host's processors (at least 1), and its memory less 2 GB.
    static int64_t maxCPUs(const HostInfo& host);
    static int64_t maxMemoryGB(const HostInfo& host);
};

}
