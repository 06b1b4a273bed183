/*
 * Works out how far a VM's install has come and turns that into close decisions and texts. The
 * stage isn't stored: it is derived on each call from the guest kind, the installer disc, the
 * disk's occupied space and a marker among the configuration's unknown keys. `markForStart` has to
 * run while the disk still looks empty, because once the disk has grown only the marker tells an
 * install under way from a finished one.
 */
#include "QuillmoorKit/Downloads/InstallerSession.h"

#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm::InstallerSession {

namespace {
    bool qualifies(GuestOS guest, bool hasInstallerMedia)
    {
        return (guest == GuestOS::linux || guest == GuestOS::other) && hasInstallerMedia;
    }
}

bool hasMarker(const VMConfig& config)
{
    auto found = config.unknownKeys.find(markerKey);
    // The value has to be a JSON true; a stored false, the string "true" or the number 1 reads as
    // unmarked.
    return found != config.unknownKeys.end() && found->second.boolValue() == true;
}

void setMarker(VMConfig& config, bool on)
{
    if (on)
        config.unknownKeys.insert_or_assign(markerKey, JSONValue(true));
    else
        config.unknownKeys.erase(markerKey);
}

void markForStart(VMConfig& config, std::optional<int64_t> allocatedDiskBytes)
{
    // With a disc and a disk already written, neither branch runs and the marker keeps its value,
    // so a restart half-way through still reads as installing.
    if (!config.installerMedia)
        setMarker(config, false);
    else if (stage(config, allocatedDiskBytes) == Stage::notInstalledYet)
        setMarker(config, true);
}

Stage stage(const VMConfig& config, std::optional<int64_t> allocatedDiskBytes)
{
    return resolveStage(config.spec.guest, config.installerMedia.has_value(), allocatedDiskBytes, hasMarker(config));
}

Stage resolveStage(GuestOS guest, bool hasInstallerMedia, std::optional<int64_t> allocatedDiskBytes, bool marked)
{
    if (!qualifies(guest, hasInstallerMedia))
        return Stage::none;
    // The marker matters only from here on. At 67108864 bytes a marked VM is installing and an
    // unmarked one installed; at 67108863 both are not installed yet.
    if (!diskLooksEmpty(allocatedDiskBytes))
        return marked ? Stage::installing : Stage::installedWithInstaller;
    return Stage::notInstalledYet;
}

bool diskLooksEmpty(std::optional<int64_t> allocatedDiskBytes)
{
    // An unknown size counts as written, so a failed measurement never claims that nothing is
    // installed.
    return allocatedDiskBytes && *allocatedDiskBytes < diskWrittenThreshold;
}

GuestStopOutcome guestStopOutcome(GuestOS guest, bool hasInstallerMedia, std::optional<int64_t> allocatedDiskBytes)
{
    if (!qualifies(guest, hasInstallerMedia))
        return GuestStopOutcome::notApplicable;
    // The marker isn't consulted, so a disk at the threshold gives installFinished even where
    // `resolveStage` would say installing.
    return diskLooksEmpty(allocatedDiskBytes) ? GuestStopOutcome::nothingInstalled : GuestStopOutcome::installFinished;
}

CloseDecision closeDecision(WindowCloseAction action, bool stageBlocksSuspend)
{
    // Only the choices that could end in a suspend turn into askInstaller; shutting down and
    // keeping the VM running work at any stage.
    switch (action) {
    case WindowCloseAction::ask:
        return stageBlocksSuspend ? CloseDecision::askInstaller : CloseDecision::ask;
    case WindowCloseAction::suspend:
        return stageBlocksSuspend ? CloseDecision::askInstaller : CloseDecision::suspend;
    case WindowCloseAction::shutDown:
        return CloseDecision::shutDown;
    case WindowCloseAction::keepRunning:
        return CloseDecision::keepRunning;
    }
    return CloseDecision::ask;
}

std::string osName(const std::optional<std::string>& distributionName, GuestOS guest)
{
    // An empty name counts as a missing one. `closePrompt` recognises the generic fallback by its
    // exact text, so callers must pass it on unchanged.
    if (distributionName && !distributionName->empty())
        return *distributionName;
    return guest == GuestOS::linux ? "Linux" : genericOSName;
}

std::string cannotSuspendMessage(const std::string& os)
{
    return os + " isn't installed yet. An installer session can't be suspended: keep it running or shut it down.";
}

std::pair<std::string, std::string> closePrompt(const std::string& vmName, const std::string& os, bool hasTrayIcon)
{
    // The name stands as it is; the stand-in for an unnamed system is a common noun mid-sentence.
    bool unnamed = os == genericOSName;
    return { (unnamed ? std::string("The System") : os) + " Isn't Installed Yet",
        "\u201C" + VMFormat::isolated(vmName)
            + "\u201D is running its installer. It can keep running in the background "
            + (hasTrayIcon ? "(reopen it from the library or the tray icon)" : "(reopen it from the library)")
            + " or shut down. It can't be suspended until " + (unnamed ? std::string("the system") : os)
            + " is installed on its disk." };
}

std::optional<std::string> statusText(Stage stage, bool isRunning)
{
    switch (stage) {
    case Stage::notInstalledYet:
        return isRunning ? "Not installed yet \u00B7 installer running" : "Not installed yet \u00B7 installer stopped";
    case Stage::installing:
        return isRunning ? "Installing \u00B7 installer running" : "Not finished installing \u00B7 installer stopped";
    // An installed system gets no status even with its disc attached; `stageNote` still asks to
    // eject it.
    default:
        return std::nullopt;
    }
}

std::optional<std::string> stageNote(Stage stage, const std::string& os, bool isRunning)
{
    switch (stage) {
    case Stage::notInstalledYet:
        if (isRunning)
            return os + " isn't installed on this VM's disk yet. Choose Install in the installer.";
        return os
            + " isn't installed on this VM's disk yet. Start it to run the installer, then choose Install in the "
              "installer.";
    case Stage::installing:
        return std::string("The installer has started writing to the disk. Finish installing, then restart from inside "
                           "the VM.");
    case Stage::installedWithInstaller:
        return os + " is installed. Eject the installer disc so the VM starts from its own disk.";
    case Stage::none:
        break;
    }
    return std::nullopt;
}

}
