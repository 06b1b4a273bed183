/*
 * Checks that parsing accepts six two-digit pieces and prints them back in one form, and that
 * random addresses have the right two bits in their first byte.
 */
#include "QuillmoorKit/Configuration/MACAddress.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    TEST(MACAddress, Parsing)
    {
        struct Case {
            const char* text;
            std::optional<std::string> description;
        } cases[] = {
            { "02:00:5E:10:00:01", "02:00:5e:10:00:01" },
            { "02-00-5e-10-00-01", "02:00:5e:10:00:01" },
            { "02:00-5e:10-00:01", "02:00:5e:10:00:01" },
            { "02:00:5e:10:00:01:", "02:00:5e:10:00:01" },
            { "::02:00:5e::10:00:01", "02:00:5e:10:00:01" },
            { "2:0:5e:10:0:1", std::nullopt },
            { "02:00:5e:10:00: 1", std::nullopt },
            { " 02:00:5e:10:00:01", std::nullopt },
            { "02:00:5e:10:00", std::nullopt },
            { "02:00:5e:10:00:01:02", std::nullopt },
            { "02:00:5g:10:00:01", std::nullopt },
            { "020:05e:100:001", std::nullopt },
            { "", std::nullopt },
        };
        for (const Case& c : cases) {
            auto parsed = MACAddress::parse(c.text);
            // Stops the test at a mismatch, so the description below is read only when a text was
            // expected and given.
            ASSERT_EQ(parsed.has_value(), c.description.has_value()) << c.text;
            if (parsed) {
                EXPECT_EQ(parsed->description(), *c.description) << c.text;
            }
        }
    }

    TEST(MACAddress, RandomIsUnicastAndLocal)
    {
        // A bit left to chance would be right about half the time, so 64 rounds make a slip all
        // but certain to show.
        for (int i = 0; i < 64; ++i) {
            MACAddress address = MACAddress::random();
            ASSERT_EQ(address.bytes.size(), 6u);
            EXPECT_TRUE(address.isUnicast());
            EXPECT_TRUE(address.isLocallyAdministered());
        }
        // A generator of all ones still gives a unicast, locally administered address.
        MACAddress fixed = MACAddress::random([] { return ~uint64_t(0); });
        EXPECT_EQ(fixed.description(), "fe:ff:ff:ff:ff:ff");
        // An odd first byte marks a group address. parse() still accepts it; whether it suits a
        // card is a separate question.
        EXPECT_FALSE(MACAddress::parse("01:00:5e:00:00:01")->isUnicast());
    }

}
}
