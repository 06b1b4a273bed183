/*
 * Decides what happens around a VM that is being installed from a disc: which stage it is in, what
 * follows when its guest stops, and what to ask before a start or a window close. The allocated
 * size of the disk is the main evidence, since a disk that still looks empty means nothing was
 * installed. The questions go through the model's prompter, and their answers are turned into
 * calls on the model or handed back to the caller.
 */
#include "QuillmoorKit/AppModel/InstallerSessions.h"

#include "Platform/Core/Logger.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Library/EmptyDiskSavedState.h"
#include "QuillmoorKit/Provisioning/LinuxCatalog.h"
#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm::InstallerSessions {

using Stage = InstallerSession::Stage;

// Uses the size the item itself reports, while refreshInstallerStage asks the bundle for it.
Stage installerStage(const VMItem& item)
{
    if (!item.config())
        return Stage::none;
    return InstallerSession::stage(*item.config(), item.diskAllocatedBytes());
}

Stage refreshInstallerStage(const VMItem& item)
{
    if (!item.config())
        return Stage::none;
    // A copy, so that replacing the disc below never reaches the item's own settings.
    auto config = *item.config();
    auto state = item.runner()->state();
    if (state != VMState::stopped && state != VMState::error) {
        // The disc in the drive now decides, whatever the settings recorded.
        auto& disc = item.runner()->discInMachine;
        // Without a hook, or with an empty drive, the running VM counts as having no installer
        // disc.
        auto path = disc ? disc() : std::nullopt;
        config.installerMedia = path ? std::optional(AttachedMedia { *path, true }) : std::nullopt;
    }
    return InstallerSession::stage(config, item.bundle().diskAllocatedSize());
}

// An ID the catalog doesn't know leaves the name empty, and osName then has only the guest type to
// go by; an item without settings is treated as Linux.
std::string distributionName(const VMItem& item)
{
    std::optional<std::string> name;
    auto guest = GuestOS::linux;
    if (auto& config = item.config()) {
        guest = config->guest();
        if (config->distributionID)
            if (auto* found = LinuxCatalog::shared().distribution(*config->distributionID))
                name = found->name;
    }
    return InstallerSession::osName(name, guest);
}

// Returns true when the stop belonged to an installer session and was dealt with here, and false
// when there was no installer disc, no settings or another kind of guest.
bool installerGuestStopped(AppModel& model, const std::shared_ptr<VMItem>& item)
{
    if (!item->config())
        return false;
    auto guest = item->config()->guest();
    if ((guest != GuestOS::linux && guest != GuestOS::other) || !item->config()->installerMedia)
        return false;
    auto log = appLogger("runner");
    // Nothing was installed, so the disc stays in the settings and no question is asked.
    if (InstallerSession::diskLooksEmpty(item->bundle().diskAllocatedSize())) {
        log.info("%s: installer session stopped with an empty disk", item->name().c_str());
        item->refresh();
        return true;
    }
    log.info("%s: guest restarted with data on its disk; install finished", item->name().c_str());
    // The marker is cleared and saved before the question, so it stays cleared even if the answer
    // is "Not Now".
    if (InstallerSession::hasMarker(*item->config())) {
        auto config = *item->config();
        InstallerSession::setMarker(config, false);
        item->saveConfig(config);
    }
    item->refresh();
    switch (confirmInstallerFinished(model.prompter(), item->name())) {
    case FinishedAnswer::ejectAndStart:
        // The session is finished before the start, so that the VM boots from its own disk and not
        // from the installer again.
        model.finishInstallerSession(item);
        model.start(item, false);
        break;
    case FinishedAnswer::startInstallerAgain:
        model.start(item, false);
        break;
    case FinishedAnswer::notNow:
        break;
    }
    return true;
}

// Returns true when the start may go ahead. A recovery start is never held up by this question.
bool confirmEmptyDiskSavedState(AppModel& model, const std::shared_ptr<VMItem>& item, bool recovery)
{
    if (recovery)
        return true;
    const auto& bundle = item->bundle();
    auto info = bundle.readSavedStateInfo();
    auto acknowledged = AppPreferences::emptyDiskAcknowledged(model.preferences(), item->id());
    if (!EmptyDiskSavedState::needsConfirmation(bundle.hasSavedState(), bundle.diskAllocatedSize(),
            info ? std::optional(info->savedAt) : std::nullopt, acknowledged))
        return true;

    auto texts = EmptyDiskSavedState::confirmation(item->name(), distributionName(*item), bundle.savedStateSize());
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.messageText = texts.title;
    alert.informativeText = texts.message;
    alert.buttons = { { discardFreshTitle, true }, { tryToResumeTitle, false }, { "Cancel", false } };
    switch (model.prompter().runModal(alert).button) {
    case 0:
        appLogger("runner").info("%s: empty-disk saved state discarded (migration prompt)", item->name().c_str());
        model.discardSavedState(item);
        // The start goes ahead only if the saved state is really gone after discarding.
        return !item->bundle().hasSavedState();
    case 1:
        // Without a readable record the choice itself is dated, so the same state isn't asked about again.
        AppPreferences::setEmptyDiskAcknowledged(model.preferences(), item->id(), info ? info->savedAt : model.now());
        return true;
    // Cancelling records nothing, so the same question comes up at the next start.
    default:
        return false;
    }
}

void confirmInstallerWindowClose(AppModel& model, const std::shared_ptr<VMItem>& item,
    std::function<void(std::optional<InstallerSession::CloseDecision>)> completion)
{
    // A missing tray icon hook counts as no icon shown.
    auto [title, message] = InstallerSession::closePrompt(
        item->name(), distributionName(*item), model.services.trayIconShown && model.services.trayIconShown());
    Alert alert;
    alert.messageText = title;
    alert.informativeText = message;
    alert.buttons = { { InstallerSession::keepRunningTitle, false }, { InstallerSession::shutDownTitle, false },
        { "Cancel", false } };
    // The sheet is answered later, so the completion is moved into the handler; cancelling calls
    // it with no decision.
    model.prompter().runSheet(alert, item->id(), [completion = std::move(completion)](AlertResponse response) {
        if (response.button == 0)
            completion(InstallerSession::CloseDecision::keepRunning);
        else if (response.button == 1)
            completion(InstallerSession::CloseDecision::shutDown);
        else
            completion(std::nullopt);
    });
}

FinishedAnswer confirmInstallerFinished(Prompter& prompter, const std::string& name)
{
    Alert alert;
    alert.messageText = "Finished Installing?";
    alert.informativeText
        = "Eject the installer so \u201C" + VMFormat::isolated(name) + "\u201D starts from its own disk.";
    alert.buttons = { { "Eject and Start", false }, { "Start Installer Again", false }, { "Not Now", false } };
    // The index counts from zero and refers to "Not Now".
    alert.cancelButton = 2;
    switch (prompter.runModal(alert).button) {
    case 0:
        return FinishedAnswer::ejectAndStart;
    case 1:
        return FinishedAnswer::startInstallerAgain;
    // Any answer but the first two starts nothing.
    default:
        return FinishedAnswer::notNow;
    }
}

}
