#include "Quillmoor/Library/RemoteLaunch.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Core/UUID.h"
#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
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
    return qm::TerminalApps::installed(qm::TerminalApps::applicationFolders());
}

qm::TerminalApp preferredTerminalApp()
{
    return qm::TerminalApps::chosen(installedTerminalApps(), qm::AppPreferences::terminalID(launchPreferences()));
}

bool canRun(const qm::TerminalApp& terminal)
{
    if (terminal.program.empty())
        return false;
    return !QStandardPaths::findExecutable(QString::fromStdString(terminal.program.front())).isEmpty();
}

std::optional<fs::path> writeTerminalScript(const std::string& command, const std::string& message)
{
    auto folder = fs::path(QDir::tempPath().toStdString()) / "Quillmoor SSH";
    auto file = folder / (QString::fromStdString(qm::UUID::random().text()).toUpper().toStdString() + ".command");
    // printf, not echo: the banner is a name the user typed.
    std::string text = "#!/bin/sh\n"
                       "rm -f -- \"$0\"\n"
                       "clear\n"
                       "printf '%s\\n' "
        + qm::SSHTarget::shellQuoted(message) + "\n" + command + "\n";
    try {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            throw fs::filesystem_error("Couldn't make the folder for the SSH script", folder, error);
        fs::permissions(folder, fs::perms::owner_all, error);
        if (error)
            throw fs::filesystem_error("Couldn't make the SSH script's folder private", folder, error);
        qm::FileIO::writeAtomically(file, text, 0700);
        fs::permissions(file, fs::perms::owner_all, error);
        if (error)
            throw fs::filesystem_error("Couldn't make the SSH script runnable", file, error);
    } catch (const std::exception& error) {
        presentLaunchProblem("Couldn't Open SSH", error.what());
        return std::nullopt;
    }
    return file;
}

bool launchInTerminal(const std::string& command, const std::string& message, const qm::TerminalApp& terminal)
{
    if (!canRun(terminal))
        return false;
    auto script = writeTerminalScript(command, message);
    if (!script)
        return false;
    launchPreferences().setValue(qm::AppPreferences::terminalKey, terminal.id);
    auto words = qm::TerminalApps::launchArguments(terminal, std::vector<std::string> { script->string() });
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
    return launchInTerminal(*command, "Connecting to " + target.destination() + "\u2026", terminal);
}

bool isVSCodeInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("code")).isEmpty();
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
