/*
 * Tests how VMConfig reads and writes its device-related extras. Raw JSON is put straight into
 * unknownKeys, past the setters, to check what the typed getters make of it; then the setters run
 * and the stored keys are checked. Further cases set restoredDeviceLayout to see how it changes
 * the answers for the USB controller and the Linux tools disc.
 */
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    VMConfig configFor(GuestOS guest)
    {
        return VMConfig(UUID::random(), VMSpec::defaults(guest, CPUArch::arm64), std::nullopt);
    }

    TEST(DeviceSettings, ForgivingPerMember)
    {
        struct Case {
            const char* stored;
            DeviceSettings expected;
        } cases[] = {
            { R"({"macInput":"ps2"})", {} },
            { R"({"entropy":false})", { MacInputDevices::mac, false, true } },
            { R"({"macInput":"usb","memoryBalloon":"no"})", { MacInputDevices::usb, true, true } },
            { R"("usb")", {} },
            { R"([1])", {} },
        };
        // The last two stored values aren't objects, so DeviceSettings::fromJson throws on them,
        // yet devices() must still answer with the standard settings.
        for (const Case& c : cases) {
            VMConfig config = configFor(GuestOS::macOS);
            config.unknownKeys["devices"] = JSONValue::fromJson(Json::parse(c.stored));
            EXPECT_EQ(config.devices(), c.expected) << c.stored;
        }
        VMConfig config = configFor(GuestOS::macOS);
        EXPECT_EQ(config.devices(), DeviceSettings::standard());
        // One member differs from the standard, so the key is written with all three members.
        config.setDevices({ MacInputDevices::usb, true, true });
        EXPECT_EQ(config.unknownKeys.at("devices").toJson(),
            Json::parse(R"({"macInput":"usb","entropy":true,"memoryBalloon":true})"));
        // Going back to the standard must take the key away, not store the defaults.
        config.setDevices(DeviceSettings::standard());
        EXPECT_FALSE(config.unknownKeys.contains("devices"));
    }

    TEST(DeviceSettings, TrueOnlyFlags)
    {
        for (const char* key : { "serialConsole", "runsInBackground" }) {
            VMConfig config = configFor(GuestOS::linux);
            // Both flags follow one rule, so these lambdas pick the getter and setter by key and
            // the same checks run for each.
            auto read = [&] {
                return std::string(key) == "serialConsole" ? config.serialConsole() : config.runsInBackground();
            };
            auto write = [&](bool value) {
                std::string(key) == "serialConsole" ? config.setSerialConsole(value)
                                                    : config.setRunsInBackground(value);
            };
            // Only a stored true turns a flag on; the number 1 and the text "true" don't.
            for (Json stored : { Json(1), Json("true"), Json(false) }) {
                config.unknownKeys[key] = JSONValue::fromJson(stored);
                EXPECT_FALSE(read()) << key << " " << stored;
            }
            // The loop leaves the key holding false. Erasing it first lets the next check show
            // that writing false adds no key.
            config.unknownKeys.erase(key);
            write(false);
            EXPECT_FALSE(config.unknownKeys.contains(key));
            write(true);
            EXPECT_EQ(config.unknownKeys.at(key), JSONValue(true));
            EXPECT_TRUE(read());
        }
    }

    SavedDeviceLayout layoutWithUSB(std::optional<bool> usbController)
    {
        SavedDeviceLayout layout;
        layout.usbController = usbController;
        return layout;
    }

    TEST(DeviceSettings, USBControllerAndToolsDisc)
    {
        struct Case {
            GuestOS guest;
            std::optional<SavedDeviceLayout> layout;
            bool usb;
        } cases[] = {
            { GuestOS::windows, std::nullopt, false },
            { GuestOS::other, std::nullopt, false },
            { GuestOS::macOS, std::nullopt, true },
            { GuestOS::linux, std::nullopt, true },
            { GuestOS::macOS, layoutWithUSB(false), false },
            { GuestOS::windows, layoutWithUSB(true), true },
            { GuestOS::macOS, SavedDeviceLayout {}, false },
            { GuestOS::linux, SavedDeviceLayout {}, true },
        };
        // Without a layout the guest decides: macOS and Linux want the controller, Windows and
        // other don't. A layout with a value overrides that, and a default one gives false for
        // macOS but true for Linux.
        for (const Case& c : cases) {
            VMConfig config = configFor(c.guest);
            config.restoredDeviceLayout = c.layout;
            EXPECT_EQ(config.wantsUSBController(), c.usb) << toString(c.guest) << " " << c.layout.has_value();
        }

        VMConfig linux = configFor(GuestOS::linux);
        EXPECT_FALSE(linux.attachesLinuxToolsDisc());
        linux.unknownKeys["linuxToolsDisc"] = JSONValue(true);
        EXPECT_TRUE(linux.attachesLinuxToolsDisc());
        // The key is still true here, so the false below shows that a restored layout takes
        // precedence over it.
        linux.restoredDeviceLayout = SavedDeviceLayout {};
        EXPECT_FALSE(linux.attachesLinuxToolsDisc());
        linux.restoredDeviceLayout->linuxToolsDisc = true;
        EXPECT_TRUE(linux.attachesLinuxToolsDisc());
        // With the layout gone the key counts again, and a text isn't true.
        linux.restoredDeviceLayout = std::nullopt;
        linux.unknownKeys["linuxToolsDisc"] = JSONValue("yes");
        EXPECT_FALSE(linux.attachesLinuxToolsDisc());
        VMConfig mac = configFor(GuestOS::macOS);
        mac.unknownKeys["linuxToolsDisc"] = JSONValue(true);
        EXPECT_FALSE(mac.attachesLinuxToolsDisc());

        // The setting is stored as true or not at all.
        VMConfig setting = configFor(GuestOS::linux);
        EXPECT_FALSE(setting.linuxToolsDiscSetting());
        setting.setLinuxToolsDiscSetting(true);
        EXPECT_EQ(setting.unknownKeys.at("linuxToolsDisc"), JSONValue(true));
        EXPECT_TRUE(setting.linuxToolsDiscSetting());
        setting.setLinuxToolsDiscSetting(false);
        EXPECT_FALSE(setting.unknownKeys.contains("linuxToolsDisc"));
    }

}
}
