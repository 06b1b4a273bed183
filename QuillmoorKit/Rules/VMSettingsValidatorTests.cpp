/*
 * Checks the settings rules from the field and section tables through the validator to merging,
 * limits and display scaling. Most cases start from linuxVM, copy it, edit the copy and compare
 * the outcome with literal values, so a change to a limit, a message text or the field order shows
 * up here. The review cases run from one table, and the merge tests use three configurations: the
 * old one, the edited one and a base that has moved on in the meantime.
 */
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Rules/VMSettingsLimits.h"
#include "QuillmoorKit/Rules/VMSettingsSection.h"
#include "QuillmoorKit/Rules/VMSettingsValidator.h"

#include <functional>
#include <gtest/gtest.h>

using namespace qm;
using F = VMSettingsField;
using S = VMSettingsMessage::Severity;

namespace {

// A Linux VM that fits the host below, so that only the edits under test produce messages.
VMConfig linuxVM()
{
    // The id is random per call, so tests copy one configuration rather than calling this twice
    // and comparing.
    VMConfig config(UUID::random(), { "Ubuntu", GuestOS::linux, CPUArch::arm64, 2, 4096, 64 }, std::nullopt,
        NetworkSettings { "5a:3c:41:0e:92:7b" });
    // The input starts off, which lets the "microphone on" case count as a change.
    config.sound = { true, false };
    return config;
}

// With 8 cores, 16384 MB and 500 GB free, the 2 cores, 4096 MB and 64 GB of linuxVM pass without a
// message. The defaults describe an inactive VM with no saved state.
VMSettingsContext roomyHost(bool active = false, bool savedState = false)
{
    return { 8, 16384, 500, active, savedState };
}

// A named function for the complement, so that it can be handed to mask just like
// isLockedWhileRunning.
bool notLocked(F field)
{
    return !isLockedWhileRunning(field);
}

}

TEST(VMSettingsField, TableMasksAndTexts)
{
    // This mask and the next are complements: 148742 + 113401 = 262143, which is 18 one bits, as
    // many as there are names in texts below.
    EXPECT_EQ(VMSettingsFields::mask(notLocked), 148742u);
    // Has 12 bits set, the same 12 that ReviewCases expects as the size of lockedFields for an
    // active VM.
    EXPECT_EQ(VMSettingsFields::mask(isLockedWhileRunning), 113401u);
    // One less than the mask above, so the two differ in the lowest bit alone: renaming is locked
    // while running but keeps a saved state, as a case below also shows.
    EXPECT_EQ(VMSettingsFields::mask(discardsSavedState), 113400u);
    const char* texts[] = { "name", "notes", "runsInBackground", "cpu", "memory", "disk", "displaySize", "hiDPI",
        "autoResize", "input", "keyboard", "soundOutput", "soundInput", "macAddress", "clipboard", "entropy",
        "memoryBalloon", "privateScreenshots" };
    // Checks both directions by position, so reordering the fields fails here even if each text
    // still converts back.
    for (size_t n = 0; n < allVMSettingsFields.size(); ++n) {
        EXPECT_EQ(toString(allVMSettingsFields[n]), texts[n]);
        EXPECT_EQ(fromString<VMSettingsField>(texts[n]), allVMSettingsFields[n]);
    }
    // The lookup is case-sensitive: "name" is a field, "Name" is not.
    EXPECT_EQ(fromString<VMSettingsField>("Name"), std::nullopt);
}

TEST(VMSettingsSection, TitlesFieldsAndVisibility)
{
    // One row holds what each of the section functions should return for a section.
    struct Row {
        VMSettingsSection section;
        const char* text;
        const char* title;
        const char* symbol;
        std::vector<F> fields;
        // Expected from hasLockedFields: true as soon as one field is locked, so general is true
        // for its name although its notes can be edited at any time.
        bool locked;
    };
    const Row rows[] = {
        { VMSettingsSection::general, "general", "General", "info.circle",
            { F::name, F::notes, F::runsInBackground, F::privateScreenshots }, true },
        { VMSettingsSection::hardware, "hardware", "Hardware", "cpu", { F::cpu, F::memory, F::disk }, true },
        { VMSettingsSection::drives, "drives", "Drives", "internaldrive", {}, false },
        { VMSettingsSection::display, "display", "Display", "display", { F::displaySize, F::hiDPI, F::autoResize },
            true },
        { VMSettingsSection::input, "input", "Keyboard and Pointer", "keyboard", { F::input, F::keyboard }, true },
        { VMSettingsSection::sound, "sound", "Sound", "speaker.wave.2", { F::soundOutput, F::soundInput }, true },
        { VMSettingsSection::network, "network", "Network", "network", { F::macAddress }, true },
        { VMSettingsSection::sharing, "sharing", "Sharing", "folder", { F::clipboard }, false },
        { VMSettingsSection::advanced, "advanced", "Advanced", "gearshape.2", { F::entropy, F::memoryBalloon }, true },
    };
    // Adds up the fields of the rows: 4 + 3 + 0 + 3 + 2 + 2 + 1 + 1 + 2 = 18.
    size_t fieldCount = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(toString(row.section), row.text);
        EXPECT_EQ(fromString<VMSettingsSection>(row.text), row.section);
        EXPECT_EQ(title(row.section), row.title);
        EXPECT_EQ(symbol(row.section), row.symbol);
        EXPECT_EQ(fields(row.section), row.fields);
        EXPECT_EQ(hasLockedFields(row.section), row.locked);
        // Since section returns the first section that lists a field, a field listed in two
        // sections would fail in the later row. The drives row has no fields and checks nothing
        // here.
        for (auto field : row.fields)
            EXPECT_EQ(section(field), row.section);
        fieldCount += row.fields.size();
    }
    // Together with the loop above this shows that the sections share out the fields: none is
    // listed under two sections and none is left out.
    EXPECT_EQ(fieldCount, allVMSettingsFields.size());

    using V = VMSettingsSection;
    auto all = std::vector<V>(allVMSettingsSections.begin(), allVMSettingsSections.end());
    EXPECT_EQ(VMSettingsSections::visibleSections(GuestOS::macOS), all);
    EXPECT_EQ(VMSettingsSections::visibleSections(GuestOS::linux), all);
    // Windows loses both drives and sharing, while the other guest below keeps drives and loses
    // only sharing. The order of the rest must not change.
    EXPECT_EQ(VMSettingsSections::visibleSections(GuestOS::windows),
        (std::vector<V> { V::general, V::hardware, V::display, V::input, V::sound, V::network, V::advanced }));
    EXPECT_EQ(VMSettingsSections::visibleSections(GuestOS::other),
        (std::vector<V> {
            V::general, V::hardware, V::drives, V::display, V::input, V::sound, V::network, V::advanced }));
}

TEST(VMSettingsValidator, ReviewCases)
{
    struct Row {
        const char* what;
        // Gets both configurations because some cases need a different starting point than
        // linuxVM. It runs after edited was copied from old, so a change to old alone would itself
        // count as an edit.
        std::function<void(VMConfig& old, VMConfig& edited)> edit;
        VMSettingsContext context;
        std::vector<F> changed;
        // Compared as a whole, so the texts, the severities and the order all have to match.
        std::vector<VMSettingsMessage> messages;
        bool discards;
        std::optional<DiskGrowth> growth;
        std::optional<std::string> newName;
        // Given separately from messages because it doesn't follow from them alone: errors on
        // unchanged fields don't count, and a review without changes can't be applied.
        bool canApply;
    };
    const Row rows[] = {
        { "notes only on an active VM with a saved state", [](VMConfig&, VMConfig& e) { e.notes = "hello"; },
            roomyHost(true, true), { F::notes }, {}, false, {}, {}, true },
        { "nothing changed", [](VMConfig&, VMConfig&) {}, roomyHost(), {}, {}, false, {}, {}, false },
        { "CPU count of a running VM", [](VMConfig&, VMConfig& e) { e.spec.cpuCount = 4; }, roomyHost(true, true),
            { F::cpu }, { { F::cpu, S::error, "Shut down to change." } }, true, {}, {}, false },
        { "rename with blanks around", [](VMConfig&, VMConfig& e) { e.spec.name = "  Work  "; }, roomyHost(),
            { F::name }, {}, false, {}, "Work", true },
        { "rename to blanks", [](VMConfig&, VMConfig& e) { e.spec.name = "   "; }, roomyHost(), { F::name },
            { { F::name, S::error, "Enter a name." } }, false, {}, {}, false },
        { "rename keeps the saved state, but not while active", [](VMConfig&, VMConfig& e) { e.spec.name = "Work"; },
            roomyHost(true, true), { F::name }, { { F::name, S::error, "Shut down to change." } }, false, {}, "Work",
            false },
        { "only blanks around the name is no change", [](VMConfig&, VMConfig& e) { e.spec.name = "\n Ubuntu\t"; },
            roomyHost(), {}, {}, false, {}, {}, false },
        { "shrink the disk", [](VMConfig&, VMConfig& e) { e.spec.diskGB = 32; }, roomyHost(), { F::disk },
            { { F::disk, S::error, "Disks can only grow. It is 64 GB now." } }, false, {}, {}, false },
        // The least size said is the one accepted: the size now, or the guest's least where that is more.
        { "shrink the disk below the guest's least", [](VMConfig&, VMConfig& e) { e.spec.diskGB = 10; }, roomyHost(),
            { F::disk }, { { F::disk, S::error, "Disks can only grow. It is 64 GB now." } }, false, {}, {}, false },
        { "shrink a disk smaller than the guest's least",
            [](VMConfig& o, VMConfig& e) {
                // Starts below the guest's 16 GB. Naming the current 8 GB as the least size would
                // then lead the user to a value that is refused too, so only the 16 GB message is
                // expected.
                o.spec.diskGB = 8;
                e.spec.diskGB = 4;
            },
            roomyHost(), { F::disk }, { { F::disk, S::error, "Needs at least 16 GB." } }, false, {}, {}, false },
        { "grow a disk smaller than the guest's least, not enough",
            [](VMConfig& o, VMConfig& e) {
                // Growing from 8 to 12 is allowed as growth but still under 16 GB, so the error,
                // the partition note and the recorded growth appear together. The 4 GB of growth
                // fit into 500 GB free, so there is no warning.
                o.spec.diskGB = 8;
                e.spec.diskGB = 12;
            },
            roomyHost(), { F::disk },
            { { F::disk, S::error, "Needs at least 16 GB." },
                { F::disk, S::note, "Then extend the partition inside the VM to use the new space." } },
            false, DiskGrowth { 8, 12 }, {}, false },
        { "grow the disk with little free space", [](VMConfig&, VMConfig& e) { e.spec.diskGB = 128; },
            { 8, 16384, 40, false, true }, { F::disk },
            { { F::disk, S::warning, "Only 40 GB free on this disk, so it can't fill all of it." },
                { F::disk, S::note, "Then extend the partition inside the VM to use the new space." } },
            true, DiskGrowth { 64, 128 }, {}, true },
        { "grow the disk, free space unknown", [](VMConfig&, VMConfig& e) { e.spec.diskGB = 100; },
            { 8, 16384, std::nullopt, false, false }, { F::disk },
            { { F::disk, S::note, "Then extend the partition inside the VM to use the new space." } }, false,
            DiskGrowth { 64, 100 }, {}, true },
        { "display too small",
            [](VMConfig&, VMConfig& e) {
                // One pixel under the minimum width, with the height exactly at its minimum, so
                // the width alone causes the error.
                e.display.widthPixels = 639;
                e.display.heightPixels = 480;
            },
            roomyHost(), { F::displaySize }, { { F::displaySize, S::error, "Use at least 640 \u00D7 480." } }, false,
            {}, {}, false },
        { "display too wide",
            [](VMConfig&, VMConfig& e) {
                // One pixel over the maximum on one side; the height is well inside the limits.
                e.display.widthPixels = 8193;
                e.display.heightPixels = 600;
            },
            roomyHost(), { F::displaySize }, { { F::displaySize, S::error, "Use at most 8192 pixels per side." } },
            false, {}, {}, false },
        { "display at the largest size",
            [](VMConfig&, VMConfig& e) {
                // Both sides sit exactly on the maximum, which is still accepted.
                e.display.widthPixels = 8192;
                e.display.heightPixels = 8192;
            },
            roomyHost(), { F::displaySize }, {}, false, {}, {}, true },
        { "microphone on", [](VMConfig&, VMConfig& e) { e.sound.input = true; }, roomyHost(), { F::soundInput },
            { { F::soundInput, S::note, "macOS asks for microphone access the first time the VM starts." } }, false, {},
            {}, true },
        { "microphone off",
            [](VMConfig& o, VMConfig& e) {
                // Has to be set in old as well, as linuxVM starts with the input off. Going from
                // on to off is a change but brings no microphone note.
                o.sound.input = true;
                e.sound.input = false;
            },
            roomyHost(), { F::soundInput }, {}, false, {}, {}, true },
        { "MAC in upper case is no change", [](VMConfig&, VMConfig& e) { e.network.macAddress = "5A:3C:41:0E:92:7B"; },
            roomyHost(), {}, {}, false, {}, {}, false },
        { "multicast MAC", [](VMConfig&, VMConfig& e) { e.network.macAddress = "01:00:5e:00:00:01"; }, roomyHost(),
            { F::macAddress }, { { F::macAddress, S::error, "Use a unicast address (the first byte must be even)." } },
            false, {}, {}, false },
        { "bad MAC the user didn't change",
            [](VMConfig& o, VMConfig& e) {
                // The same bad address on both sides is no change. Its error is still listed in
                // messages, yet canApply is true because only the clipboard changed.
                o.network.macAddress = "nonsense";
                e.network.macAddress = "nonsense";
                e.clipboardSharing = false;
            },
            roomyHost(), { F::clipboard }, { { F::macAddress, S::error, "Enter an address like 5a:3c:41:0e:92:7b." } },
            false, {}, {}, true },
        { "spec issues of a small host", [](VMConfig&, VMConfig& e) { e.spec.memoryMB = 8192; },
            { 1, 4096, 20, false, false }, { F::memory },
            { { F::cpu, S::error, "This computer has 1 core." },
                { F::memory, S::error, "Keep it under 2 GB so Linux has room." },
                { F::disk, S::warning, "Only 20 GB free on this disk; about 26 GB is needed." } },
            false, {}, {}, false },
        { "extra settings that keep the saved state",
            [](VMConfig&, VMConfig& e) {
                // None of these three fields is locked or discards a saved state, so they can be
                // applied on an active VM that has one.
                e.setRunsInBackground(true);
                // An explicit false counts as a change, because linuxVM has made no choice at all.
                e.setPrivateScreenshots(false);
                // Edited last but expected before privateScreenshots: changedFields follows the
                // order of the field table, not that of the edits.
                e.display.autoResize = false;
            },
            roomyHost(true, true), { F::runsInBackground, F::autoResize, F::privateScreenshots }, {}, false, {}, {},
            true },
        { "device members",
            [](VMConfig&, VMConfig& e) {
                // This is a copy, so the changed members only take effect through setDevices
                // below.
                auto devices = e.devices();
                devices.macInput = MacInputDevices::usb;
                devices.memoryBalloon = false;
                e.setDevices(devices);
            },
            roomyHost(false, true), { F::input, F::memoryBalloon }, {}, true, {}, {}, true },
    };
    // Applies the same steps to each row; the trace names the row when an expectation fails.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto old = linuxVM();
        // Copied before the edit runs, so whatever a row leaves alone is equal on both sides, the
        // random id included.
        auto edited = old;
        row.edit(old, edited);
        auto review = VMSettingsValidator::review(old, edited, row.context);
        EXPECT_EQ(review.changedFields, row.changed);
        EXPECT_EQ(review.messages, row.messages);
        EXPECT_EQ(review.discardsSavedState, row.discards);
        EXPECT_EQ(review.diskGrowth, row.growth);
        EXPECT_EQ(review.newName, row.newName);
        EXPECT_EQ(review.canApply(), row.canApply);
        EXPECT_EQ(review.hasChanges(), !row.changed.empty());
        // The locked fields depend on the run state and not on the edits, so the size is 12 or 0
        // whatever the row changes.
        EXPECT_EQ(review.lockedFields.size(), row.context.isActive ? 12u : 0u);
    }
}

TEST(VMSettingsValidator, ErrorsAndFieldMessagesFilter)
{
    auto old = linuxVM();
    // Invalid in both configurations, since edited is copied afterwards: an error on a field that
    // didn't change.
    old.network.macAddress = "zz";
    auto edited = old;
    edited.spec.cpuCount = 0;
    edited.notes = "n";
    auto review = VMSettingsValidator::review(old, edited, roomyHost());
    // An assertion rather than an expectation, because the next line reads element 0 and must not
    // run on an empty list.
    ASSERT_EQ(review.errors().size(), 1u);
    EXPECT_EQ(review.errors()[0], (VMSettingsMessage { F::cpu, S::error, "Needs at least 1 core." }));
    // The address error that errors() left out is still found by its field.
    EXPECT_EQ(review.fieldMessages(F::macAddress).size(), 1u);
    // The notes did change, but a change without a problem leaves no message.
    EXPECT_TRUE(review.fieldMessages(F::notes).empty());
    EXPECT_FALSE(review.canApply());
}

TEST(VMSettingsFields, ChangesCopyOnlyEditedFieldsOntoTheBase)
{
    auto old = linuxVM();
    auto base = old;
    // Stored meanwhile by other parts of the application.
    base.tags = { "work" };
    // Differs from the 4096 MB in old and edited, which is how the test can tell base's value from
    // a copied one.
    base.spec.memoryMB = 8192;
    base.unknownKeys["engine"] = JSONValue("qemuEmulated");
    // With no difference between the first two arguments nothing is copied, and base comes back as
    // it was.
    EXPECT_EQ(VMSettingsFields::changes(old, old, base), base);

    auto edited = old;
    edited.spec.name = "  Work ";
    // The last byte goes from 7b to 7C, so this is a real change and not just upper case, which
    // would compare as equal.
    edited.network.macAddress = "5A:3C:41:0E:92:7C";
    edited.setPrivateScreenshots(true);
    auto merged = VMSettingsFields::changes(old, edited, base);
    // The name is stored trimmed and the address in lower case, not as they were typed.
    EXPECT_EQ(merged.spec.name, "Work");
    EXPECT_EQ(merged.network.macAddress, "5a:3c:41:0e:92:7c");
    EXPECT_EQ(merged.privateScreenshots(), true);
    // Memory is the same in old and edited, so base's 8192 survives; copying all of edited would
    // have put 4096 back.
    EXPECT_EQ(merged.spec.memoryMB, 8192);
    EXPECT_EQ(merged.tags, base.tags);
    EXPECT_EQ(merged.unknownKeys.at("engine"), JSONValue("qemuEmulated"));

    // Clearing the screenshot choice removes its key.
    auto cleared = merged;
    // No choice is a third state beside true and false, so this is a change that has to reach the
    // stored keys.
    cleared.setPrivateScreenshots(std::nullopt);
    EXPECT_FALSE(VMSettingsFields::changes(merged, cleared, merged).unknownKeys.contains("privateScreenshots"));
}

TEST(VMSettingsFields, DeviceMembersMergeOneAtATimeAndDropTheKeyAtStandard)
{
    auto old = linuxVM();
    auto base = old;
    // Stands for a choice stored after old was read: its input differs from that of both old and
    // edited.
    base.setDevices({ MacInputDevices::usb, true, true });
    auto edited = old;
    edited.setDevices({ MacInputDevices::mac, false, true });
    // Only entropy changed between old and edited; base's own input choice survives.
    auto merged = VMSettingsFields::changes(old, edited, base);
    // Only the second member comes from edited. Copying the device settings as one block would
    // have replaced usb with mac.
    EXPECT_EQ(merged.devices(), (DeviceSettings { MacInputDevices::usb, false, true }));

    auto stored = old;
    stored.setDevices({ MacInputDevices::mac, false, true });
    auto back = stored;
    // Returning to the standard settings is an edit too. It is expected to remove the key instead
    // of writing the standard values out.
    back.setDevices(DeviceSettings::standard());
    auto restored = VMSettingsFields::changes(stored, back, stored);
    EXPECT_EQ(restored.devices(), DeviceSettings::standard());
    EXPECT_FALSE(restored.unknownKeys.contains("devices"));
}

TEST(VMSettingsLimits, RangesHoldTheCurrentValue)
{
    // The host's 8 cores set the upper end, and the current 2 lie inside the range.
    EXPECT_EQ(VMSettingsLimits::cpuRange(8, 2), (SettingsRange { 1, 8 }));
    // The current 12 exceeds the host's 4, so the range stretches to hold it.
    EXPECT_EQ(VMSettingsLimits::cpuRange(4, 12), (SettingsRange { 1, 12 }));
    // Even with zeros for both, the range doesn't fall below one core.
    EXPECT_EQ(VMSettingsLimits::cpuRange(0, 0), (SettingsRange { 1, 1 }));
    // The upper end leaves 2048 MB of the host's memory: 16384 - 2048 = 14336.
    EXPECT_EQ(VMSettingsLimits::memoryRange(GuestOS::macOS, 8192, 16384), (SettingsRange { 4096, 14336 }));
    // Here the current value pulls the lower end down to 512.
    EXPECT_EQ(VMSettingsLimits::memoryRange(GuestOS::linux, 512, 16384), (SettingsRange { 512, 14336 }));
    // A host of 4096 MB would leave 2048, but the current 4096 raises the upper end.
    EXPECT_EQ(VMSettingsLimits::memoryRange(GuestOS::other, 4096, 4096), (SettingsRange { 512, 4096 }));
    // On a host this small the range shrinks to the current value, even when that is 0 as in the
    // next line.
    EXPECT_EQ(VMSettingsLimits::memoryRange(GuestOS::windows, 2048, 1024), (SettingsRange { 2048, 2048 }));
    EXPECT_EQ(VMSettingsLimits::memoryRange(GuestOS::windows, 0, 1024), (SettingsRange { 0, 0 }));
    // The lower end is the current size, as disks can't shrink, and the upper end adds the free
    // space: 64 + 40 = 104.
    EXPECT_EQ(VMSettingsLimits::diskRange(64, 40), (SettingsRange { 64, 104 }));
    // Negative free space counts as none, so the range doesn't turn upside down.
    EXPECT_EQ(VMSettingsLimits::diskRange(64, -5), (SettingsRange { 64, 64 }));
    // With the free space unknown, the range reaches 256 GB past the current size.
    EXPECT_EQ(VMSettingsLimits::diskRange(64, std::nullopt), (SettingsRange { 64, 320 }));
    // Adding 10 would overflow, so the upper end stops at INT64_MAX.
    EXPECT_EQ(VMSettingsLimits::diskRange(INT64_MAX - 1, 10), (SettingsRange { INT64_MAX - 1, INT64_MAX }));

    const auto& sizes = VMSettingsLimits::displaySizes();
    ASSERT_EQ(sizes.size(), 9u);
    EXPECT_EQ(sizes.front().id(), "1280 \u00D7 800");
    // Pins the place where the list starts over from its largest size so far to a smaller one.
    EXPECT_EQ(sizes[4], (DisplayPreset { 2560, 1600 }));
    EXPECT_EQ(sizes[5], (DisplayPreset { 1280, 720 }));
    EXPECT_EQ(sizes.back(), (DisplayPreset { 2560, 1440 }));
    // Comparing addresses shows that each call returns the same list, not a new one.
    EXPECT_EQ(&VMSettingsLimits::displaySizes(), &sizes);
}

TEST(DisplayScaling, HiDPIPointsAndPixels)
{
    DisplaySettings display { 1440, 900, 109, true };
    EXPECT_FALSE(DisplayScaling::isHiDPI(display));
    // With the last argument false, switching on doubles the pixels along with the density: 1440
    // by 900 at 109 becomes 2880 by 1800 at 218, and the size in points stays the same.
    DisplayScaling::setHiDPI(display, true, false);
    EXPECT_EQ(display, (DisplaySettings { 2880, 1800, 218, true }));
    // Halves the pixels to get points, 2880 / 2 = 1440; the next line, with true, returns them as
    // they are.
    EXPECT_EQ(DisplayScaling::pointSize(display, false), std::make_pair(int64_t(1440), int64_t(900)));
    EXPECT_EQ(DisplayScaling::pointSize(display, true), std::make_pair(int64_t(2880), int64_t(1800)));
    // The limit of 8192 pixels is 4096 points at two pixels per point.
    EXPECT_EQ(DisplayScaling::maxDimension(display, false), 4096);
    EXPECT_EQ(DisplayScaling::maxDimension(display, true), 8192);
    // Both ends are clamped in points: 100 rises to 320, half the minimum width of 640, and 5000
    // drops to 4096. With true, the next line uses the pixel limits directly.
    EXPECT_EQ(DisplayScaling::clampedSize(display, 100, 5000, false), std::make_pair(int64_t(320), int64_t(4096)));
    EXPECT_EQ(DisplayScaling::clampedSize(display, 100, 9000, true), std::make_pair(int64_t(640), int64_t(8192)));
    // Takes points and stores pixels, so 1280 by 800 becomes 2560 by 1600 while HiDPI is on.
    DisplayScaling::setPointSize(display, 1280, 800, false);
    EXPECT_EQ(display.widthPixels, 2560);
    EXPECT_EQ(display.heightPixels, 1600);
    DisplayScaling::setHiDPI(display, true, false); // already on: nothing
    EXPECT_EQ(display.widthPixels, 2560);
    // Undoes the doubling from the current size, 2560 to 1280, not from the size the test began
    // with.
    DisplayScaling::setHiDPI(display, false, false);
    EXPECT_EQ(display, (DisplaySettings { 1280, 800, 109, true }));

    // For other guests the pixels are the points whatever the density.
    DisplaySettings linux { 1210, 756, 109, true };
    // With true only the density changes; doubling here would have given 2420 by 1512.
    DisplayScaling::setHiDPI(linux, true, true);
    EXPECT_EQ(linux, (DisplaySettings { 1210, 756, 218, true }));
    // The boundary lies at a density of 200, which counts as HiDPI, while 199 doesn't.
    EXPECT_TRUE(DisplayScaling::isHiDPI(DisplaySettings { 0, 0, 200, true }));
    EXPECT_FALSE(DisplayScaling::isHiDPI(DisplaySettings { 0, 0, 199, true }));
    // The density is 218 by now and the last argument is false, so the width would be doubled; it
    // stops at INT64_MAX instead of overflowing.
    DisplayScaling::setPointSize(linux, INT64_MAX, 10, false);
    EXPECT_EQ(linux.widthPixels, INT64_MAX);
}

TEST(VMSettingsFields, KeyboardIsComparedAsDecodedOptionsAndReencodedOnCopy)
{
    auto old = linuxVM();
    auto same = old;
    // Defaults written out are the same options as no key at all.
    same.unknownKeys["keyboard"] = JSONValue(JSONValue::Object { { "isoKeyFix", false } });
    // A comparison of the raw keys would report a change here, as old has no keyboard key.
    EXPECT_TRUE(VMSettingsValidator::review(old, same, roomyHost()).changedFields.empty());

    auto edited = old;
    // The second member is not one of the known options; it is there to show what happens to it on
    // copying.
    edited.unknownKeys["keyboard"]
        = JSONValue(JSONValue::Object { { "isoKeyFix", true }, { "unknownMember", JSONValue("x") } });
    auto review = VMSettingsValidator::review(old, edited, roomyHost(true, true));
    EXPECT_EQ(review.changedFields, std::vector<F> { F::keyboard });
    // An active VM with a saved state takes the change and keeps that state: the keyboard is
    // neither locked nor tied to the saved state.
    EXPECT_TRUE(review.canApply());
    EXPECT_FALSE(review.discardsSavedState);

    auto merged = VMSettingsFields::changes(old, edited, old);
    // The options are written anew from their decoded form, so the unknown member is gone.
    EXPECT_EQ(merged.unknownKeys.at("keyboard"), JSONValue(JSONValue::Object { { "isoKeyFix", true } }));
    // Back to the defaults: the key goes.
    auto reverted = VMSettingsFields::changes(edited, old, merged);
    EXPECT_FALSE(reverted.unknownKeys.contains("keyboard"));
}

TEST(VMSettingsValidator, MessagesComeInTheirFixedOrder)
{
    auto old = linuxVM();
    auto edited = old;
    // From here to the address, one problem or note is set up per field, so that each check of the
    // review contributes a message.
    edited.spec.name = "";
    edited.spec.cpuCount = 0;
    // Under both the guest's 16 GB and the current 64 GB, yet one message is expected, the one
    // naming the larger size.
    edited.spec.diskGB = 8;
    edited.display.widthPixels = 100;
    edited.sound.input = true;
    edited.network.macAddress = "5a:3c";
    // The VM is active, so each of the six changed fields also gets a lock error.
    auto review = VMSettingsValidator::review(old, edited, { 8, 16384, 500, true, false });
    // The first six come from the checks, the last six from the pass over the locked fields, which
    // repeats the order of the fields. The same field therefore appears twice, far apart.
    const std::vector<VMSettingsMessage> expected = {
        { F::name, S::error, "Enter a name." },
        { F::cpu, S::error, "Needs at least 1 core." },
        { F::disk, S::error, "Disks can only grow. It is 64 GB now." },
        { F::displaySize, S::error, "Use at least 640 \u00D7 480." },
        { F::soundInput, S::note, "macOS asks for microphone access the first time the VM starts." },
        { F::macAddress, S::error, "Enter an address like 5a:3c:41:0e:92:7b." },
        { F::name, S::error, "Shut down to change." },
        { F::cpu, S::error, "Shut down to change." },
        { F::disk, S::error, "Shut down to change." },
        { F::displaySize, S::error, "Shut down to change." },
        { F::soundInput, S::error, "Shut down to change." },
        { F::macAddress, S::error, "Shut down to change." },
    };
    EXPECT_EQ(review.messages, expected);
    // The name did change, but an empty one is not offered as a new name.
    EXPECT_EQ(review.newName, std::nullopt);
    EXPECT_FALSE(review.canApply());
}
