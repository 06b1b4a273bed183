#include "Quillmoor/Library/RemoteLaunch.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Process/ChildProcess.h"
#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "QuillmoorKit/RemoteMachines/RemoteLaunch.h"
#include "QuillmoorKit/RemoteMachines/TerminalScript.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>
#include <system_error>

namespace quillmoor::RemoteLaunch {

namespace {

    namespace fs = std::filesystem;

    qm::Preferences& launchPreferences()
    {
        return hooks().preferences ? *hooks().preferences : qm::Preferences::standard();
    }

    void presentLaunchProblem(const std::string& title, const std::string& message)
    {
        if (hooks().presentProblem)
            hooks().presentProblem(qm::VMProblem(title, message));
    }

    bool openLaunchLink(const std::string& url)
    {
        if (hooks().openURL)
            return hooks().openURL(url);
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    }

}

Hooks& hooks()
{
    static Hooks shared;
    return shared;
}

std::vector<qm::TerminalApp> installedTerminalApps()
{
    return qm::TerminalApps::installed(qm::TerminalApps::applicationFolders(),
        [](const std::string& program) { return qm::findProgram(program).has_value(); });
}

qm::TerminalApp preferredTerminalApp()
{
    return qm::TerminalApps::chosen(installedTerminalApps(), qm::AppPreferences::terminalID(launchPreferences()));
}

bool canRun(const qm::TerminalApp& terminal)
{
    return !terminal.program.empty() && qm::findProgram(terminal.program.front());
}

std::optional<fs::path> writeTerminalScript(const std::string& command, const std::string& message)
{
    try {
        return qm::TerminalScript::write(command, message, qm::TerminalScript::standardFolder());
    } catch (const qm::TerminalScriptError& error) {
        presentLaunchProblem("Couldn't Open SSH", error.text());
    }
    return std::nullopt;
}

bool launchInTerminal(const std::string& command, const std::string& message, const qm::TerminalApp& terminal)
{
    if (!canRun(terminal))
        return false;
    auto script = writeTerminalScript(command, message);
    if (!script)
        return false;
    launchPreferences().setValue(qm::AppPreferences::terminalKey, terminal.id);
    // The terminal gets only the shell and the script's path: no noexec mount stops it, and a
    // terminal that splits its command again finds nothing to split.
    auto words = qm::TerminalApps::launchArguments(terminal, std::vector<std::string> { "/bin/sh", script->string() });
    QStringList arguments;
    for (size_t i = 1; i < words.size(); ++i)
        arguments << QString::fromStdString(words[i]);
    QProcess process;
    process.setProgram(QString::fromStdString(words.front()));
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        // Told like a refusal that comes back later: the caller already counts the launch.
        qm::MainQueue::shared().async([title = terminal.displayName, reason = process.errorString().toStdString()] {
            presentLaunchProblem("Couldn't Open " + title, reason);
        });
    }
    return true;
}

bool openSSHInTerminal(const qm::SSHTarget& target, const qm::TerminalApp& terminal)
{
    if (!target.isValid())
        return false;
    auto command = target.shellCommand(QDir::homePath().toStdString());
    if (!command)
        return false;
    if (target.hostKey)
        target.hostKey->makeFolder();
    return launchInTerminal(*command, "Connecting to " + target.destination() + "\u2026", terminal);
}

void offerSSHCommand(const qm::SSHTarget& target)
{
    qm::Alert alert;
    alert.style = qm::Alert::Style::warning;
    alert.messageText = "No Terminal App Is Installed";
    alert.informativeText = "SSH opens in a terminal app, such as GNOME Terminal, Konsole or xterm. Install one, or "
                            "copy the command and run it where you like.";
    alert.buttons = { { "Copy SSH Command" }, { "Cancel" } };
    if (hooks().ask)
        hooks().ask(alert, [target](size_t button) {
            if (button == 0)
                copySSHCommand(target);
        });
}

bool isVSCodeInstalled()
{
    std::string_view prefix = qm::SSHTarget::editorRemotePrefix;
    return qm::DesktopHandlers::hasSchemeHandler(
        qm::DesktopHandlers::dataFolders(), prefix.substr(0, prefix.find("://")));
}

bool openInVSCode(const qm::SSHTarget& target, const std::optional<std::string>& folder)
{
    auto link = target.editorRemoteURL(folder);
    return link && openLaunchLink(*link);
}

void copySSHCommand(const qm::SSHTarget& target)
{
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(target.displayCommand()));
}

void openRemoteMachine(const qm::RemoteMachine& machine)
{
    auto machines = RemoteMachines::shared();
    if (openSSHInTerminal(machine.sshTarget(), preferredTerminalApp())) {
        machines->recordConnection(machine.id);
        return;
    }
    machines->requestEditor(machine);
}

}
