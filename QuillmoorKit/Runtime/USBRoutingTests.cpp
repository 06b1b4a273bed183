/*
 * Covers the path from raw USB properties to a routing decision, including the stored text forms.
 * Most tests build devices from small property objects through the `device` helper; the last one
 * writes a folder tree shaped like the kernel's and reads it back. Names and decisions are checked
 * as tables, where each row isolates one rule.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Runtime/USBRouting.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace qm {
namespace {

    // Sets the identifiers last, so they replace any in `properties`. With both present the result
    // always has a value, which makes the dereference valid.
    USBDeviceInfo device(Json properties)
    {
        properties.update(Json { { "idVendor", 0x1a2b }, { "idProduct", 0x00c3 } });
        return *USBDeviceInfo::fromProperties(7, properties);
    }

    TEST(USBDeviceInfo, PropertiesAndNames)
    {
        // A missing product identifier and one given as text are both refused, while a whole
        // number in floating-point form passes.
        EXPECT_FALSE(USBDeviceInfo::fromProperties(1, Json { { "idVendor", 1 } }));
        EXPECT_FALSE(USBDeviceInfo::fromProperties(1, Json { { "idVendor", 1 }, { "idProduct", "2" } }));
        EXPECT_EQ(USBDeviceInfo::fromProperties(1, Json { { "idVendor", 1.0 }, { "idProduct", 2 } })->vendorID, 1);

        // In order: vendor in front, vendor already in the product name, vendor of 17 characters
        // (one over the limit), trimmed fallback name, an empty first key that blocks the
        // fallback, and no names at all.
        const std::pair<Json, std::string> names[] = {
            { { { "USB Product Name", "Keyboard K120" }, { "USB Vendor Name", "Acme" } }, "Acme Keyboard K120" },
            { { { "USB Product Name", "Acme USB Receiver" }, { "USB Vendor Name", "acme" } }, "Acme USB Receiver" },
            { { { "USB Product Name", "Mouse" }, { "USB Vendor Name", "Seventeen Letters" } }, "Mouse" },
            { { { "kUSBProductString", " Mouse \n" } }, "Mouse" },
            { { { "USB Product Name", "" }, { "kUSBProductString", "Ignored" }, { "USB Vendor Name", "Acme" } },
                "Acme Device" },
            { Json::object(), "USB Device 1A2B:00C3" },
        };
        for (auto& [properties, name] : names)
            EXPECT_EQ(device(properties).displayName(), name);

        EXPECT_EQ(device({ { "USB Serial Number", "S1" }, { "locationID", 5 } }).rememberKey(), "1a2b:00c3:S1");
        // A blank serial number is trimmed to none when the properties are read, so the key falls
        // back to the location.
        auto blankSerial = device({ { "USB Serial Number", "   " }, { "locationID", 5 } });
        EXPECT_FALSE(blankSerial.hasSerialNumber());
        EXPECT_EQ(blankSerial.rememberKey(), "1a2b:00c3@5");
        EXPECT_EQ(device(Json::object()).rememberKey(), "1a2b:00c3");
        EXPECT_FALSE(device({ { "bDeviceClass", 9 } }).isRoutable());
    }

    TEST(USBRouting, DecisionTable)
    {
        auto vmA = UUID::random(), vmB = UUID::random();
        // Only vmA runs. Rows that name vmB therefore test a stopped VM, either as the remembered
        // one or as the front one.
        std::set<UUID> running { vmA };
        auto serial = device({ { "USB Serial Number", "S1" } });
        auto noSerial = device(Json::object());
        auto hub = device({ { "bDeviceClass", 9 } });
        using Kind = USBRouteDecision::Kind;
        auto rememberA = USBRememberedChoice { vmA };
        auto rememberB = USBRememberedChoice { vmB };
        struct Case {
            USBDeviceInfo device;
            USBConnectPreference preference;
            std::optional<UUID> front;
            std::optional<USBRememberedChoice> remembered;
            USBRouteDecision expected;
        };
        // Preferences are picked to disagree with the expected result where an earlier rule should
        // win. The third row, for instance, prefers the host and has no front VM, yet connects to
        // vmA because that choice was remembered and the device has a serial number. The fourth
        // differs only in lacking the serial number, which turns the connection into a question.
        const Case cases[] = {
            { hub, USBConnectPreference::vm, vmA, rememberA, { Kind::keepOnMac, std::nullopt } },
            { serial, USBConnectPreference::vm, vmA, USBRememberedChoice::mac(), { Kind::keepOnMac, std::nullopt } },
            { serial, USBConnectPreference::mac, std::nullopt, rememberA, { Kind::connect, vmA } },
            { noSerial, USBConnectPreference::mac, std::nullopt, rememberA, { Kind::ask, vmA } },
            { serial, USBConnectPreference::vm, vmA, rememberB, { Kind::connect, vmA } }, // stopped VM ignored
            { serial, USBConnectPreference::vm, std::nullopt, std::nullopt, { Kind::keepOnMac, std::nullopt } },
            { serial, USBConnectPreference::vm, vmB, std::nullopt, { Kind::keepOnMac, std::nullopt } },
            { serial, USBConnectPreference::ask, vmA, std::nullopt, { Kind::ask, vmA } },
            { serial, USBConnectPreference::mac, vmA, std::nullopt, { Kind::keepOnMac, std::nullopt } },
        };
        for (auto& c : cases)
            EXPECT_EQ(USBRouting::decide(c.device, c.preference, c.front, running, c.remembered), c.expected);
    }

    TEST(USBRouting, StoredFormsAndKeys)
    {
        EXPECT_EQ(USBRememberedChoice::fromStoredValue("mac"), USBRememberedChoice::mac());
        // The word for the host is case-sensitive, and "MAC" is no identifier either, so nothing
        // is read.
        EXPECT_FALSE(USBRememberedChoice::fromStoredValue("MAC"));
        auto id = UUID::random();
        // Identifiers, unlike the fixed words, are read in either case.
        std::string lower = id.text();
        for (auto& c : lower)
            c = char(std::tolower(uint8_t(c)));
        EXPECT_EQ(USBRememberedChoice::fromStoredValue(lower), USBRememberedChoice { id });
        EXPECT_EQ((USBRememberedChoice { id }).storedValue(), id.text());
        EXPECT_EQ(usbConnectPreference("vm"), USBConnectPreference::vm);
        EXPECT_FALSE(usbConnectPreference("VM"));
        EXPECT_EQ(title(USBConnectPreference::mac), "Keep It on This Computer");
        // "usb." has nothing after the prefix and "x.a" has another prefix. The two names left
        // come back sorted, not in the order given.
        EXPECT_EQ(USBRememberedDevices::keys({ "usb.b", "usb.", "x.a", "usb.a" }, "usb."),
            (std::vector<std::string> { "usb.a", "usb.b" }));
    }

    TEST(USBDeviceInfo, HostDevicesFromTheKernelTree)
    {
        TemporaryFolder folder;
        // Writes one file per attribute with a line end after the value, so reading has to strip
        // it.
        auto add = [&](const std::string& name, std::map<std::string, std::string> files) {
            std::filesystem::create_directories(folder.path() / name);
            for (auto& [file, text] : files)
                std::ofstream(folder.path() / name / file) << text << "\n";
        };
        add("1-4", { { "idVendor", "1a2b" }, { "idProduct", "00c3" }, { "serial", "   " } });
        add("1-5",
            { { "idVendor", "046d" }, { "idProduct", "c31c" }, { "product", "Keyboard K120" },
                { "manufacturer", "Acme" }, { "serial", "X1" } });
        // Has no identifier files, which is why two devices are expected from three folders.
        add("1-6", { { "product", "No identifiers" } });
        auto devices = USBDeviceInfo::hostDevices(folder.path());
        ASSERT_EQ(devices.size(), 2u);
        // Checking by index relies on folder 1-4 being listed before 1-5.
        EXPECT_EQ(devices[0].displayName(), "USB Device 1A2B:00C3");
        // No location file is written, so the number comes from the folder name. 20971520 is
        // 0x01400000: for 1-4, the 1 fills the top byte and the 4 the next hex digit. The blank
        // serial number is what brings the location into the key.
        EXPECT_EQ(devices[0].rememberKey(), "1a2b:00c3@20971520");
        EXPECT_FALSE(devices[0].hasSerialNumber());
        EXPECT_EQ(devices[1].displayName(), "Acme Keyboard K120");
        // With a real serial number the location is left out, so this key would be the same on
        // another port.
        EXPECT_EQ(devices[1].rememberKey(), "046d:c31c:X1");
    }

}
}
