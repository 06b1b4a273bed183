#pragma once

#include "Quillmoor/VMSettings/VMSettingsEditors.h"
#include "Quillmoor/VMSettings/VMSettingsPage.h"

namespace quillmoor {

// The pages of the sections whose rows edit the draft's hardware and devices.
VMSettingsPage* hardwarePage(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent);
VMSettingsPage* displayPage(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent);
VMSettingsPage* soundPage(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent);
VMSettingsPage* networkPage(
    const std::shared_ptr<qm::VMSettingsModel>& model, const VMSettingsEditors& editors, QWidget* parent);
VMSettingsPage* advancedPage(const std::shared_ptr<qm::VMSettingsModel>& model, QWidget* parent);
// The macOS guest's pointing-device rows above the keyboard settings.
void addMacInputRows(VMSettingsPage* page);

}
