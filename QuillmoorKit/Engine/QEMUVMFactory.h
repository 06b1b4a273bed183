#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Error.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Engine/QEMUGuestOptions.h"
#include "QuillmoorKit/Engine/QEMULaunchPlan.h"
#include "QuillmoorKit/Engine/QEMUMachineConfig.h"
#include "QuillmoorKit/WindowsGuests/WindowsUnattend.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qm {

// Makes and maintains the files of VMs that run in the engine. Every operation is synchronous and
// fails by throwing, except `adoptBundle`.
namespace QEMUVMFactory {

    enum class FactoryErrorKind { toolFailed };

    // A tool such as qemu-img failed; the text is its own error output.
    class FactoryError : public KindedError<FactoryErrorKind> {
    public:
        static FactoryError toolFailed(std::string output);
        // The tool's trimmed error output; may be empty.
        const std::string& output() const noexcept { return m_output; }

    private:
        FactoryError(FactoryErrorKind kind, std::string output);
        std::string m_output;
    };

    // Gets the staging folder and a copy of the settings, which it may change; may throw.
    using Preparation = std::function<void(const std::filesystem::path& staging, QEMUMachineConfig& settings)>;

    // Builds the whole package in a hidden folder beside `destination` and moves it into place;
    // nothing is left behind on failure. Returns the settings as saved.
    QEMUMachineConfig create(const std::filesystem::path& destination, const QEMUMachineConfig& settings,
        int64_t diskGB, const QEMUGuestOptions& options, const std::filesystem::path& engineRoot,
        const Preparation& prepare);

    // The disk (unless there is one), the variable store (unless there is one) and QEMU.json.
    void createDisk(const std::filesystem::path& folder, const QEMUMachineConfig& settings, int64_t diskGB,
        const std::filesystem::path& engineRoot);
    // Copies the engine's variable-store template to NVRAM.fd unless that exists.
    void prepareNVRAM(const std::filesystem::path& folder, CPUArch arch, const std::filesystem::path& engineRoot);
    // Fails with QEMUEngineError (diskMissing) without a disk; qemu-img's refusal as toolFailed.
    void resizeDisk(const std::filesystem::path& folder, int64_t sizeGB, const std::filesystem::path& engineRoot);

    // Runs the plan with standard output discarded; fails with toolFailed and the error output
    // when it can't start or exits with any status but 0.
    void runTool(const QEMULaunchPlan& plan);

    // Writes the answer-file disc into the package and returns its name, "Unattend.iso". The disc
    // is readable by its owner only from the moment it exists: it holds the account's password.
    std::string makeUnattendDisc(const WindowsUnattend& unattend, const std::filesystem::path& folder);

    // Config.json, then the Snapshots folder.
    void writeConfig(const std::filesystem::path& folder, const VMConfig& config);

    VMConfig engineVMConfig(const QEMUMachineConfig& settings, int64_t diskGB, const QEMUGuestOptions& options,
        const UUID& id, Date createdAt);

    // The configuration of an engine package found without Config.json, written into it; nothing
    // when there was nothing to adopt or it couldn't be written.
    std::optional<VMConfig> adoptBundle(const std::filesystem::path& folder);

    QEMUMachineConfig linuxMachineConfig(
        const std::string& name, const std::optional<std::string>& installMedia, int64_t cpuCount, int64_t memoryMB);

    // After Windows Setup: drops the installer and answer-file discs from QEMU.json (and deletes
    // the answer-file disc from the package), keeps the drivers disc. Returns the saved settings.
    QEMUMachineConfig ejectInstallMedia(const std::filesystem::path& folder);

    // The settings a run uses: QEMU.json merged with the VM's current configuration. Media that
    // no longer exist are left out. Nothing is written.
    QEMUMachineConfig launchConfig(const QEMUMachineConfig& saved, const VMConfig& config,
        const std::filesystem::path& bundle, const std::function<bool(const std::filesystem::path&)>& fileExists);

}

}
