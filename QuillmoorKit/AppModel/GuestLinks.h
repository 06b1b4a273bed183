#pragma once

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/GuestIntegration/GuestNetworkMonitor.h"

#include <string>

namespace qm::GuestLinks {

// Points the guest network monitor (and through it the Linux agent registry) at the model's
// library and disposable runs, and the model's run-state fan-out at the monitor.
void connect(AppModel& model, std::string hostVersion, GuestNetworkMonitor& monitor = GuestNetworkMonitor::shared(),
    LinuxAgentServices& agents = LinuxAgentServices::shared());

}
