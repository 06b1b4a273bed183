#pragma once

#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Engine/QEMUMachineConfig.h"
#include "QuillmoorKit/Engine/QEMUPortForwardRule.h"

#include <vector>

namespace qm {

// The engine options a user edits in a VM's settings, kept in Config.json under "qemu".
struct QEMUGuestOptions {
    std::vector<QEMUPortForwardRule> portForwards;
    QEMUNetworkCard networkCard = QEMUNetworkCard::automatic;
    bool guestDriversInstalled = false;

    bool operator==(const QEMUGuestOptions&) const = default;

    // Reading never fails: what cannot be read takes its default. A rule that cannot be read is
    // left out alone, so saving the options again keeps every other rule.
    static QEMUGuestOptions forConfig(const VMConfig& config);
    // Removes "qemu" when every option holds its default.
    void store(VMConfig& config) const;

    static QEMUGuestOptions fromJson(const Json& json);
    Json toJson() const;
};

}
