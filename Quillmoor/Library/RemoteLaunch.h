#pragma once

#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/GuestIntegration/SSHTarget.h"
#include "QuillmoorKit/GuestIntegration/TerminalApps.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"
#include "QuillmoorKit/Rules/VMProblem.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {
class Preferences;
}

namespace quillmoor::RemoteLaunch {

// What the launchers need from the application. Main queue only.
struct Hooks {
    std::function<void(const qm::VMProblem&)> presentProblem;
    // Where the chosen terminal is read and the last one used is stored; the standard store when unset.
    qm::Preferences* preferences = nullptr;
    // Hands a link to the desktop; QDesktopServices when unset.
    std::function<bool(const std::string& url)> openURL;
    // Asks with an alert over the window in front and gives the index of the button chosen.
    std::function<void(const qm::Alert&, std::function<void(size_t button)>)> ask;
};
Hooks& hooks();

// The terminals the desktop has, in the settings' order, and the one SSH opens in.
std::vector<qm::TerminalApp> installedTerminalApps();
qm::TerminalApp preferredTerminalApp();
// Whether the terminal's program can be run here.
bool canRun(const qm::TerminalApp& terminal);

// A private script that deletes itself, prints the banner and runs `command`, in this user's
// private SSH script folder. None after showing "Couldn't Open SSH".
std::optional<std::filesystem::path> writeTerminalScript(const std::string& command, const std::string& message);
// The one way into a terminal: runs the command through its script in a new window of the
// terminal, which becomes the preferred one. False when the terminal can't be run or the script
// couldn't be written; a terminal that then fails to start is told as "Couldn't Open <name>".
bool launchInTerminal(const std::string& command, const std::string& message, const qm::TerminalApp& terminal);
bool openSSHInTerminal(const qm::SSHTarget& target, const qm::TerminalApp& terminal);
// Where no terminal can be started: says so and offers to copy the command instead.
void offerSSHCommand(const qm::SSHTarget& target);

// Whether an application takes the code editor's remote links.
bool isVSCodeInstalled();
bool openInVSCode(const qm::SSHTarget& target, const std::optional<std::string>& folder);
// Replaces the clipboard with the target's command.
void copySSHCommand(const qm::SSHTarget& target);

// The shelf's open action: SSH in the preferred terminal, stamping the connection; the editor on
// the machine when ssh can't start.
void openRemoteMachine(const qm::RemoteMachine& machine);

}
