#include "QuillmoorKit/RemovableMedia/USBHostMonitor.h"

#include "QuillmoorKit/Runtime/VMItem.h"

#include <algorithm>

namespace qm {

USBHostMonitor& USBHostMonitor::shared()
{
    static USBHostMonitor monitor;
    return monitor;
}

std::optional<USBDeviceInfo> USBHostMonitor::device(uint64_t registryID) const
{
    for (auto& device : devices())
        if (device.registryID == registryID)
            return device;
    return std::nullopt;
}

void USBHostMonitor::forgetVM(const VMItem& item)
{
    auto entries = connections();
    for (auto& [registryID, vm] : entries) {
        if (vm != item.id())
            continue;
        m_connections.modify([&, id = registryID](auto& map) { map.erase(id); });
        m_attachedDevices.erase(registryID);
    }
}

void USBHostMonitor::choose(uint64_t registryID, const VMItem& item)
{
    auto found = device(registryID);
    if (!found)
        return;
    // Whether it is this VM's or another's, no step follows: connecting isn't built.
    (void)item;
}

void USBHostMonitor::connect(uint64_t registryID, const UUID& vm, std::any attachment)
{
    m_attachedDevices[registryID] = std::move(attachment);
    m_connections.modify([&](auto& map) { map[registryID] = vm; });
}

USBConnectPreference USBHostMonitor::preference(const Preferences& store)
{
    return usbConnectPreference(store.stringValue(preferenceKey, "")).value_or(USBConnectPreference::ask);
}

void USBHostMonitor::setPreference(Preferences& store, USBConnectPreference preference)
{
    store.setValue(preferenceKey, std::string(toString(preference)));
}

USBRouteDecision USBHostMonitor::route(const USBDeviceInfo& device, const Preferences& store,
    const std::optional<UUID>& frontVM, const std::set<UUID>& runningVMs)
{
    auto remembered
        = USBRememberedChoice::fromStoredValue(store.stringValue(rememberedPrefix + device.rememberKey(), ""));
    return USBRouting::decide(device, preference(store), frontVM, runningVMs, remembered);
}

Subscription USBHostMonitor::observe(std::function<void()> changed)
{
    auto devices = m_devices.subscribe([changed](const auto&) { changed(); });
    auto connections = m_connections.subscribe([changed](const auto&) { changed(); });
    auto both = std::make_shared<std::pair<Subscription, Subscription>>(std::move(devices), std::move(connections));
    return Subscription([both] { both->first.reset(), both->second.reset(); });
}

std::vector<USBMenu::Entry> USBMenu::entries(const USBHostMonitor& monitor, const UUID& vm, bool running,
    const std::function<std::optional<std::string>(const UUID&)>& vmName)
{
    auto devices = monitor.devices();
    std::stable_sort(devices.begin(), devices.end(),
        [](const USBDeviceInfo& a, const USBDeviceInfo& b) { return a.displayName() < b.displayName(); });
    std::vector<Entry> entries;
    for (auto& device : devices) {
        Entry entry { device.displayName(), device.registryID, false, running, std::nullopt };
        if (auto holder = monitor.connections().find(device.registryID); holder != monitor.connections().end()) {
            if (holder->second == vm) {
                entry.checked = true;
                entry.enabled = true;
            } else {
                entry.enabled = false;
                entry.toolTip = "Connected to “" + vmName(holder->second).value_or("another VM") + "”";
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}
