/*
 * Checks device discovery against folders built to look like the kernel's USB tree. One test uses
 * plain folders with good, malformed and oversized attributes and compares the exact properties;
 * the other follows symbolic links as the kernel lays them out, and also reads the real tree where
 * the host has one. Both build their input with makeDevice inside a temporary folder.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/USB/USBHostDevice.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace qm {
namespace {

    namespace fs = std::filesystem;

    // Writes each map entry as one file in the device's folder. Binary mode keeps the newlines and
    // the ill-formed bytes exactly as given.
    void makeDevice(const fs::path& root, const std::string& name, const std::map<std::string, std::string>& files)
    {
        fs::create_directories(root / name);
        for (auto& [file, text] : files)
            std::ofstream(root / name / file, std::ios::binary) << text;
    }

    TEST(USBHostDevice, ReadsDevicesWithRegistryNames)
    {
        TemporaryFolder folder;
        auto root = folder.path();
        // The root hub and the interface on the next line must both be filtered out by name,
        // although their files are well formed.
        makeDevice(root, "usb1", { { "idVendor", "1d6b\n" }, { "idProduct", "0002\n" }, { "bDeviceClass", "09\n" } });
        makeDevice(root, "1-0:1.0", { { "bInterfaceClass", "09\n" } });
        makeDevice(root, "1-2.3",
            { { "idVendor", "046d\n" }, { "idProduct", "c31c\n" }, { "bDeviceClass", "00\n" },
                { "product", "USB Keyboard\n" }, { "manufacturer", "Logitech\n" }, { "serial", "AB12\n" },
                { "busnum", "1\n" }, { "devnum", "7\n" } });
        makeDevice(root, "1-2", { { "idVendor", "05e3\n" }, { "idProduct", "0610\n" }, { "bDeviceClass", "09\n" } });
        // Here "zz" isn't hexadecimal and "12345" has a digit too many, so each is dropped for its
        // own reason. The product name holds two bytes that can't occur in UTF-8.
        makeDevice(
            root, "2-1", { { "idVendor", "zz\n" }, { "idProduct", "12345\n" }, { "product", "Bad\xff\xc0name\n" } });
        makeDevice(root, "2-16", { { "idVendor", "1a2b\n" }, { "idProduct", "00c3\n" } });
        // The dash sits at index 3, which is still allowed, so this name gets as far as parsing
        // "not" as a bus number and fails there.
        makeDevice(root, "not-a-device", {});
        // At 5000 bytes the file is over the 4096 limit on attributes; the device itself must
        // still be listed.
        makeDevice(root, "3-1", { { "idVendor", std::string(5000, '1') } });

        auto devices = USBHostDevice::discover(root);
        std::map<std::string, Json> byName;
        for (auto& device : devices)
            byName[device.name] = device.properties;
        // The five are 1-2, 1-2.3, 2-1, 2-16 and 3-1. Indexing the map with a missing name would
        // quietly add an empty entry, so the count is asserted first.
        ASSERT_EQ(byName.size(), 5u);
        EXPECT_EQ(devices.front().name, "1-2");

        EXPECT_EQ(byName["1-2.3"],
            (Json { { "idVendor", 0x046d }, { "idProduct", 0xc31c }, { "bDeviceClass", 0 },
                { "USB Product Name", "USB Keyboard" }, { "USB Vendor Name", "Logitech" },
                { "USB Serial Number", "AB12" }, { "locationID", 0x01230000 } }));
        // Index 1 relies on the name order, in which "1-2" comes just before "1-2.3".
        EXPECT_EQ(devices[1].registryID, (uint64_t(1) << 32) | 7);
        EXPECT_EQ(byName["1-2"]["bDeviceClass"], 9);
        // Unparsable identifiers are left out, bytes that aren't UTF-8 replaced.
        EXPECT_FALSE(byName["2-1"].contains("idVendor"));
        EXPECT_FALSE(byName["2-1"].contains("idProduct"));
        EXPECT_EQ(byName["2-1"]["USB Product Name"], "Bad\uFFFD\uFFFDname");
        // A port beyond one nibble has no registry location.
        EXPECT_FALSE(byName["2-16"].contains("locationID"));
        EXPECT_FALSE(byName["3-1"].contains("idVendor"));

        // A missing root must give an empty list and not throw.
        EXPECT_TRUE(USBHostDevice::discover(root / "missing").empty());
    }

    // The kernel's layout: the bus folder holds links into the device tree, named as the devices are.
    fs::path kernelShapedTree(const fs::path& sys)
    {
        // The real folders are nested as the hardware is: controller, root hub, device, interface.
        auto controller = sys / "devices/pci0000:00/0000:00:14.0";
        makeDevice(
            controller, "usb1", { { "idVendor", "1d6b\n" }, { "idProduct", "0002\n" }, { "bDeviceClass", "09\n" } });
        makeDevice(controller / "usb1", "1-0:1.0", { { "bInterfaceClass", "09\n" } });
        makeDevice(controller / "usb1", "1-4",
            { { "idVendor", "0781\n" }, { "idProduct", "5583\n" }, { "bDeviceClass", "00\n" },
                { "product", "Ultra Fit\n" }, { "manufacturer", "SanDisk\n" }, { "busnum", "1\n" },
                { "devnum", "3\n" } });
        makeDevice(controller / "usb1/1-4", "1-4:1.0", { { "bInterfaceClass", "08\n" } });
        auto bus = sys / "bus/usb/devices";
        fs::create_directories(bus);
        // Each link takes the last part of its path as its name, so "usb1/1-4" appears as "1-4" in
        // the bus folder. The targets are relative to that folder.
        for (auto device : { "usb1", "usb1/1-0:1.0", "usb1/1-4", "usb1/1-4/1-4:1.0" })
            fs::create_directory_symlink(fs::relative(controller / device, bus), bus / fs::path(device).filename());
        return bus;
    }

    // This host's own tree where it has one, and one laid out as the kernel lays it out in any case.
    TEST(USBHostDevice, ReadsThisHostsTree)
    {
        TemporaryFolder folder;
        auto built = kernelShapedTree(folder.path() / "sys");
        // Of the four links only "1-4" is a device. Without this count the loop below would pass
        // on an empty list.
        ASSERT_EQ(USBHostDevice::discover(built).size(), 1u);
        // On a host without the system tree, discovery gives nothing and only the built one is
        // checked.
        for (const auto& root : { fs::path(USBHostDevice::systemRoot), built }) {
            for (auto& device : USBHostDevice::discover(root)) {
                EXPECT_TRUE(device.properties.contains("idVendor")) << device.name;
                EXPECT_NO_THROW(device.properties.dump()) << device.name;
            }
        }
    }

}
}
