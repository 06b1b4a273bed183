/*
 * Describes host USB devices and decides whether a newly seen one goes to a VM, stays on the host
 * or needs a question. Registry properties become a USBDeviceInfo, whose remember key names the
 * device in stored choices. A stored choice is read back as a USBRememberedChoice and, with the
 * general preference and the VMs' state, feeds `USBRouting::decide`. The functions keep no state
 * between calls.
 */
#include "QuillmoorKit/Runtime/USBRouting.h"

#include "Platform/Text/Text.h"

#include <algorithm>
#include <cstdio>

namespace qm {

namespace {

    // The fallback key counts only when the first key is absent. A first key that is present but
    // empty, blank or not a string gives none, even if the fallback holds a name.
    std::optional<std::string> text(const Json& properties, const char* key, const char* fallbackKey)
    {
        auto found = properties.find(key);
        if (found == properties.end())
            found = properties.find(fallbackKey);
        if (found == properties.end() || !found->is_string())
            return std::nullopt;
        auto value = Text::trimmed(found->get<std::string>());
        if (value.empty())
            return std::nullopt;
        return value;
    }

    // `format` must take exactly two unsigned values. Four-digit padding turns 0xc3 into 00c3; a
    // value wider than 16 bits prints more digits.
    std::string hex(const char* format, int64_t a, int64_t b)
    {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, format, unsigned(a), unsigned(b));
        return buffer;
    }

}

std::optional<USBDeviceInfo> USBDeviceInfo::fromProperties(uint64_t registryID, const Json& properties)
{
    if (!properties.is_object())
        return std::nullopt;
    // Both numbers must be readable as integers: the text "2" is refused, while 1.0 is accepted as
    // 1.
    auto vendor = JsonCoding::integerMember(properties, "idVendor");
    auto product = JsonCoding::integerMember(properties, "idProduct");
    if (!vendor || !product)
        return std::nullopt;
    USBDeviceInfo device;
    device.registryID = registryID;
    device.vendorID = *vendor;
    device.productID = *product;
    device.productName = text(properties, "USB Product Name", "kUSBProductString");
    device.vendorName = text(properties, "USB Vendor Name", "kUSBVendorString");
    device.serialNumber = text(properties, "USB Serial Number", "kUSBSerialNumberString");
    device.locationID = JsonCoding::integerMember(properties, "locationID");
    device.deviceClass = JsonCoding::integerMember(properties, "bDeviceClass");
    return device;
}

std::vector<USBDeviceInfo> USBDeviceInfo::hostDevices(const std::filesystem::path& root)
{
    std::vector<USBDeviceInfo> devices;
    // Devices without readable identifiers are left out, so the result can be shorter than what
    // was discovered.
    for (auto& found : USBHostDevice::discover(root))
        if (auto device = fromProperties(found.registryID, found.properties))
            devices.push_back(std::move(*device));
    return devices;
}

std::string USBDeviceInfo::displayName() const
{
    if (productName && !productName->empty()) {
        // The vendor goes in front only if it is short and not already part of the product name.
        // "Acme" and "Keyboard K120" give "Acme Keyboard K120", while "acme" adds nothing to "Acme
        // USB Receiver", and a 17-character vendor is dropped.
        if (vendorName && !vendorName->empty() && Text::graphemeCount(*vendorName) <= 16
            && !Text::containsIgnoringCase(*productName, *vendorName))
            return *vendorName + " " + *productName;
        return *productName;
    }
    if (vendorName && !vendorName->empty())
        return *vendorName + " Device";
    return hex("USB Device %04X:%04X", vendorID, productID);
}

bool USBDeviceInfo::hasSerialNumber() const
{
    return serialNumber && !Text::trimmed(*serialNumber).empty();
}

// Prefers the serial number, which stays with the device when it changes ports. Without one the
// key is tied to the location, as in 1a2b:00c3@5, and without either, all devices of the model
// share one key. Changing this format would orphan choices stored under the old keys.
std::string USBDeviceInfo::rememberKey() const
{
    auto key = hex("%04x:%04x", vendorID, productID);
    if (serialNumber && !serialNumber->empty())
        return key + ":" + *serialNumber;
    if (locationID)
        return key + "@" + std::to_string(*locationID);
    return key;
}

std::string_view toString(USBConnectPreference preference)
{
    switch (preference) {
    case USBConnectPreference::ask:
        return "ask";
    case USBConnectPreference::mac:
        return "mac";
    case USBConnectPreference::vm:
        return "vm";
    }
    return "ask";
}

std::optional<USBConnectPreference> usbConnectPreference(std::string_view raw)
{
    // Compares against `toString`, so reading and writing share one spelling, and case matters. A
    // new preference has to be added to this list too.
    for (auto preference : { USBConnectPreference::ask, USBConnectPreference::mac, USBConnectPreference::vm })
        if (toString(preference) == raw)
            return preference;
    return std::nullopt;
}

std::string_view title(USBConnectPreference preference)
{
    switch (preference) {
    case USBConnectPreference::ask:
        return "Ask";
    case USBConnectPreference::mac:
        return "Keep It on This Computer";
    case USBConnectPreference::vm:
        return "Connect It to the VM";
    }
    return "Ask";
}

// None means the text can't be read, which differs from `mac()`, a valid choice that holds no VM.
std::optional<USBRememberedChoice> USBRememberedChoice::fromStoredValue(std::string_view stored)
{
    if (stored == "mac")
        return mac();
    if (auto id = UUID::parse(stored))
        return USBRememberedChoice { *id };
    return std::nullopt;
}

std::string USBRememberedChoice::storedValue() const
{
    return vm ? vm->text() : "mac";
}

std::vector<std::string> USBRememberedDevices::keys(const std::vector<std::string>& names, std::string_view prefix)
{
    std::vector<std::string> keys;
    // A name equal to the prefix is skipped because no device key follows it.
    for (auto& name : names)
        if (name.size() > prefix.size() && name.starts_with(prefix))
            keys.push_back(name);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The first rule that applies wins: device class, a remembered host choice, a remembered VM that
// is running, then the front VM with the general preference.
USBRouteDecision USBRouting::decide(const USBDeviceInfo& device, USBConnectPreference preference,
    const std::optional<UUID>& frontVM, const std::set<UUID>& runningVMs,
    const std::optional<USBRememberedChoice>& remembered)
{
    using Kind = USBRouteDecision::Kind;
    // Class 9 is the USB hub class; hubs stay on the host whatever was remembered.
    if (device.deviceClass == 9)
        return { Kind::keepOnMac, std::nullopt };
    if (remembered && !remembered->vm)
        return { Kind::keepOnMac, std::nullopt };
    // Connecting unasked takes a serial number, since without one a different device of the same
    // model could match the key. If the remembered VM isn't running, the choice is ignored and the
    // rules below decide.
    if (remembered && runningVMs.count(*remembered->vm))
        return { device.hasSerialNumber() ? Kind::connect : Kind::ask, remembered->vm };
    // A front VM that isn't running counts as no front VM.
    if (!frontVM || !runningVMs.count(*frontVM))
        return { Kind::keepOnMac, std::nullopt };
    switch (preference) {
    case USBConnectPreference::ask:
        return { Kind::ask, frontVM };
    case USBConnectPreference::mac:
        return { Kind::keepOnMac, std::nullopt };
    case USBConnectPreference::vm:
        return { Kind::connect, frontVM };
    }
    return { Kind::keepOnMac, std::nullopt };
}

}
