#pragma once

#include "QuillmoorKit/Rules/VMState.h"

#include <optional>
#include <string>

namespace qm {

// What a VM window's content area shows.
struct VMWindowStage {
    enum class Kind { guestDisplay, progress, engineDisplay, stopped };
    Kind kind = Kind::stopped;
    // guestDisplay: the cover over the display, if any; progress: the cover's text.
    std::optional<std::string> text;

    // The state decides first; a framework display beats an engine session.
    static VMWindowStage resolve(VMState state, bool hasDisplayMachine, bool hasEngineSession);
    static std::optional<std::string> coverText(VMState state);
    static std::string progressText(VMState state);

    bool operator==(const VMWindowStage&) const = default;
};

// The status block of the stopped page: which row applies.
enum class StoppedStatus {
    // Installed and busy: a spinner and the state word.
    busy,
    // Installed, stopped, with a problem: the start-problem panel.
    problem,
    // Installed and stopped: the installer note and the start button.
    startButton,
    // Not installed: the install's progress.
    installProgress,
    // Not installed, download paused.
    downloadPaused,
    // Not installed and not going on: a message and Try Again.
    installStopped,
};

struct StoppedStatusFacts {
    // The configuration was read and says the system is installed.
    bool installed = false;
    VMState state = VMState::stopped;
    bool hasProblem = false;
    bool hasInstallPhase = false;
    bool installPhaseFailed = false;
    bool downloadPaused = false;
};

namespace StoppedPage {
    StoppedStatus status(const StoppedStatusFacts& facts);
    // The word under the spinner of the busy row.
    std::string stateWord(VMState state);
    // "Resume" with a saved state, "Start Installer" while an installer session has not ended,
    // else "Start".
    std::string startTitle(bool hasSavedState, bool installerPending);
    // The message of the stopped install: the recorded error, else the phase's text.
    std::string installStoppedMessage(
        const std::optional<std::string>& recordedError, const std::optional<std::string>& phaseText);
}

}
