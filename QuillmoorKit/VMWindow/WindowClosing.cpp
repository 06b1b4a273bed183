/*
 * Decides what closing a VM's window does, words the prompts and keeps track of a window that
 * waits for its VM to stop. decide() picks the step; after a prompt, choice() turns the button
 * into a choice and remembered() into the setting to store. For a wait, a mark function sets the
 * flag, shutDownAsked() may withdraw it, and settle() is then given each state change until it
 * returns true or the wait ends.
 */
#include "QuillmoorKit/VMWindow/WindowClosing.h"

#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Shell/QuitStopRules.h"

namespace qm {

namespace {

    bool isStopped(VMState state)
    {
        return state == VMState::stopped || state == VMState::error;
    }

}

WindowClosing::Step WindowClosing::decide(const Facts& facts)
{
    // The order matters: a stopped VM closes without a question, and a disposable run asks even if
    // it may run in the background, because its changes would be lost.
    if (isStopped(facts.state))
        return Step::close;
    if (facts.disposable)
        return Step::confirmDiscard;
    if (facts.runsInBackground)
        return Step::close;
    switch (InstallerSession::closeDecision(facts.action, InstallerSession::blocksSuspend(facts.stage))) {
    case InstallerSession::CloseDecision::keepRunning:
        return Step::close;
    case InstallerSession::CloseDecision::ask:
        return Step::prompt;
    case InstallerSession::CloseDecision::askInstaller:
        return Step::askInstaller;
    case InstallerSession::CloseDecision::suspend:
        return Step::suspendAndClose;
    case InstallerSession::CloseDecision::shutDown:
        return Step::shutDownAndClose;
    }
    return Step::prompt;
}

WindowClosing::Prompt WindowClosing::closePrompt(const std::string& vmName, bool canSuspend)
{
    // The isolation marks around the name keep a right-to-left name from reordering the quotes and
    // words around it.
    Prompt prompt { "\u201C" + VMFormat::isolated(vmName) + "\u201D Is Running",
        "Closing the window doesn't have to stop it.", {}, "Remember my choice" };
    if (canSuspend)
        prompt.buttons.push_back("Suspend");
    for (auto title : { "Shut Down", "Keep Running", "Cancel" })
        prompt.buttons.push_back(title);
    return prompt;
}

WindowClosing::Choice WindowClosing::choice(size_t button, bool hasSuspend)
{
    // Choice lists its values in button order. Without "Suspend" the buttons move up by one, so
    // button 0 becomes 1 (shutDown) and button 2 becomes 3 (cancel). Changing the order of the
    // buttons or of the enum needs the other changed too.
    auto index = button + (hasSuspend ? 0 : 1);
    return index > 3 ? Choice::cancel : Choice(index);
}

std::optional<WindowCloseAction> WindowClosing::remembered(Choice choice)
{
    switch (choice) {
    case Choice::suspend:
        return WindowCloseAction::suspend;
    case Choice::shutDown:
        return WindowCloseAction::shutDown;
    case Choice::keepRunning:
        return WindowCloseAction::keepRunning;
    case Choice::cancel:
        break;
    }
    return std::nullopt;
}

WindowClosing::Prompt WindowClosing::didntShutDownPrompt(const std::string& vmName)
{
    auto quit = QuitStopRules::didntShutDownAlert({ vmName });
    return { quit.message, quit.informative, { "Force Stop and Close", "Don't Close" }, {} };
}

void CloseBookkeeping::markSuspend(bool busy, bool configRead, bool enoughSpace)
{
    closeWhenStopped = !busy && configRead && enoughSpace;
    // An empty mark is how settle() tells a wait for a suspend from one for a shut down.
    shutDownMark.reset();
}

void CloseBookkeeping::markShutDown(bool busy, int64_t droppedShutDownCount)
{
    closeWhenStopped = !busy;
    shutDownMark = droppedShutDownCount;
}

void CloseBookkeeping::shutDownAsked(bool isShuttingDownNow, bool wasPausedNotShuttingDown)
{
    if (!isShuttingDownNow && !wasPausedNotShuttingDown)
        closeWhenStopped = false;
}

bool CloseBookkeeping::settle(VMState previous, VMState now, int64_t droppedShutDownCount)
{
    // A suspend that leaves saving without stopping has failed, so the wait ends.
    if (closeWhenStopped && !shutDownMark && previous == VMState::saving && !isStopped(now))
        closeWhenStopped = false;
    // Any change of the count since the mark means a request was dropped. This comes before the
    // stop check, so a stop reported in the same call doesn't close the window.
    if (closeWhenStopped && shutDownMark && *shutDownMark != droppedShutDownCount) {
        closeWhenStopped = false;
        shutDownMark.reset();
    }
    if (closeWhenStopped && isStopped(now)) {
        // Cleared before returning, so one wait yields true at most once.
        closeWhenStopped = false;
        return true;
    }
    return false;
}

}
