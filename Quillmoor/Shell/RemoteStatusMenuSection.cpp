#include "Quillmoor/Shell/RemoteStatusMenuSection.h"

#include "Platform/Text/Text.h"
#include "Quillmoor/Library/RemoteLaunch.h"
#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "Quillmoor/Library/RemotePainting.h"
#include "Quillmoor/Library/RemoteReachability.h"

#include <QAction>
#include <QMenu>
#include <algorithm>

namespace quillmoor::RemoteStatusMenuSection {

namespace {

    QAction* remoteCommand(QMenu* submenu, const QString& title, const qm::UUID& id, bool enabled,
        std::function<void(const qm::RemoteMachine&)> perform)
    {
        auto* action = submenu->addAction(title);
        action->setData(QString::fromStdString(id.text()));
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, action, [action, perform = std::move(perform)] {
            if (auto machine = machineForItem(action))
                perform(*machine);
        });
        return action;
    }

}

std::optional<qm::RemoteMachine> machineForItem(const QAction* item)
{
    if (!item)
        return std::nullopt;
    auto id = qm::UUID::parse(item->data().toString().toStdString());
    if (!id)
        return std::nullopt;
    return RemoteMachines::shared()->machineWithID(id);
}

void addItems(QMenu* menu, const std::function<void(const qm::UUID&)>& reveal)
{
    auto machines = RemoteMachines::shared()->machines();
    if (machines.empty())
        return;
    std::stable_sort(machines.begin(), machines.end(),
        [](auto& a, auto& b) { return qm::Text::localizedStandardCompare(a.name, b.name) < 0; });
    menu->addSeparator();
    // A header in the items' text column, drawn as the menu draws its other notes.
    auto* header = menu->addAction(QStringLiteral("Remote"));
    header->setObjectName(QStringLiteral("remoteSectionHeader"));
    header->setEnabled(false);
    auto terminals = RemoteLaunch::installedTerminalApps();
    bool editor = RemoteLaunch::isVSCodeInstalled();
    auto ink = menu->palette().color(QPalette::Text);
    for (const auto& machine : machines) {
        auto* submenu
            = menu->addMenu(RemotePainting::symbolIcon(machine.provider, ink), QString::fromStdString(machine.name));
        submenu->setToolTipsVisible(true);
        auto help = machine.addressText();
        if (auto label = RemoteReachabilityMonitor::shared().reachability(machine).label())
            help += " \u00B7 " + *label;
        submenu->menuAction()->setToolTip(QString::fromStdString(help));
        bool usable = machine.sshTarget().isValid();
        remoteCommand(submenu, QStringLiteral("Open SSH"), machine.id, usable,
            [](const qm::RemoteMachine& found) { RemoteLaunch::openRemoteMachine(found); });
        if (terminals.size() >= 2)
            for (const auto& terminal : terminals)
                remoteCommand(submenu, QStringLiteral("Open in %1").arg(QString::fromStdString(terminal.displayName)),
                    machine.id, usable, [terminal](const qm::RemoteMachine& found) {
                        if (RemoteLaunch::openSSHInTerminal(found.sshTarget(), terminal))
                            RemoteMachines::shared()->recordConnection(found.id);
                    });
        if (editor)
            remoteCommand(
                submenu, QStringLiteral("Open in VS Code"), machine.id, usable, [](const qm::RemoteMachine& found) {
                    if (RemoteLaunch::openInVSCode(found.sshTarget(), found.homeFolder()))
                        RemoteMachines::shared()->recordConnection(found.id);
                });
        submenu->addSeparator();
        remoteCommand(submenu, QStringLiteral("Copy SSH Command"), machine.id, usable,
            [](const qm::RemoteMachine& found) { RemoteLaunch::copySSHCommand(found.sshTarget()); });
        remoteCommand(
            submenu, QStringLiteral("Show in Quillmoor"), machine.id, true, [reveal](const qm::RemoteMachine& found) {
                if (reveal)
                    reveal(found.id);
            });
    }
}

}
