#pragma once

#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Rules/WindowCloseAction.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace qm {

// The rule book of a VM installed from an installer disc: the stage follows from the disc, the
// space the disk occupies and one marker kept in the configuration.
namespace InstallerSession {

    enum class Stage { none, notInstalledYet, installing, installedWithInstaller };
    enum class CloseDecision { keepRunning, suspend, shutDown, ask, askInstaller };
    enum class GuestStopOutcome { installFinished, nothingInstalled, notApplicable };

    inline constexpr int64_t diskWrittenThreshold = 67'108'864;
    inline constexpr const char* keepRunningTitle = "Keep Running in Background";
    inline constexpr const char* shutDownTitle = "Shut Down";
    inline constexpr const char* notInstalledTitle = "Not Installed";
    inline constexpr const char* markerKey = "installerSession";

    bool hasMarker(const VMConfig& config);
    void setMarker(VMConfig& config, bool on);
    // Before a start: no installer disc drops the marker; a disc on a disk not yet written sets it.
    void markForStart(VMConfig& config, std::optional<int64_t> allocatedDiskBytes);

    Stage stage(const VMConfig& config, std::optional<int64_t> allocatedDiskBytes);
    Stage resolveStage(GuestOS guest, bool hasInstallerMedia, std::optional<int64_t> allocatedDiskBytes, bool marked);
    bool diskLooksEmpty(std::optional<int64_t> allocatedDiskBytes);
    inline bool blocksSuspend(Stage stage)
    {
        return stage == Stage::notInstalledYet || stage == Stage::installing;
    }
    GuestStopOutcome guestStopOutcome(GuestOS guest, bool hasInstallerMedia, std::optional<int64_t> allocatedDiskBytes);
    CloseDecision closeDecision(WindowCloseAction action, bool stageBlocksSuspend);

    // What a system with no name of its own is called at the start of a sentence.
    inline constexpr const char* genericOSName = "The system";
    std::string osName(const std::optional<std::string>& distributionName, GuestOS guest);
    std::string cannotSuspendMessage(const std::string& os);
    // Title and message; the tray icon is named only where one is shown.
    std::pair<std::string, std::string> closePrompt(const std::string& vmName, const std::string& os, bool hasTrayIcon);
    std::optional<std::string> statusText(Stage stage, bool isRunning);
    // `isRunning`: the installer is on screen, so the note doesn't ask to start the VM.
    std::optional<std::string> stageNote(Stage stage, const std::string& os, bool isRunning = false);

}

}
