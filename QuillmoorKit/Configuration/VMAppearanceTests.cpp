/*
 * Checks how stored settings are read back: which faults in the JSON are forgiven, which fail the
 * read, and what survives a round trip. The appearance cases run from a table of JSON texts, while
 * the snapshot policy is also taken through a whole VMConfig.
 */
#include "QuillmoorKit/Configuration/SavedDeviceLayout.h"
#include "QuillmoorKit/Configuration/SnapshotPolicy.h"
#include "QuillmoorKit/Configuration/VMAppearance.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    TEST(VMAppearance, LenientReading)
    {
        // The rows go from forgiven to fatal. An unknown "teal" loses only its tag and an unusable
        // icon is left out, but a colour that is a number, a list of colours or a bare string
        // fails.
        struct Case {
            const char* stored;
            std::optional<VMAppearance> expected; // none: the read fails
        } cases[] = {
            { R"({"tagColors":{"work":"red","home":"teal"}})", VMAppearance { { { "work", TagColor::red } }, {} } },
            { R"({"tagColors":{},"icon":{"image":false}})", VMAppearance {} },
            { R"({"icon":{}})", VMAppearance {} },
            { R"({"icon":{"symbol":5}})", VMAppearance {} },
            { R"({"icon":{"image":true}})", VMAppearance { {}, VMIcon::image() } },
            { R"({"icon":{"symbol":"cpu","image":true}})", VMAppearance { {}, VMIcon::symbol("cpu") } },
            { R"({"tagColors":{"a":5}})", std::nullopt },
            { R"({"tagColors":[]})", std::nullopt },
            { R"("blue")", std::nullopt },
        };
        for (const Case& c : cases) {
            // Stays empty when the read throws, which is how a row that expects none passes.
            std::optional<VMAppearance> read;
            try {
                read = VMAppearance::fromJson(Json::parse(c.stored));
            } catch (const DecodingError&) {
            }
            EXPECT_EQ(read, c.expected) << c.stored;
        }
        EXPECT_EQ(VMAppearance {}.toJson(), Json::parse(R"({"tagColors":{}})"));
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((VMAppearance { { { "a", TagColor::gray } }, VMIcon::symbol("star") }.toJson()),
            Json::parse(R"({"tagColors":{"a":"gray"},"icon":{"symbol":"star"}})"));
        // Read directly, an empty icon object throws; the table above shows the same object
        // forgiven inside an appearance.
        EXPECT_THROW(VMIcon::fromJson(Json::parse("{}")), DecodingError);
        EXPECT_EQ(displayName(TagColor::purple), "Purple");
        EXPECT_EQ(rgb(TagColor::blue), 0x0A84FFu);
        EXPECT_EQ(VMIcon::symbolChoices().size(), 24u);
        EXPECT_EQ(VMIcon::imageURL("/b/VM.quillmoor"), "/b/VM.quillmoor/Icon.png");
    }

    TEST(SnapshotPolicy, ClampsOnlyUserInput)
    {
        EXPECT_EQ(SnapshotPolicy::make(true, 0).keep, 1);
        EXPECT_EQ(SnapshotPolicy::make(true, 50).keep, 20);
        // 50 is above the maximum of 20 and must still come back as 50.
        EXPECT_EQ(SnapshotPolicy::fromJson(Json::parse(R"({"automaticBeforeStart":true,"keep":50})")).keep, 50);
        EXPECT_THROW(SnapshotPolicy::fromJson(Json::parse(R"({"keep":5})")), DecodingError);

        VMConfig config(UUID::random(), VMSpec::defaults(GuestOS::linux, CPUArch::arm64), std::nullopt);
        // Set by braces and not through make, so the value starts out beyond the limit. It must
        // pass through writing and reading the whole configuration unclamped.
        config.snapshotPolicy = { true, 50 };
        EXPECT_EQ(VMConfig::decode(config.jsonData()).config.snapshotPolicy, (SnapshotPolicy { true, 50 }));
    }

    TEST(SavedDeviceLayout, RequiredAndOptionalKeys)
    {
        // "extra" is an unknown key and must be ignored; the null socket must read as absent, as
        // the left-out USB controller does.
        auto layout = SavedDeviceLayout::fromJson(
            Json::parse(R"({"clipboardSharing":true,"serialConsole":false,"sharedFolderDevice":true,"extra":1,
            "linuxAgentSocket":null,"installerDisc":{"path":"/a.iso","readOnly":true}})"));
        EXPECT_EQ(layout.usbController, std::nullopt);
        EXPECT_EQ(layout.linuxAgentSocket, std::nullopt);
        EXPECT_EQ(layout.installerDisc, (AttachedMedia { "/a.iso", true }));
        // The round trip is exact here because no Linux flag holds an explicit false.
        EXPECT_EQ(SavedDeviceLayout::fromJson(layout.toJson()), layout);
        Json written = layout.toJson();
        EXPECT_FALSE(written.contains("linuxAgentSocket"));
        EXPECT_FALSE(written.contains("usbController"));
        // A false USB controller must be written, since leaving it out would read back as none and
        // break the equality below.
        layout.usbController = false;
        layout.linuxToolsDisc = true;
        EXPECT_EQ(SavedDeviceLayout::fromJson(layout.toJson()), layout);
        // serialConsole is left out, and one required flag lacking is enough to fail the read.
        EXPECT_THROW(SavedDeviceLayout::fromJson(Json::parse(R"({"clipboardSharing":true,"sharedFolderDevice":true})")),
            DecodingError);
    }

}
}
