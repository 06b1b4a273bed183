/*
 * Builds small power_supply trees in a temporary folder and checks what PowerSupplies::read makes
 * of them: percentages, raw counters, skipped peripherals and missing folders. One test links to a
 * real sysfs attribute, because an ordinary file can't imitate the size sysfs reports.
 */
#include "Platform/Power/PowerSupplies.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <fstream>
#include <gtest/gtest.h>

namespace qm {
namespace {

    // Makes one supply folder with a file per attribute. Each text gets a newline at its end, as
    // the kernel writes it, so the trimming is exercised too. The temporary stream is closed at
    // the end of its statement, before anything is read back.
    void write(const std::filesystem::path& folder, std::initializer_list<std::pair<const char*, const char*>> files)
    {
        std::filesystem::create_directories(folder);
        for (auto& [name, text] : files)
            std::ofstream(folder / name) << text << "\n";
    }

    TEST(PowerSupplies, LaptopOnBattery)
    {
        TemporaryFolder root;
        write(root.path() / "AC", { { "type", "Mains" }, { "online", "0" } });
        write(root.path() / "BAT0",
            { { "type", "Battery" }, { "present", "1" }, { "status", "Discharging" }, { "capacity", "57" } });
        // Must be skipped for its scope; otherwise there would be two descriptions below.
        write(root.path() / "hid-mouse-battery", { { "type", "Battery" }, { "scope", "Device" }, { "capacity", "5" } });
        auto supplies = PowerSupplies::read(root.path());
        ASSERT_EQ(supplies.descriptions.size(), 1u);
        auto& battery = supplies.descriptions[0];
        EXPECT_EQ(battery["Type"], "InternalBattery");
        EXPECT_EQ(battery["Is Present"], true);
        EXPECT_EQ(battery["Power Source State"], "Battery Power");
        EXPECT_EQ(battery["Current Capacity"], 57);
        EXPECT_EQ(battery["Max Capacity"], 100);
        EXPECT_EQ(supplies.providingType, "Battery Power");
    }

    TEST(PowerSupplies, EnergyCountersAndMains)
    {
        TemporaryFolder root;
        write(root.path() / "ADP1", { { "type", "Mains" }, { "online", "1" } });
        // Without "capacity" the raw counters are passed on unscaled, 1000 of 3000, and without
        // "present" the key stays out altogether.
        write(root.path() / "BAT1",
            { { "type", "Battery" }, { "status", "Charging" }, { "energy_now", "1000" }, { "energy_full", "3000" } });
        auto supplies = PowerSupplies::read(root.path());
        ASSERT_EQ(supplies.descriptions.size(), 1u);
        EXPECT_EQ(supplies.descriptions[0]["Current Capacity"], 1000);
        EXPECT_EQ(supplies.descriptions[0]["Max Capacity"], 3000);
        EXPECT_EQ(supplies.descriptions[0]["Power Source State"], "AC Power");
        EXPECT_FALSE(supplies.descriptions[0].contains("Is Present"));
        EXPECT_EQ(supplies.providingType, "AC Power");
    }

    TEST(PowerSupplies, DesktopAndMissingRoot)
    {
        TemporaryFolder root;
        EXPECT_TRUE(PowerSupplies::read(root.path() / "none").descriptions.empty());
        // A missing root leaves the providing type unset, which is different from claiming either
        // source.
        EXPECT_FALSE(PowerSupplies::read(root.path() / "none").providingType);
        PowerSupplies::read(); // the real tree never fails
    }

    TEST(PowerSupplies, ReadsAttributesOfPageSize)
    {
        // The kernel reports every sysfs attribute as a page long, whatever it holds.
        const std::filesystem::path real = "/sys/class/net/lo/addr_len";
        std::error_code error;
        // On failure file_size returns the largest possible value, which passes the size check, so
        // the error has to be tested as well.
        if (std::filesystem::file_size(real, error) < 1024 || error)
            GTEST_SKIP() << "no sysfs attribute to borrow on this host";
        TemporaryFolder root;
        write(root.path() / "BAT0", { { "type", "Battery" }, { "status", "Discharging" } });
        // The link makes the read go through sysfs itself, with its page-sized file length.
        std::filesystem::create_symlink(real, root.path() / "BAT0" / "capacity");
        auto supplies = PowerSupplies::read(root.path());
        ASSERT_EQ(supplies.descriptions.size(), 1u);
        // The loopback interface's hardware address is 6 bytes long, so the borrowed attribute
        // reads "6".
        EXPECT_EQ(supplies.descriptions[0]["Current Capacity"], 6);
    }

}
}
