/*
 * Tests how a disc path is found in an old fingerprint and taken out of it, when a saved state
 * fits, and the record's JSON form. Fingerprints are put together from `head`, a disc field and
 * `tail`, so each case shows only what differs. The fit test creates its disc file halfway
 * through, and what it expects of the same records changes with that.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/SavedStateInfo.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

// Twelve fields, 0 to 11, so whatever is appended next stands in the disc's place at index 12.
// With one disc field and the three of `tail` this makes 16, the fewest that can hold a path.
const std::string head = "linux|x86_64|2|4096|32|1210|756|109|5e:00:11:22:33:44|true|false|false";
const std::string tail = "mac|true|true";

SavedStateInfo record(const std::string& fingerprint, std::optional<SavedDeviceLayout> devices = std::nullopt)
{
    // value() throws if the date doesn't parse, so a bad date can't slip into a test as an empty
    // one.
    return { ISO8601::parse("2026-01-02T03:04:05Z").value(), fingerprint, "15.0.0", std::move(devices) };
}

}

TEST(SavedStateInfo, RecordedDiscPathAndComparableFingerprint)
{
    struct Case {
        std::string fingerprint;
        std::optional<std::string> path;
        std::string comparable;
    };
    const std::string drive = "drive:6A1E:disk:bundle:Extra.img:false:virtio";
    // Where no path is found, the comparable form must be the fingerprint unchanged, as for the
    // relative name and the empty field. The case ending in "/a.iso|mac|true" has 15 fields, one
    // too few, so its path isn't recognised though it is absolute.
    const std::vector<Case> cases {
        { head + "|-|" + tail, std::nullopt, head + "|-|" + tail },
        { head + "|/discs/a.iso|" + tail, "/discs/a.iso", head + "|-|" + tail },
        { head + "|/discs/a|b.iso|" + tail, "/discs/a|b.iso", head + "|-|" + tail },
        { head + "|relative.iso|" + tail, std::nullopt, head + "|relative.iso|" + tail },
        { head + "||" + tail, std::nullopt, head + "||" + tail },
        { "linux|x86_64|2|4096|32|1210|756|109|5e:00:11:22:33:44|true|false|false|/a.iso|mac|true", std::nullopt,
            "linux|x86_64|2|4096|32|1210|756|109|5e:00:11:22:33:44|true|false|false|/a.iso|mac|true" },
        // Extra drive and network fields follow the device fields: the disc ends before those.
        { head + "|/discs/a.iso|" + tail + "|" + drive + "|net:nat", "/discs/a.iso",
            head + "|-|" + tail + "|" + drive + "|net:nat" },
        { head + "|-|" + tail + "|" + drive, std::nullopt, head + "|-|" + tail + "|" + drive },
    };
    for (const auto& c : cases) {
        auto info = record(c.fingerprint);
        EXPECT_EQ(info.recordedDiscPath(), c.path) << c.fingerprint;
        EXPECT_EQ(info.comparableFingerprint(), c.comparable) << c.fingerprint;
    }
}

TEST(SavedStateInfo, FitCheck)
{
    TemporaryFolder folder;
    // Only the path exists for now; the file is written further down, so the checks before that
    // find the disc missing.
    auto disc = folder.path() / "installer.iso";
    auto current = head + "|-|" + tail;
    const std::string changed = "Its settings changed after it was suspended, so the saved state no longer fits.";
    const std::string missing
        = "The disc it was suspended with (installer.iso) is missing, so the saved state can't be restored.";

    SavedDeviceLayout layout;
    layout.installerDisc = AttachedMedia { disc.string(), true };

    EXPECT_EQ(record(current).incompatibility(current), std::nullopt);
    // One device field differs, "usb" for "mac", and that is enough for the state not to fit.
    EXPECT_EQ(record(current).incompatibility(head + "|-|usb|true|true"), changed);
    // The settings text wins whatever the disc.
    EXPECT_EQ(record(head + "|-|usb|true|true", layout).incompatibility(current), changed);
    EXPECT_EQ(record(current, layout).incompatibility(current), missing);
    // The path in the old fingerprint is put back to "-" before comparing, so the settings match
    // and only the missing file is reported.
    EXPECT_EQ(record(head + "|" + disc.string() + "|" + tail).incompatibility(current), missing);

    FileIO::writeAtomically(disc, "iso");
    // Nothing but the file on disk has changed since the same check gave `missing`.
    EXPECT_EQ(record(current, layout).incompatibility(current), std::nullopt);
    EXPECT_EQ(record(head + "|" + disc.string() + "|" + tail).incompatibility(current), std::nullopt);
    // An old fingerprint says nothing of how the disc was attached, so it is given as read-only.
    EXPECT_EQ(record(head + "|" + disc.string() + "|" + tail).installerDisc(), (AttachedMedia { disc.string(), true }));
    EXPECT_EQ(record(current).installerDisc(), std::nullopt);

    // With a configuration: its own fingerprint is what the record must match.
    auto spec = VMSpec::defaults(GuestOS::linux, CPUArch::x86_64);
    VMConfig config(UUID::random(), spec, std::nullopt);
    EXPECT_EQ(record(config.hardwareFingerprint()).incompatibility(config), std::nullopt);
    auto fewerCPUs = config;
    // Changing the CPU count by one, in either direction, must change the configuration's
    // fingerprint.
    fewerCPUs.spec.cpuCount += 1;
    EXPECT_EQ(record(config.hardwareFingerprint()).incompatibility(fewerCPUs), changed);
}

TEST(SavedStateInfo, JsonForm)
{
    SavedDeviceLayout layout;
    layout.clipboardSharing = true;
    layout.usbController = false;
    auto with = record("f", layout);
    auto without = record("f");
    // One value is true and the other false, so a mix-up between the two layout keys would show in
    // the round trip.
    EXPECT_EQ(SavedStateInfo::fromJson(with.toJson()), with);
    EXPECT_EQ(SavedStateInfo::fromJson(without.toJson()), without);
    // The key must be left out, not written as null, which reading back alone couldn't tell apart.
    EXPECT_FALSE(without.toJson().contains("devices"));
    EXPECT_NE(with, without);

    auto extra = without.toJson();
    extra["somethingNew"] = 1;
    EXPECT_EQ(SavedStateInfo::fromJson(extra), without);
    // In turn: no date, a date with fractions of a second, a number where text is needed, and an
    // array for the whole record. All four are valid JSON, so the error comes from fromJson and
    // not from the parser.
    for (auto broken : { R"({"hardwareFingerprint":"f","hostOSVersion":"15"})",
             R"({"savedAt":"2026-01-02T03:04:05.5Z","hardwareFingerprint":"f","hostOSVersion":"15"})",
             R"({"savedAt":"2026-01-02T03:04:05Z","hardwareFingerprint":1,"hostOSVersion":"15"})", R"([])" })
        EXPECT_ANY_THROW(SavedStateInfo::fromJson(Json::parse(broken))) << broken;
}
