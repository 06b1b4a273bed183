/*
 * Connects the model and the guest network monitor in both directions.
 */
#include "QuillmoorKit/AppModel/GuestLinks.h"

namespace qm::GuestLinks {

void connect(AppModel& model, std::string hostVersion, GuestNetworkMonitor& monitor, LinuxAgentServices& agents)
{
    agents.setHostVersion(std::move(hostVersion));
    // The monitor may outlive the model, so it holds only a weak pointer and sees an empty list
    // once the model is gone.
    std::weak_ptr<AppModel> weak = model.weak_from_this();
    GuestNetworkMonitor::Environment environment;
    environment.items = [weak] {
        std::vector<std::shared_ptr<VMItem>> items;
        if (auto self = weak.lock()) {
            items = self->itemList();
            auto disposable = self->disposableItems();
            items.insert(items.end(), disposable.begin(), disposable.end());
        }
        return items;
    };
    monitor.configure(std::move(environment));
    // The monitor is captured by reference and must outlive this hook.
    model.services.guestNetworkRunStateChanged
        = [&monitor](const std::shared_ptr<VMItem>& item, bool active) { monitor.vmRunStateChanged(item, active); };
}

}
