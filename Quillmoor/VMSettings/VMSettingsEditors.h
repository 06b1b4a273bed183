#pragma once

#include <QWidget>
#include <functional>
#include <memory>

namespace qm {
class VMItem;
class VMSettingsModel;
}

namespace quillmoor {

// The editors inside a VM's settings that store their changes at once through the item rather
// than through the draft: drives, network cards, the engine's network and port forwards, and
// shared folders. Each factory builds its editor for the window's model (`model->item()` is the
// VM). The settings pages place them; `standard()` is what the application uses.
struct VMSettingsEditors {
    using Factory = std::function<QWidget*(const std::shared_ptr<qm::VMSettingsModel>&, QWidget* parent)>;

    // The whole Drives page (under its own title, without a form section around it).
    Factory drives;
    // The primary card's mode, above the MAC address row.
    Factory primaryCardMode;
    // Under the Network rows, for VMs the framework runs (and VMs whose settings can't be read).
    Factory networkCards;
    // Under the Network rows, for VMs the engine runs.
    Factory engineNetwork;
    // In the Sharing page under "Shared folders", for VMs the framework runs.
    Factory sharedFolders;

    static VMSettingsEditors standard();
};

}
