#pragma once

#include "QuillmoorKit/Downloads/InstallerSession.h"
#include "QuillmoorKit/Rules/VMState.h"
#include "QuillmoorKit/Rules/WindowCloseAction.h"
#include "QuillmoorKit/VMWindow/CloseBookkeeping.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// What closing a VM's window does while the VM runs, and the bookkeeping of a window that closes
// once its VM has stopped.
namespace WindowClosing {

    enum class Step {
        // The window closes now; a running VM runs on without it.
        close,
        // A run without saving changes: ask to stop and discard.
        confirmDiscard,
        // The guest still installs its system: ask before anything.
        askInstaller,
        // The close prompt.
        prompt,
        suspendAndClose,
        shutDownAndClose,
    };

    struct Facts {
        VMState state = VMState::stopped;
        bool disposable = false;
        // The configuration was read and says so.
        bool runsInBackground = false;
        InstallerSession::Stage stage = InstallerSession::Stage::none;
        WindowCloseAction action = WindowCloseAction::ask;
    };

    Step decide(const Facts& facts);

    struct Prompt {
        std::string message;
        std::string informative;
        std::vector<std::string> buttons;
        std::string checkbox;
    };
    // "Suspend" leads only when the VM can save its state.
    Prompt closePrompt(const std::string& vmName, bool canSuspend);

    // The guest let the shut down lapse while its window waited to close: the quit's words, with
    // "Force Stop and Close" first.
    Prompt didntShutDownPrompt(const std::string& vmName);

    enum class Choice { suspend, shutDown, keepRunning, cancel };
    Choice choice(size_t button, bool hasSuspend);
    // What "Remember my choice" stores for a choice; nothing for Cancel.
    std::optional<WindowCloseAction> remembered(Choice choice);

}

}
