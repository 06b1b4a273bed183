#pragma once

#include "Platform/Core/Json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qm {

// One USB device plugged into the host, read from the kernel's sysfs tree. Its properties carry
// the device registry's names: "idVendor", "idProduct" and "bDeviceClass" (integers),
// "USB Product Name", "USB Vendor Name" and "USB Serial Number" (strings, valid UTF-8) and
// "locationID" (bus and port path, one nibble per hop), each only where the device tells it.
struct USBHostDevice {
    // The kernel's name of the device: bus, dash, port path ("1-2.3").
    std::string name;
    // Bus number in the high half, device number in the low: unique while the device stays plugged.
    uint64_t registryID = 0;
    Json properties = Json::object();

    static constexpr const char* systemRoot = "/sys/bus/usb/devices";
    // The devices below `root`, in name order; root hubs and interfaces are left out. A missing
    // or unreadable root gives none, and an entry whose files can't be read is skipped.
    static std::vector<USBHostDevice> discover(const std::filesystem::path& root = systemRoot);
};

}
