#pragma once

#include "QuillmoorKit/RemoteMachines/ConnectionReport.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <functional>

class QMenu;
class QWidget;

// What the shelf's context menu and the inspector do with a remote machine.
namespace quillmoor::RemoteMachineActions {

void editRemoteMachine(const qm::RemoteMachine& machine);
// Asks first; removes only on Remove.
void removeRemoteMachine(const qm::RemoteMachine& machine);
void openRemoteInVSCode(const qm::RemoteMachine& machine);
// A fresh reachability check, the machine selected, then a connection test whose report shows as
// an alert.
void testRemoteConnection(const qm::RemoteMachine& machine);
void showConnectionReport(const qm::ConnectionReport& report, const qm::RemoteMachine& machine);
// Stamps the connection when the launcher opened something.
void recordConnectionIfOpened(
    const qm::RemoteMachine& machine, const std::function<bool(const qm::RemoteMachine&)>& launcher);

// The graphical ways in; each says whether something was opened.
bool openRemoteDesktop(const qm::RemoteMachine& machine);
bool openScreenSharing(const qm::RemoteMachine& machine);
bool openScreenSharingTunnel(const qm::RemoteMachine& machine);

// The alert of a finished test: its title, its text and whether it warns.
struct ReportAlert {
    std::string title;
    std::string text;
    bool warns = false;
};
ReportAlert reportAlert(const qm::ConnectionReport& report, const std::string& name);

// The shelf's context menu of a machine.
QMenu* makeContextMenu(const qm::RemoteMachine& machine, QWidget* parent);

}
