/*
 * Devices and connections are put in by hand through setDevices and connect and read back through
 * USBMenu::entries, while a counter records the observer calls around forgetVM. Routing is checked
 * apart from that: preference, setPreference and route are static, so they need a
 * MemoryPreferences store but no monitor.
 */
#include "QuillmoorKit/RemovableMedia/USBHostMonitor.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    // Builds the item in memory around a made-up bundle path. Ids are random, so two items differ
    // even when they share a name.
    std::shared_ptr<VMItem> vm(const std::string& name)
    {
        VMSpec spec;
        spec.name = name;
        VMConfig config(UUID::random(), spec, DisplaySettings { 1280, 800, 100, true });
        return VMItem::make(
            config.id, LibraryEntry { VMBundle("/nonexistent/" + name + ".quillmoor"), config, std::nullopt });
    }

    USBDeviceInfo device(uint64_t id, const std::string& product)
    {
        USBDeviceInfo info;
        info.registryID = id;
        info.productName = product;
        info.vendorID = 1;
        info.productID = 2;
        return info;
    }

    TEST(USBHostMonitor, AsMadeItHoldsNothingAndTheMenuSaysSo)
    {
        USBHostMonitor monitor;
        auto a = vm("A");
        EXPECT_TRUE(monitor.devices().empty());
        EXPECT_FALSE(monitor.device(7));
        EXPECT_TRUE(USBMenu::entries(monitor, a->id(), true, [](const UUID&) { return std::nullopt; }).empty());
        int changes = 0;
        // Counting starts here: registering must not itself call the observer, and forgetting a VM
        // that holds nothing must stay silent.
        auto observation = monitor.observe([&] { ++changes; });
        monitor.forgetVM(*a);
        EXPECT_EQ(changes, 0);
    }

    TEST(USBHostMonitor, ForgettingAVMReleasesOnlyItsDevices)
    {
        USBHostMonitor monitor;
        auto a = vm("A"), b = vm("B");
        // Given as Stick, Audio, Camera; the menu sorts by name, so entries[0] is device 1 and
        // entries[2] is device 3.
        monitor.setDevices({ device(3, "Stick"), device(1, "Audio"), device(2, "Camera") });
        monitor.connect(1, a->id(), 0);
        monitor.connect(2, a->id(), 0);
        monitor.connect(3, b->id(), 0);
        auto names = [&](const UUID& id) -> std::optional<std::string> {
            return id == b->id() ? std::optional<std::string>("B") : std::nullopt;
        };
        auto entries = USBMenu::entries(monitor, a->id(), true, names);
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].title, "Audio");
        EXPECT_TRUE(entries[0].checked);
        EXPECT_EQ(entries[2].title, "Stick");
        EXPECT_FALSE(entries[2].enabled);
        EXPECT_EQ(entries[2].toolTip, "Connected to “B”");

        int changes = 0;
        auto observation = monitor.observe([&] { ++changes; });
        monitor.forgetVM(*a);
        // VM A held devices 1 and 2, and two calls are expected; merging the release into one
        // notification would fail here.
        EXPECT_EQ(changes, 2);
        EXPECT_EQ(monitor.connections(), (std::map<uint64_t, UUID> { { 3, b->id() } }));
        // This lookup knows no VM, so the tooltip of device 3 falls back to “another VM”. Device 1
        // is free again, yet disabled because running is false.
        entries = USBMenu::entries(monitor, a->id(), false, [](const UUID&) { return std::nullopt; });
        EXPECT_FALSE(entries[0].enabled) << "only while the VM runs";
        EXPECT_EQ(entries[2].toolTip, "Connected to “another VM”");
    }

    // The stored preference and the choice remembered for a device decide where it goes.
    TEST(USBHostMonitor, ThePreferenceAndARememberedChoiceRouteADevice)
    {
        auto front = UUID::random(), other = UUID::random();
        std::set<UUID> running { front, other };
        auto stick = device(4, "Stick");
        stick.serialNumber = "A1";
        using Kind = USBRouteDecision::Kind;
        struct Case {
            const char* stored;
            std::optional<std::string> remembered;
            USBRouteDecision expected;
        };
        // Stored text is matched by case, so "VM" is unknown and asks. A remembered choice beats
        // the preference both ways: "mac" keeps the stick although "vm" is stored, and the other
        // VM's id connects it there, not to the front VM, although "mac" is stored.
        const Case cases[] = {
            { nullptr, std::nullopt, { Kind::ask, front } },
            { "ask", std::nullopt, { Kind::ask, front } },
            { "mac", std::nullopt, { Kind::keepOnMac, std::nullopt } },
            { "vm", std::nullopt, { Kind::connect, front } },
            { "VM", std::nullopt, { Kind::ask, front } },
            { "vm", "mac", { Kind::keepOnMac, std::nullopt } },
            { "mac", other.text(), { Kind::connect, other } },
        };
        for (const auto& c : cases) {
            MemoryPreferences store;
            // A null leaves the key unset, which must route the same as "ask".
            if (c.stored)
                store.setValue(USBHostMonitor::preferenceKey, std::string(c.stored));
            if (c.remembered)
                store.setValue(USBHostMonitor::rememberedPrefix + stick.rememberKey(), *c.remembered);
            EXPECT_EQ(USBHostMonitor::route(stick, store, front, running), c.expected)
                << (c.stored ? c.stored : "nothing") << " / " << c.remembered.value_or("none");
        }
        MemoryPreferences store;
        USBHostMonitor::setPreference(store, USBConnectPreference::mac);
        EXPECT_EQ(store.stringValue(USBHostMonitor::preferenceKey, ""), "mac");
        EXPECT_EQ(USBHostMonitor::preference(store), USBConnectPreference::mac);
    }
}
}
