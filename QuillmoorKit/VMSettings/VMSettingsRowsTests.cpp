/*
 * Checks the settings rows through their public functions, comparing bounds, stored values and
 * exact texts. Configurations come from testing::makeConfig and are then adjusted, and each test
 * builds its own data, so the tests can run in any order. Within a test, though, some steps change
 * a draft or display that later checks read.
 */
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Rules/HostInfo.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/VMSettings/VMSettingsRows.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using Field = VMSettingsField;

    // Covers saved values beyond what the host offers, unknown or exhausted disk space, and ranges
    // that would otherwise have no width.
    TEST(VMSettingsRows, HardwareBoundsAlwaysHoldTheSavedValues)
    {
        // Cases are filled in by position, so reordering these members would silently change what
        // the numbers in the table mean.
        struct Case {
            const char* what;
            GuestOS guest;
            int64_t cores, memoryMB, diskGB;
            HostInfo host;
            // In GB; nullopt means the free space is unknown, which gives different bounds from 0.
            std::optional<int64_t> free;
            // Lower and upper bounds in the order hardwareRows returns them: cores, memory in MB,
            // disk in GB.
            std::array<std::pair<int64_t, int64_t>, 3> bounds;
        };
        // Disk bounds start at the saved size and end at that size plus the free space: 64 and 100
        // give 164. With free space unknown, 20 reaches 276. In the Windows case, 4096 MB saved on
        // a 1024 MB host leaves no range, so the upper bound becomes 4097.
        for (auto& c : std::vector<Case> {
                 { "12 cores saved on an 8-core host", GuestOS::linux, 12, 4096, 64, { 8, 16384 }, 100,
                     { { { 1, 12 }, { 1024, 14336 }, { 64, 164 } } } },
                 { "macOS holding all the host's memory", GuestOS::macOS, 4, 8192, 64, { 8, 8192 }, 10,
                     { { { 1, 8 }, { 4096, 8192 }, { 64, 74 } } } },
                 { "free space unknown", GuestOS::linux, 2, 512, 20, { 4, 4096 }, std::nullopt,
                     { { { 1, 4 }, { 512, 2048 }, { 20, 276 } } } },
                 { "no free space: the slider never collapses", GuestOS::windows, 1, 4096, 80, { 1, 1024 }, 0,
                     { { { 1, 2 }, { 4096, 4097 }, { 80, 81 } } } },
                 { "negative free space counts as none", GuestOS::other, 2, 2048, 10, { 2, 8192 }, -3,
                     { { { 1, 2 }, { 512, 6144 }, { 10, 11 } } } },
             }) {
            auto config = testing::makeConfig(c.guest, "Sized");
            config.spec.cpuCount = c.cores;
            config.spec.memoryMB = c.memoryMB;
            config.spec.diskGB = c.diskGB;
            auto rows = VMSettingsRows::hardwareRows(config, c.host, c.free);
            // Asserts rather than expects, because the loop below indexes three rows and must not
            // run on a shorter list.
            ASSERT_EQ(rows.size(), 3u);
            for (size_t i = 0; i < 3; ++i)
                EXPECT_EQ(std::make_pair(rows[i].lower, rows[i].upper), c.bounds[i]) << c.what << " row " << i;
        }
    }

    TEST(VMSettingsRows, SliderValuesLandOnWholeStepsAndReadAsWords)
    {
        auto config = testing::makeConfig(GuestOS::linux, "Sized");
        // 1000 lies nearest to 1024 on the 512 MB grid. 100 would round to 0, so the second call
        // shows that memory also has a floor of 512.
        VMSettingsRows::setDraftValue(config, Field::memory, 1000);
        EXPECT_EQ(config.spec.memoryMB, 1024);
        VMSettingsRows::setDraftValue(config, Field::memory, 100);
        EXPECT_EQ(config.spec.memoryMB, 512);
        // A half rounds up to 3 here, while 99.4 below drops to 99.
        VMSettingsRows::setDraftValue(config, Field::cpu, 2.5);
        EXPECT_EQ(config.spec.cpuCount, 3);
        VMSettingsRows::setDraftValue(config, Field::disk, 99.4);
        EXPECT_EQ(config.spec.diskGB, 99);
        EXPECT_EQ(VMSettingsRows::valueText(Field::cpu, 1), "1 core");
        // Memory is divided by 1024 for display: 8704 / 1024 is 8.5.
        EXPECT_EQ(VMSettingsRows::valueText(Field::memory, 8704), "8.5 GB");
        EXPECT_EQ(VMSettingsRows::valueText(Field::disk, 64), "64 GB");
    }

    TEST(VMSettingsRows, DisplayChoicesInPointsForRetinaMacs)
    {
        DisplaySettings linux { 1920, 1080, 96, false };
        EXPECT_EQ(VMSettingsRows::displayMenuTitle(GuestOS::linux), "Resolution");
        EXPECT_EQ(VMSettingsRows::displayChoice(linux, GuestOS::linux, false), "1920 × 1080");
        // The same display matches a preset just above; only the request for a custom size changes
        // the answer.
        EXPECT_EQ(VMSettingsRows::displayChoice(linux, GuestOS::linux, true), "custom");

        // With the last flag set, this display counts as Retina, so its 3840 by 2400 pixels read
        // as half that per side in points.
        DisplaySettings mac { 3840, 2400, 218, true };
        EXPECT_EQ(VMSettingsRows::displayMenuTitle(GuestOS::macOS), "Looks like");
        EXPECT_EQ(VMSettingsRows::displayChoice(mac, GuestOS::macOS, false), "1920 × 1200");
        EXPECT_EQ(VMSettingsRows::customSizeUnit(mac, GuestOS::macOS), "points");
        EXPECT_EQ(VMSettingsRows::customSizeDescription(mac, GuestOS::macOS), "Up to 4096 per side.");
        // The choice must match the preset's text exactly, including the multiplication sign.
        // Storing it doubles each side, from 1440 by 900 points to 2880 by 1800 pixels.
        EXPECT_TRUE(VMSettingsRows::chooseDisplayPreset(mac, GuestOS::macOS, "1440 × 900"));
        EXPECT_EQ(std::make_pair(mac.widthPixels, mac.heightPixels), std::make_pair(int64_t(2880), int64_t(1800)));
        EXPECT_FALSE(VMSettingsRows::chooseDisplayPreset(mac, GuestOS::macOS, "custom"));

        // No preset has this size, so the menu falls back to custom without being asked.
        DisplaySettings odd { 1600, 1000, 96, false };
        EXPECT_EQ(VMSettingsRows::displayChoice(odd, GuestOS::linux, false), "custom");
        // One side is below the minimum and the other above the maximum, so both ends of the clamp
        // are exercised in one call.
        VMSettingsRows::setCustomDisplaySize(odd, GuestOS::linux, 100, 9000);
        EXPECT_EQ(std::make_pair(odd.widthPixels, odd.heightPixels), std::make_pair(int64_t(640), int64_t(8192)));

        struct Side {
            const char* text;
            std::optional<int64_t> value;
        };
        // Blanks are trimmed at the ends only, so "12 34" fails. Zero and negative numbers parse
        // but are refused as sizes.
        for (auto& [text, value] : std::vector<Side> { { " 1280\t", 1280 }, { "+640", 640 }, { "abc", std::nullopt },
                 { "0", std::nullopt }, { "-5", std::nullopt }, { "", std::nullopt }, { "12 34", std::nullopt } })
            EXPECT_EQ(VMSettingsRows::parseSide(text), value) << text;
    }

    TEST(VMSettingsRows, ClipboardNeedsTheGuestsAgent)
    {
        // Passing true for a macOS guest shows that the text stays the same even while the VM is
        // active.
        EXPECT_EQ(VMSettingsRows::clipboardRequirement(GuestOS::macOS, true), "Needs Quillmoor Guest in the VM.");
        EXPECT_EQ(VMSettingsRows::clipboardRequirement(GuestOS::linux, false), "Needs spice-vdagent in the VM.");
        EXPECT_EQ(VMSettingsRows::clipboardRequirement(GuestOS::linux, true),
            "Needs spice-vdagent in the VM. Takes effect the next time it starts.");
    }

}
}
