/*
 * Gives every user-editable setting a text name, rules on whether it can change while the VM runs
 * or with a saved state, and code to compare and copy it between configurations. changes walks
 * allVMSettingsFields, asks differs which settings were edited and lets copy carry those over.
 * fromString and mask walk the same array, so a field missing from it can't be parsed, masked or
 * merged. A new field therefore needs its place in the enum, the array, toString, differs and
 * copy, and a decision on whether it is locked.
 */
#include "QuillmoorKit/Rules/VMSettingsField.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

namespace qm {

std::string_view toString(VMSettingsField field)
{
    // Without a default case, compilers that check enum switches can warn when a new field has no
    // name. The return after the switch is reached only by a value outside the enum.
    switch (field) {
    case VMSettingsField::name:
        return "name";
    case VMSettingsField::notes:
        return "notes";
    case VMSettingsField::runsInBackground:
        return "runsInBackground";
    case VMSettingsField::cpu:
        return "cpu";
    case VMSettingsField::memory:
        return "memory";
    case VMSettingsField::disk:
        return "disk";
    case VMSettingsField::displaySize:
        return "displaySize";
    case VMSettingsField::hiDPI:
        return "hiDPI";
    case VMSettingsField::autoResize:
        return "autoResize";
    case VMSettingsField::input:
        return "input";
    case VMSettingsField::keyboard:
        return "keyboard";
    case VMSettingsField::soundOutput:
        return "soundOutput";
    case VMSettingsField::soundInput:
        return "soundInput";
    case VMSettingsField::macAddress:
        return "macAddress";
    case VMSettingsField::clipboard:
        return "clipboard";
    case VMSettingsField::entropy:
        return "entropy";
    case VMSettingsField::memoryBalloon:
        return "memoryBalloon";
    case VMSettingsField::privateScreenshots:
        return "privateScreenshots";
    }
    return "name";
}

template <> std::optional<VMSettingsField> fromString<VMSettingsField>(std::string_view text)
{
    // Searches through toString, so the two directions can't disagree. The match is exact,
    // including upper and lower case, and unknown text gives nullopt.
    for (auto field : allVMSettingsFields) {
        if (toString(field) == text)
            return field;
    }
    return std::nullopt;
}

// Names only the settings that can change while the VM runs. Any other field, including one added
// later, counts as locked until it is listed here.
bool isLockedWhileRunning(VMSettingsField field)
{
    switch (field) {
    case VMSettingsField::notes:
    case VMSettingsField::runsInBackground:
    case VMSettingsField::autoResize:
    case VMSettingsField::keyboard:
    case VMSettingsField::clipboard:
    case VMSettingsField::privateScreenshots:
        return false;
    default:
        return true;
    }
}

// Builds on isLockedWhileRunning, so unlocking a field there also stops it from discarding the
// saved state. For example, cpu gives true, notes gives false because it isn't locked, and name
// gives false although it is.
bool discardsSavedState(VMSettingsField field)
{
    // A new name keeps the saved state: only the hardware the state was saved from matters.
    return field != VMSettingsField::name && isLockedWhileRunning(field);
}

namespace VMSettingsFields {

    namespace {

        // Used both to compare and to copy, so spaces around a name are neither an edit nor
        // carried over.
        std::string trimmedName(const VMConfig& config)
        {
            return Text::trimmed(config.spec.name);
        }

        // The hex digits of a MAC address mean the same in either case, so retyping one in
        // capitals is not a change.
        std::string lowercasedMAC(const VMConfig& config)
        {
            return Text::lowercased(config.network.macAddress);
        }

        // The device members go one at a time through the setter, which drops the key at the standard values.
        template <typename Member>
        void copyDevice(Member DeviceSettings::*member, const VMConfig& source, VMConfig& target)
        {
            // Reads the target's own device settings, replaces one member and writes the set back,
            // so the target's other device members are kept.
            auto devices = target.devices();
            devices.*member = source.devices().*member;
            target.setDevices(devices);
        }

    }

    // The bit number is the position in allVMSettingsFields. With isLockedWhileRunning, name (0),
    // cpu (3), memory (4) and disk (5) set the low bits 1 + 8 + 16 + 32 = 57, while notes (1) and
    // runsInBackground (2) stay clear. Reordering the array moves the bits, and 32 bits are enough
    // for at most 32 fields.
    uint32_t mask(bool (*test)(VMSettingsField))
    {
        uint32_t bits = 0;
        for (size_t n = 0; n < allVMSettingsFields.size(); ++n) {
            if (test(allVMSettingsFields[n]))
                bits |= uint32_t(1) << n;
        }
        return bits;
    }

    // Has to look at the same values that copy writes, member for member. If a member were
    // compared here but not copied there, an edit to it would be noticed by changes and then lost.
    bool differs(VMSettingsField field, const VMConfig& a, const VMConfig& b)
    {
        using F = VMSettingsField;
        switch (field) {
        case F::name:
            return trimmedName(a) != trimmedName(b);
        case F::notes:
            return a.notes != b.notes;
        case F::runsInBackground:
            return a.runsInBackground() != b.runsInBackground();
        case F::cpu:
            return a.spec.cpuCount != b.spec.cpuCount;
        case F::memory:
            return a.spec.memoryMB != b.spec.memoryMB;
        case F::disk:
            return a.spec.diskGB != b.spec.diskGB;
        case F::displaySize:
            // Width and height form one setting: a change to either counts, and copy then takes
            // both, so a merge can't mix the width of one size with the height of another.
            return a.display.widthPixels != b.display.widthPixels || a.display.heightPixels != b.display.heightPixels;
        case F::hiDPI:
            // Compares the density itself, not whether it counts as HiDPI, so 218 against 220 is a
            // difference.
            return a.display.pixelsPerInch != b.display.pixelsPerInch;
        case F::autoResize:
            return a.display.autoResize != b.display.autoResize;
        case F::input:
            return a.devices().macInput != b.devices().macInput;
        case F::keyboard:
            return a.keyboardOptions() != b.keyboardOptions();
        case F::soundOutput:
            return a.sound.output != b.sound.output;
        case F::soundInput:
            return a.sound.input != b.sound.input;
        case F::macAddress:
            return lowercasedMAC(a) != lowercasedMAC(b);
        case F::clipboard:
            return a.clipboardSharing != b.clipboardSharing;
        case F::entropy:
            return a.devices().entropy != b.devices().entropy;
        case F::memoryBalloon:
            return a.devices().memoryBalloon != b.devices().memoryBalloon;
        case F::privateScreenshots:
            return a.privateScreenshots() != b.privateScreenshots();
        }
        return false;
    }

    // Touches only the members that belong to the field and leaves the rest of the target as it
    // was.
    void copy(VMSettingsField field, const VMConfig& source, VMConfig& target)
    {
        using F = VMSettingsField;
        switch (field) {
        case F::name:
            target.setName(trimmedName(source));
            break;
        case F::notes:
            target.notes = source.notes;
            break;
        case F::runsInBackground:
            target.setRunsInBackground(source.runsInBackground());
            break;
        case F::cpu:
            target.spec.cpuCount = source.spec.cpuCount;
            break;
        case F::memory:
            target.spec.memoryMB = source.spec.memoryMB;
            break;
        case F::disk:
            target.spec.diskGB = source.spec.diskGB;
            break;
        case F::displaySize:
            target.display.widthPixels = source.display.widthPixels;
            target.display.heightPixels = source.display.heightPixels;
            break;
        case F::hiDPI:
            // Moves only the density. The pixel size that was scaled along with it belongs to
            // displaySize and is copied as that field.
            target.display.pixelsPerInch = source.display.pixelsPerInch;
            break;
        case F::autoResize:
            target.display.autoResize = source.display.autoResize;
            break;
        case F::input:
            copyDevice(&DeviceSettings::macInput, source, target);
            break;
        case F::entropy:
            copyDevice(&DeviceSettings::entropy, source, target);
            break;
        case F::memoryBalloon:
            copyDevice(&DeviceSettings::memoryBalloon, source, target);
            break;
        case F::keyboard:
            target.setKeyboardOptions(source.keyboardOptions());
            break;
        case F::soundOutput:
            target.sound.output = source.sound.output;
            break;
        case F::soundInput:
            target.sound.input = source.sound.input;
            break;
        case F::macAddress:
            // Writes the lower-case form even when the source has capitals.
            target.network.macAddress = lowercasedMAC(source);
            break;
        case F::clipboard:
            target.clipboardSharing = source.clipboardSharing;
            break;
        case F::privateScreenshots:
            target.setPrivateScreenshots(source.privateScreenshots());
            break;
        }
    }

    // A three-way merge. If old has 2 CPUs and 4096 MB, edited has 4 CPUs and 4096 MB, and base
    // has meanwhile moved to 8192 MB, the result has 4 CPUs and 8192 MB. When the same field
    // changed in both edited and base, the edited value wins.
    VMConfig changes(const VMConfig& old, const VMConfig& edited, const VMConfig& base)
    {
        // Starting from base also keeps whatever in it no field covers.
        VMConfig result = base;
        for (auto field : allVMSettingsFields) {
            // Compares edited with old, not with base. Against base, a setting stored in the
            // meantime would look like an edit and be set back.
            if (differs(field, old, edited))
                copy(field, edited, result);
        }
        return result;
    }

}

}
