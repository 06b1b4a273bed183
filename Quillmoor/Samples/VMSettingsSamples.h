#pragma once

#include "QuillmoorKit/VMSettings/VMSettingsModel.h"

#include <QWidget>
#include <functional>

namespace quillmoor::VMSettingsSamples {

// The settings window of one of the sample library's VMs, on a section, with an optional edit
// of its draft.
QWidget* settings(const char* vm, qm::VMSettingsSection section, std::function<void(qm::VMConfig&)> edit = {});

// A VM's settings over the sample library, for the screenshots: a stopped VM on General, the
// same with a grown disk, a suspended VM whose edit discards its saved state, and a running VM
// with a change it can't take, on Hardware and on Keyboard and Pointer.
QWidget* stoppedGeneral();
QWidget* stoppedDisplay();
QWidget* suspendedHardware();
QWidget* runningHardware();
QWidget* runningKeyboard();
// A suspended VM's network with an address it can't use.
QWidget* stoppedNetwork();

}
