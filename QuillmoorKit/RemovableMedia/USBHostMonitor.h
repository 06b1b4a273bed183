#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Runtime/USBRouting.h"

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

class VMItem;

// The host's USB devices and which VM holds each. Nothing here discovers devices or connects
// them to a VM yet: the monitor starts empty and stays so, and its menu says so. Main queue only.
class USBHostMonitor {
public:
    static USBHostMonitor& shared();

    const std::vector<USBDeviceInfo>& devices() const { return m_devices.get(); }
    const std::map<uint64_t, UUID>& connections() const { return m_connections.get(); }
    std::optional<USBDeviceInfo> device(uint64_t registryID) const;
    // Releases every device the VM holds.
    void forgetVM(const VMItem& item);
    // Connecting and disconnecting aren't offered: a chosen device is looked at and left alone.
    void choose(uint64_t registryID, const VMItem& item);

    [[nodiscard]] Subscription observe(std::function<void()> changed);

    // "usb.connectPreference": what a device plugged in while VMs run does; unknown texts read as ask.
    static constexpr const char* preferenceKey = "usb.connectPreference";
    // The choice remembered for one device is kept under this prefix and its `rememberKey`.
    static constexpr const char* rememberedPrefix = "usb.remembered.";
    static USBConnectPreference preference(const Preferences& store);
    static void setPreference(Preferences& store, USBConnectPreference preference);
    // Where a device plugged in now goes, by the stored preference and the choice remembered for it.
    static USBRouteDecision route(const USBDeviceInfo& device, const Preferences& store,
        const std::optional<UUID>& frontVM, const std::set<UUID>& runningVMs);

    // For the record keepers that will fill it, and for tests.
    void setDevices(std::vector<USBDeviceInfo> devices) { m_devices.set(std::move(devices)); }
    void connect(uint64_t registryID, const UUID& vm, std::any attachment);

private:
    Observable<std::vector<USBDeviceInfo>> m_devices;
    Observable<std::map<uint64_t, UUID>> m_connections;
    std::map<uint64_t, std::any> m_attachedDevices;
};

// The USB Devices menu of a VM window.
struct USBMenu {
    struct Entry {
        std::string title;
        uint64_t registryID = 0;
        bool checked = false;
        bool enabled = false;
        std::optional<std::string> toolTip;
        bool operator==(const Entry&) const = default;
    };
    static constexpr const char* emptyTitle = "No USB Devices";
    // Sorted by name; empty means the one disabled "No USB Devices" item.
    static std::vector<Entry> entries(const USBHostMonitor& monitor, const UUID& vm, bool running,
        const std::function<std::optional<std::string>(const UUID&)>& vmName);
};

}
