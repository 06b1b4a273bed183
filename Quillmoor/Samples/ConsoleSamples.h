#pragma once

#include <QString>
#include <memory>

class QWidget;

namespace qm {
class VMItem;
}

namespace quillmoor {

// A sample VM, not on disk, with its serial console on or off.
std::shared_ptr<qm::VMItem> sampleConsoleItem(const QString& name, bool serialConsole);
// The console window of a sample VM: "output" with a boot log, "none" without a serial console.
QWidget* sampleConsoleWindow(const QString& kind);
// A VM window of a run that discards its changes: orange border and badge.
QWidget* sampleDisposableVMWindow();
// A VM window while its VM is being cloned: the activity panel with progress and Cancel.
QWidget* sampleBusyVMWindow();
// The CD/DVD menu of a stopped VM with a disc in and recent discs, drawn as a panel.
QWidget* sampleRemovableMediaMenu();
// The Sharing popover of a Linux VM with two shared folders, or of an engine VM with none.
QWidget* sampleSharingPopover(bool engine);

}
