/*
 * Turns a VM's state and a few facts into what its window shows: the kind of content, the row of
 * the stopped page and the words on them. The functions keep no state, so equal input gives equal
 * output. coverText() is the one source of the busy words; progressText() and stateWord() differ
 * from it only in what they say when it has none.
 */
#include "QuillmoorKit/VMWindow/VMWindowStage.h"

namespace qm {

std::optional<std::string> VMWindowStage::coverText(VMState state)
{
    switch (state) {
    case VMState::starting:
        return "Starting…";
    case VMState::stopping:
        return "Stopping…";
    case VMState::saving:
        return "Suspending…";
    case VMState::restoring:
        return "Resuming…";
    default:
        return std::nullopt;
    }
}

std::string VMWindowStage::progressText(VMState state)
{
    return coverText(state).value_or("Starting…");
}

VMWindowStage VMWindowStage::resolve(VMState state, bool hasDisplayMachine, bool hasEngineSession)
{
    if (state == VMState::stopped || state == VMState::error)
        return { Kind::stopped, std::nullopt };
    if (hasDisplayMachine)
        return { Kind::guestDisplay, coverText(state) };
    // The engine display carries no text, so a VM that is stopping shows no cover here, while the
    // branch above would give "Stopping…".
    if (hasEngineSession)
        return { Kind::engineDisplay, std::nullopt };
    return { Kind::progress, progressText(state) };
}

StoppedStatus StoppedPage::status(const StoppedStatusFacts& facts)
{
    bool stopped = facts.state == VMState::stopped || facts.state == VMState::error;
    if (facts.installed) {
        if (!stopped)
            return StoppedStatus::busy;
        // An error state without a recorded problem still leads to the start button.
        return facts.hasProblem ? StoppedStatus::problem : StoppedStatus::startButton;
    }
    // Without an installed system the VM's state and hasProblem play no part. A failed phase falls
    // through to installStopped even while the download is paused, because the pause counts only
    // when there is no phase.
    if (facts.hasInstallPhase && !facts.installPhaseFailed)
        return StoppedStatus::installProgress;
    if (!facts.hasInstallPhase && facts.downloadPaused)
        return StoppedStatus::downloadPaused;
    return StoppedStatus::installStopped;
}

std::string StoppedPage::stateWord(VMState state)
{
    // The busy words are the covers' own; a live VM shows as running.
    return VMWindowStage::coverText(state).value_or("Running…");
}

std::string StoppedPage::startTitle(bool hasSavedState, bool installerPending)
{
    if (hasSavedState)
        return "Resume";
    return installerPending ? "Start Installer" : "Start";
}

std::string StoppedPage::installStoppedMessage(
    const std::optional<std::string>& recordedError, const std::optional<std::string>& phaseText)
{
    // Presence decides, not content: an empty recorded error would still be returned.
    if (recordedError)
        return *recordedError;
    if (phaseText)
        return *phaseText;
    return "Installation stopped.";
}

}
