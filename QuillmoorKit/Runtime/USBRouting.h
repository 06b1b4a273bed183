#pragma once

#include "Platform/Core/Json.h"
#include "Platform/Core/UUID.h"
#include "Platform/USB/USBHostDevice.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

// One host USB device as the device registry describes it.
struct USBDeviceInfo {
    uint64_t registryID = 0;
    std::optional<std::string> productName;
    std::optional<std::string> vendorName;
    int64_t vendorID = 0;
    int64_t productID = 0;
    std::optional<std::string> serialNumber;
    std::optional<int64_t> locationID;
    std::optional<int64_t> deviceClass;
    bool operator==(const USBDeviceInfo&) const = default;

    // None without a vendor or product identifier.
    static std::optional<USBDeviceInfo> fromProperties(uint64_t registryID, const Json& properties);
    // The devices plugged into the host now, read from the kernel's tree under `root`.
    static std::vector<USBDeviceInfo> hostDevices(const std::filesystem::path& root = USBHostDevice::systemRoot);
    std::string displayName() const;
    bool hasSerialNumber() const;
    bool isRoutable() const { return deviceClass != 9; }
    std::string rememberKey() const;
};

enum class USBConnectPreference { ask, mac, vm };
std::string_view toString(USBConnectPreference preference);
std::optional<USBConnectPreference> usbConnectPreference(std::string_view raw);
std::string_view title(USBConnectPreference preference);

struct USBRememberedChoice {
    // None: keep the device on the Mac; else the VM it goes to.
    std::optional<UUID> vm;
    bool operator==(const USBRememberedChoice&) const = default;
    static USBRememberedChoice mac() { return {}; }
    static std::optional<USBRememberedChoice> fromStoredValue(std::string_view stored);
    std::string storedValue() const;
};

struct USBRouteDecision {
    enum class Kind { connect, ask, keepOnMac };
    Kind kind = Kind::keepOnMac;
    std::optional<UUID> vm;
    bool operator==(const USBRouteDecision&) const = default;
};

namespace USBRememberedDevices {
    std::vector<std::string> keys(const std::vector<std::string>& names, std::string_view prefix);
}

namespace USBRouting {
    USBRouteDecision decide(const USBDeviceInfo& device, USBConnectPreference preference,
        const std::optional<UUID>& frontVM, const std::set<UUID>& runningVMs,
        const std::optional<USBRememberedChoice>& remembered);
}

}
