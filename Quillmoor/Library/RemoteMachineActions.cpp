#include "Quillmoor/Library/RemoteMachineActions.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Quillmoor/Library/RemoteLaunch.h"
#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "Quillmoor/Library/RemoteReachability.h"
#include "QuillmoorKit/RemoteMachines/RemoteConnectionTesting.h"
#include "QuillmoorKit/RemoteMachines/RemoteLaunch.h"

#include <QDir>
#include <QMenu>

namespace quillmoor::RemoteMachineActions {

namespace {

    // The session sets the opener as it starts; a window without a session falls back to the desktop's.
    std::shared_ptr<qm::DesktopOpener> remoteDesktopOpener()
    {
        auto opener = qm::RemoteLaunch::opener();
        if (!opener) {
            opener = std::make_shared<qm::XdgDesktopOpener>(qm::DesktopHandlers::dataFolders());
            qm::RemoteLaunch::setOpener(opener);
        }
        return opener;
    }

    void presentLaunchError(const qm::RemoteLaunchError& error)
    {
        if (auto& shown = RemoteLaunch::hooks().presentProblem)
            shown(qm::VMProblem(error.title(), error.text()));
    }

}

bool openRemoteDesktop(const qm::RemoteMachine& machine)
{
    try {
        qm::RemoteLaunch::openInRemoteDesktop(machine, *remoteDesktopOpener(), qm::RemoteLaunch::remoteDesktopFolder());
        return true;
    } catch (const qm::RemoteLaunchError& error) {
        presentLaunchError(error);
    }
    return false;
}

bool openScreenSharing(const qm::RemoteMachine& machine)
{
    // A link the desktop won't open is told by nothing but the missing window.
    try {
        return qm::RemoteLaunch::openInScreenSharing(machine, *remoteDesktopOpener());
    } catch (const qm::RemoteLaunchError&) {
    }
    return false;
}

bool openScreenSharingTunnel(const qm::RemoteMachine& machine)
{
    auto tunnel = qm::RemoteLaunch::screenSharingTunnel(machine, QDir::homePath().toStdString());
    if (!tunnel)
        return false;
    return RemoteLaunch::launchInTerminal(tunnel->command, tunnel->banner, RemoteLaunch::preferredTerminalApp());
}

void editRemoteMachine(const qm::RemoteMachine& machine)
{
    RemoteMachines::shared()->requestEditor(machine);
}

void removeRemoteMachine(const qm::RemoteMachine& machine)
{
    auto machines = RemoteMachines::shared();
    if (machines->confirmRemove(machine))
        machines->remove(machine.id);
}

void openRemoteInVSCode(const qm::RemoteMachine& machine)
{
    recordConnectionIfOpened(machine,
        [](const qm::RemoteMachine& each) { return RemoteLaunch::openInVSCode(each.sshTarget(), each.homeFolder()); });
}

void recordConnectionIfOpened(
    const qm::RemoteMachine& machine, const std::function<bool(const qm::RemoteMachine&)>& launcher)
{
    if (launcher(machine))
        RemoteMachines::shared()->recordConnection(machine.id);
}

ReportAlert reportAlert(const qm::ConnectionReport& report, const std::string& name)
{
    auto tone = report.overallTone();
    ReportAlert alert;
    alert.title = tone == qm::ConnectionReport::Tone::success ? "\u201C" + name + "\u201D Is Reachable"
                                                              : "Testing \u201C" + name + "\u201D";
    alert.warns = tone == qm::ConnectionReport::Tone::failure;
    std::vector<std::string> parts;
    for (const auto& line : report.lines)
        parts.push_back(line.text);
    if (report.tip)
        parts.push_back(*report.tip);
    for (size_t i = 0; i < parts.size(); ++i)
        alert.text += (i ? "\n\n" : "") + parts[i];
    return alert;
}

void showConnectionReport(const qm::ConnectionReport& report, const qm::RemoteMachine& machine)
{
    auto shown = reportAlert(report, machine.name);
    // After the report's handler has returned.
    qm::MainQueue::shared().async([shown] {
        auto& run = RemoteMachines::shared()->hooks().runModal;
        if (!run)
            return;
        qm::Alert alert;
        alert.style = shown.warns ? qm::Alert::Style::warning : qm::Alert::Style::informational;
        alert.messageText = shown.title;
        alert.informativeText = shown.text;
        alert.buttons = { { "OK", false } };
        run(alert);
    });
}

void testRemoteConnection(const qm::RemoteMachine& machine)
{
    RemoteReachabilityMonitor::shared().check(machine, true);
    auto machines = RemoteMachines::shared();
    if (machines->hooks().setSelection)
        machines->hooks().setSelection(machine.id);
    qm::RemoteConnectionTests::shared()->run(machine, [machine](const qm::ConnectionReport& report) {
        qm::RemoteConnectionTests::adoptDetectedOS(
            machine, report, [](const qm::UUID& id) { return RemoteMachines::shared()->machineWithID(id); },
            [](const qm::RemoteMachine& changed) { RemoteMachines::shared()->update(changed); },
            [machine](const qm::ConnectionReport& adopted) { showConnectionReport(adopted, machine); });
    });
}

QMenu* makeContextMenu(const qm::RemoteMachine& machine, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("remoteMachineMenu"));
    auto target = machine.sshTarget();
    bool usable = target.isValid();
    auto add = [&](const QString& title, bool enabled, std::function<void()> action) {
        auto* item = menu->addAction(title);
        item->setEnabled(enabled);
        QObject::connect(item, &QAction::triggered, menu, std::move(action));
    };
    add(QStringLiteral("Open SSH"), usable, [machine] { RemoteLaunch::openRemoteMachine(machine); });
    if (RemoteLaunch::isVSCodeInstalled())
        add(QStringLiteral("Open in VS Code"), usable, [machine] { openRemoteInVSCode(machine); });
    bool validHost = qm::SSHTarget::isValidHost(machine.host);
    if (machine.os == qm::RemoteOS::windows)
        add(QStringLiteral("Open Remote Desktop"), validHost,
            [machine] { recordConnectionIfOpened(machine, openRemoteDesktop); });
    if (machine.screenSharingPort()) {
        add(QStringLiteral("Open Screen Sharing"), validHost,
            [machine] { recordConnectionIfOpened(machine, openScreenSharing); });
        add(QStringLiteral("Open Screen Sharing via SSH Tunnel"), usable,
            [machine] { recordConnectionIfOpened(machine, openScreenSharingTunnel); });
    }
    add(QStringLiteral("Copy SSH Command"), usable, [target] { RemoteLaunch::copySSHCommand(target); });
    menu->addSeparator();
    add(QStringLiteral("Test Connection"), true, [machine] { testRemoteConnection(machine); });
    add(QStringLiteral("Edit\u2026"), true, [machine] { editRemoteMachine(machine); });
    menu->addSeparator();
    add(QStringLiteral("Remove\u2026"), true, [machine] { removeRemoteMachine(machine); });
    return menu;
}

}
