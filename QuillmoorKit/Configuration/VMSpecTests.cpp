/*
 * Checks how specs and versions are read, which engine each guest gets, and how issues map to
 * fields. The spec tests start from a valid Linux spec and change one key at a time, so a failure
 * points at that key. The engine and version parsing tests run through tables whose rows name the
 * input in the failure message. No state is shared between tests.
 */
#include "QuillmoorKit/Configuration/OSVersion.h"
#include "QuillmoorKit/Configuration/VMSpec.h"
#include "QuillmoorKit/Configuration/VMSupport.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    // Gives the JSON of a valid Linux spec with the overrides applied, so a test names only the
    // key it is about.
    Json specJson(Json::object_t overrides)
    {
        Json json = VMSpec::defaults(GuestOS::linux, CPUArch::arm64).toJson();
        // A null override removes the key instead of storing null, which is how a test asks for a
        // missing key.
        for (auto& [key, value] : overrides) {
            if (value.is_null())
                json.erase(key);
            else
                json[key] = value;
        }
        return json;
    }

    TEST(GuestOS, ReadsLenientlyButRefusesNonStrings)
    {
        // Guest names are case-sensitive, yet an unknown one becomes `other` here instead of
        // failing the read. Only a value that isn't text throws.
        EXPECT_EQ(VMSpec::fromJson(specJson({ { "guest", "Linux" } })).guest, GuestOS::other);
        EXPECT_EQ(VMSpec::fromJson(specJson({ { "guest", "freebsd" } })).guest, GuestOS::other);
        EXPECT_EQ(VMSpec::fromJson(specJson({ { "guest", "windows" } })).guest, GuestOS::windows);
        EXPECT_THROW(VMSpec::fromJson(specJson({ { "guest", 5 } })), DecodingError);
        // The leniency belongs to the JSON read: fromString itself still reports an unknown name
        // as nullopt.
        EXPECT_EQ(fromString<GuestOS>("Linux"), std::nullopt);
        EXPECT_EQ(longName(GuestOS::other), "Other (ARM64 UEFI)");
    }

    TEST(VMSpec, StrictFieldsFailTheRead)
    {
        for (const char* arch : { "aarch64", "ARM64", "" })
            EXPECT_THROW(VMSpec::fromJson(specJson({ { "arch", arch } })), DecodingError) << arch;
        // This removes "diskGB" through specJson, so it tests a missing key and not a null value.
        EXPECT_THROW(VMSpec::fromJson(specJson({ { "diskGB", nullptr } })), DecodingError);
        // Numbers aren't converted: text holding digits and a fraction such as 1.5 are both
        // refused.
        EXPECT_THROW(VMSpec::fromJson(specJson({ { "cpuCount", "2" } })), DecodingError);
        EXPECT_THROW(VMSpec::fromJson(specJson({ { "memoryMB", 1.5 } })), DecodingError);
        VMSpec spec = VMSpec::defaults(GuestOS::windows, CPUArch::x86_64);
        EXPECT_EQ(VMSpec::fromJson(spec.toJson()), spec);
        // Spells out every field by position, so a change to the Windows defaults shows here even
        // though the round trip above would still pass.
        EXPECT_EQ(spec, (VMSpec { "Windows", GuestOS::windows, CPUArch::x86_64, 4, 8192, 64 }));
        VMSpec renamed = spec;
        renamed.name = "Other name";
        EXPECT_NE(renamed, spec);
    }

    TEST(VMSupport, EngineTable)
    {
        using enum GuestOS;
        using enum CPUArch;
        // Each row is guest, guest architecture, host architecture and the expected engine. For
        // example, Linux for x86_64 on an arm64 host is emulated, while `other` with the same pair
        // has no engine at all.
        struct Case {
            GuestOS guest;
            CPUArch guestArch, hostArch;
            std::optional<VMEngine> engine;
        } cases[] = {
            { macOS, arm64, x86_64, std::nullopt },
            { macOS, x86_64, x86_64, std::nullopt },
            { macOS, arm64, arm64, VMEngine::appleVirtualization },
            { linux, x86_64, arm64, VMEngine::qemuEmulated },
            { linux, x86_64, x86_64, VMEngine::appleVirtualization },
            { other, x86_64, arm64, std::nullopt },
            { other, arm64, arm64, VMEngine::appleVirtualization },
            { windows, arm64, arm64, VMEngine::qemuAccelerated },
            { windows, arm64, x86_64, VMEngine::qemuEmulated },
        };
        for (const Case& c : cases)
            EXPECT_EQ(VMSupport::engine(c.guest, c.guestArch, c.hostArch), c.engine)
                << toString(c.guest) << " " << toString(c.guestArch) << " on " << toString(c.hostArch);
    }

    TEST(VMSpecIssue, FieldsAndBlocking)
    {
        // Low free space is the one kind that doesn't block, though it shares the disk field with
        // a blocking kind.
        EXPECT_EQ(VMSpec::Issue::lowFreeSpace(3, 40).field(), VMSpec::Issue::Field::disk);
        EXPECT_FALSE(VMSpec::Issue::lowFreeSpace(3, 40).isBlocking());
        EXPECT_TRUE(VMSpec::Issue::noCPUs().isBlocking());
        EXPECT_EQ(VMSpec::Issue::noCPUs().field(), VMSpec::Issue::Field::cpu);
        EXPECT_EQ(VMSpec::Issue::tooMuchMemory(8).field(), VMSpec::Issue::Field::memory);
        // The same amount under different kinds must not compare equal.
        EXPECT_NE(VMSpec::Issue::tooLittleMemory(8), VMSpec::Issue::tooMuchMemory(8));
    }

    TEST(OSVersion, Parsing)
    {
        // Spaces and tabs at the ends are dropped, but a newline or an inner space fails the
        // parse. Empty parts between dots are skipped, so "14..2" gives 14 and 2, but at least one
        // number must remain. Signs are accepted, and a number one past the int64_t maximum gives
        // no version instead of wrapping.
        struct Case {
            const char* text;
            std::optional<std::vector<int64_t>> components;
        } cases[] = {
            { " 14.6.1 ", std::vector<int64_t> { 14, 6, 1 } },
            { "\t14.", std::vector<int64_t> { 14 } },
            { ".14", std::vector<int64_t> { 14 } },
            { "14..2", std::vector<int64_t> { 14, 2 } },
            { "+14.-1", std::vector<int64_t> { 14, -1 } },
            { "-9223372036854775808", std::vector<int64_t> { INT64_MIN } },
            { "9223372036854775808", std::nullopt },
            { "", std::nullopt },
            { "  ", std::nullopt },
            { "...", std::nullopt },
            { "14.x", std::nullopt },
            { "14. 1", std::nullopt },
            { "14\n", std::nullopt },
            { "+", std::nullopt },
        };
        for (const Case& c : cases) {
            auto parsed = OSVersion::parse(c.text);
            // Stops the test on a mismatch, so the expected components are only dereferenced below
            // when they exist.
            ASSERT_EQ(parsed.has_value(), c.components.has_value()) << c.text;
            if (parsed) {
                EXPECT_EQ(parsed->components, *c.components) << c.text;
            }
        }
    }

    TEST(OSVersion, OrderIgnoresTrailingZeros)
    {
        OSVersion v14({ 14 }), v1400 { 14, 0, 0 }, v1401 { 14, 0, 1 };
        EXPECT_EQ(v14, v1400);
        // Versions that compare equal must hash equal, or hashed containers would hold 14 and
        // 14.0.0 as two keys.
        EXPECT_EQ(v14.hash(), v1400.hash());
        // A version without components counts as zero, so it hashes like 0.
        EXPECT_EQ(OSVersion().hash(), OSVersion({ 0 }).hash());
        EXPECT_LT(v14, v1401);
        // Components compare as numbers; as text, "10" would sort before "9".
        EXPECT_LT(OSVersion({ 9 }), OSVersion({ 10 }));
        EXPECT_EQ(OSVersion::parse("26")->major(), 26);
        EXPECT_EQ(OSVersion({ 15, 1 }).description(), "15.1");
        EXPECT_TRUE(OSVersion::isNewerMajor(OSVersion({ 16 }), OSVersion({ 15, 7 })));
        // 15.7 is newer than 15.0, but the major number is the same.
        EXPECT_FALSE(OSVersion::isNewerMajor(OSVersion({ 15, 7 }), OSVersion({ 15, 0 })));
        EXPECT_EQ(OSVersion::decode(Json("15.2")), OSVersion({ 15, 2 }));
        try {
            OSVersion::decode(Json(" abc"));
            FAIL();
        } catch (const DecodingError& e) {
            // The message quotes the input untrimmed, hence two spaces before "abc".
            EXPECT_EQ(e.text(), "Bad version  abc");
        }
        EXPECT_THROW(OSVersion::decode(Json(15)), DecodingError);
    }

}
}
