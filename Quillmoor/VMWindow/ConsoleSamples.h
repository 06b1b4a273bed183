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
// The CD/DVD menu of a stopped VM with a disc in and recent discs, drawn as a panel.
QWidget* sampleRemovableMediaMenu();

}
