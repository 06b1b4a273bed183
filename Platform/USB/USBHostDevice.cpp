/*
 * Lists the host's USB devices by reading small text files below a sysfs-like root. Discovery
 * collects and sorts the entry names, keeps those that portPath can parse, and fills the
 * properties through attribute and number. These helpers report trouble as an empty optional, so a
 * bad file costs one property and not the device. The parsed port path also supplies the location
 * and a fallback for the bus number.
 */
#include "Platform/USB/USBHostDevice.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace qm {

namespace fs = std::filesystem;

namespace {

    // The kernel limits descriptor strings well below this.
    constexpr size_t maximumAttributeBytes = 4096;

    // Asks for one byte over the limit so that a file of exactly 4096 bytes can be told from a
    // longer one, which is refused rather than cut. One trailing newline is dropped; other
    // whitespace stays.
    std::optional<std::string> attribute(const fs::path& device, const char* name)
    {
        try {
            auto text = FileIO::read(device / name, maximumAttributeBytes + 1);
            if (text.size() > maximumAttributeBytes)
                return std::nullopt;
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            return text;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The whole text must be digits of `base`, without sign, prefix or spaces. With base 16 and
    // four digits "046d" gives 0x046d, while "12345" is too long and "zz" doesn't parse.
    std::optional<uint64_t> number(const fs::path& device, const char* name, int base, size_t maxDigits)
    {
        auto text = attribute(device, name);
        if (!text || text->empty() || text->size() > maxDigits)
            return std::nullopt;
        uint64_t value = 0;
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value, base);
        if (error != std::errc() || end != text->data() + text->size())
            return std::nullopt;
        return value;
    }

    // "3-1.4.2": bus 3, then the port at each hub from the root down.
    std::optional<std::pair<uint64_t, std::vector<uint64_t>>> portPath(const std::string& name)
    {
        // The bus has one to three digits, so a dash at index 0 or beyond 3 can't belong to a
        // device name.
        auto dash = name.find('-');
        if (dash == std::string::npos || dash == 0 || dash > 3)
            return std::nullopt;
        auto parse = [](std::string_view text) -> std::optional<uint64_t> {
            uint64_t value = 0;
            if (text.empty() || text.size() > 3)
                return std::nullopt;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size())
                return std::nullopt;
            return value;
        };
        auto bus = parse(std::string_view(name).substr(0, dash));
        if (!bus)
            return std::nullopt;
        std::vector<uint64_t> ports;
        std::string_view rest = std::string_view(name).substr(dash + 1);
        // Takes one port per round. For "3-1.4.2" the rest goes "1.4.2", "4.2", "2" and the ports
        // become 1, 4, 2. An empty piece, as after a trailing dot, fails in parse.
        while (true) {
            auto dot = rest.find('.');
            auto port = parse(rest.substr(0, dot));
            if (!port)
                return std::nullopt;
            ports.push_back(*port);
            if (dot == std::string_view::npos)
                break;
            rest = rest.substr(dot + 1);
        }
        return std::make_pair(*bus, ports);
    }

    // The registry's location: bus in the top byte, then one nibble per port; none when it
    // doesn't fit that form.
    std::optional<uint64_t> locationID(uint64_t bus, const std::vector<uint64_t>& ports)
    {
        // Six nibbles fill the 24 bits below the bus, so a seventh hop would have no place.
        if (bus > 0xFF || ports.size() > 6)
            return std::nullopt;
        uint64_t location = bus << 24;
        int shift = 20;
        for (auto port : ports) {
            // A zero nibble means that no hop is there; port 0 would make "1-2.0" look the same as
            // "1-2".
            if (port == 0 || port > 0xF)
                return std::nullopt;
            // For "1-2.3" this adds 2 << 20 and then 3 << 16 to 1 << 24, giving 0x01230000.
            location |= port << shift;
            shift -= 4;
        }
        return location;
    }

}

std::vector<USBHostDevice> USBHostDevice::discover(const fs::path& root)
{
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = fs::directory_iterator(root, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        auto name = it->path().filename().string();
        // Interfaces carry a configuration after a colon; root hubs are the controllers themselves.
        if (name.find(':') == std::string::npos && name.rfind("usb", 0) != 0)
            names.push_back(name);
    }
    // Directory iteration has no defined order. The sort compares text, so "1-10" comes before
    // "1-2".
    std::sort(names.begin(), names.end());

    std::vector<USBHostDevice> devices;
    for (auto& name : names) {
        auto path = portPath(name);
        if (!path)
            continue;
        auto folder = root / name;
        USBHostDevice device;
        device.name = name;
        auto vendor = number(folder, "idVendor", 16, 4);
        auto product = number(folder, "idProduct", 16, 4);
        if (vendor)
            device.properties["idVendor"] = *vendor;
        if (product)
            device.properties["idProduct"] = *product;
        if (auto deviceClass = number(folder, "bDeviceClass", 16, 2))
            device.properties["bDeviceClass"] = *deviceClass;
        // Strings from a device may hold any bytes; repairing them keeps the property valid UTF-8.
        if (auto text = attribute(folder, "product"))
            device.properties["USB Product Name"] = UnicodeText::repairedUTF8(*text);
        if (auto text = attribute(folder, "manufacturer"))
            device.properties["USB Vendor Name"] = UnicodeText::repairedUTF8(*text);
        if (auto text = attribute(folder, "serial"))
            device.properties["USB Serial Number"] = UnicodeText::repairedUTF8(*text);
        if (auto location = locationID(path->first, path->second))
            device.properties["locationID"] = *location;
        // The bus falls back to the one in the name, the device number to 0. Bus 1 with device 7
        // gives 0x100000007.
        auto bus = number(folder, "busnum", 10, 3).value_or(path->first);
        auto address = number(folder, "devnum", 10, 3).value_or(0);
        device.registryID = (bus << 32) | address;
        devices.push_back(std::move(device));
    }
    return devices;
}

}
