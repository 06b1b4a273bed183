/*
 * Maps settings sections to their text, title, symbol name and fields, and decides which sections
 * a guest gets to see. The switches in toString and fields are the source tables: fromString and
 * section(field) search them backwards through allVMSettingsSections instead of keeping tables of
 * their own. A new section therefore has to go into that array as well as the switches, or the
 * searches and visibleSections pass it over.
 */
#include "QuillmoorKit/Rules/VMSettingsSection.h"

#include <algorithm>

namespace qm {

std::string_view toString(VMSettingsSection section)
{
    switch (section) {
    case VMSettingsSection::general:
        return "general";
    case VMSettingsSection::hardware:
        return "hardware";
    case VMSettingsSection::drives:
        return "drives";
    case VMSettingsSection::display:
        return "display";
    case VMSettingsSection::input:
        return "input";
    case VMSettingsSection::sound:
        return "sound";
    case VMSettingsSection::network:
        return "network";
    case VMSettingsSection::sharing:
        return "sharing";
    case VMSettingsSection::advanced:
        return "advanced";
    }
    return "general";
}

// Compares the text with toString's result for each section, so the match is exact: "drives" is
// found, "Drives" or an empty text gives nullopt.
template <> std::optional<VMSettingsSection> fromString<VMSettingsSection>(std::string_view text)
{
    for (auto section : allVMSettingsSections) {
        if (toString(section) == text)
            return section;
    }
    return std::nullopt;
}

std::string_view title(VMSettingsSection section)
{
    switch (section) {
    case VMSettingsSection::general:
        return "General";
    case VMSettingsSection::hardware:
        return "Hardware";
    case VMSettingsSection::drives:
        return "Drives";
    case VMSettingsSection::display:
        return "Display";
    case VMSettingsSection::input:
        return "Keyboard and Pointer";
    case VMSettingsSection::sound:
        return "Sound";
    case VMSettingsSection::network:
        return "Network";
    case VMSettingsSection::sharing:
        return "Sharing";
    case VMSettingsSection::advanced:
        return "Advanced";
    }
    return "";
}

std::string_view symbol(VMSettingsSection section)
{
    switch (section) {
    case VMSettingsSection::general:
        return "info.circle";
    case VMSettingsSection::hardware:
        return "cpu";
    case VMSettingsSection::drives:
        return "internaldrive";
    case VMSettingsSection::display:
        return "display";
    case VMSettingsSection::input:
        return "keyboard";
    case VMSettingsSection::sound:
        return "speaker.wave.2";
    case VMSettingsSection::network:
        return "network";
    case VMSettingsSection::sharing:
        return "folder";
    case VMSettingsSection::advanced:
        return "gearshape.2";
    }
    return "";
}

std::vector<VMSettingsField> fields(VMSettingsSection section)
{
    using F = VMSettingsField;
    switch (section) {
    case VMSettingsSection::general:
        return { F::name, F::notes, F::runsInBackground, F::privateScreenshots };
    case VMSettingsSection::hardware:
        return { F::cpu, F::memory, F::disk };
    case VMSettingsSection::drives:
        return {};
    case VMSettingsSection::display:
        return { F::displaySize, F::hiDPI, F::autoResize };
    case VMSettingsSection::input:
        return { F::input, F::keyboard };
    case VMSettingsSection::sound:
        return { F::soundOutput, F::soundInput };
    case VMSettingsSection::network:
        return { F::macAddress };
    case VMSettingsSection::sharing:
        return { F::clipboard };
    case VMSettingsSection::advanced:
        return { F::entropy, F::memoryBalloon };
    }
    return {};
}

bool hasLockedFields(VMSettingsSection section)
{
    // Kept in a variable because fields builds a new vector per call, and begin and end must come
    // from the same one. The empty list of drives gives false.
    auto list = fields(section);
    return std::any_of(list.begin(), list.end(), [](VMSettingsField field) { return isLockedWhileRunning(field); });
}

// Inverts fields by linear search. The first section that lists the field wins, so a field listed
// twice would only be found in the earlier one.
VMSettingsSection section(VMSettingsField field)
{
    for (auto candidate : allVMSettingsSections) {
        auto list = fields(candidate);
        if (std::find(list.begin(), list.end(), field) != list.end())
            return candidate;
    }
    // A field that no section lists lands in general, which a caller can't tell from a real match.
    return VMSettingsSection::general;
}

std::vector<VMSettingsSection> VMSettingsSections::visibleSections(GuestOS guest)
{
    std::vector<VMSettingsSection> visible;
    // Walking the array keeps its order in the result. Windows loses drives and sharing and gets
    // seven of the nine sections; a guest other than Windows, macOS and Linux loses only sharing
    // and gets eight.
    for (auto section : allVMSettingsSections) {
        if (section == VMSettingsSection::drives && guest == GuestOS::windows)
            continue;
        if (section == VMSettingsSection::sharing && guest != GuestOS::macOS && guest != GuestOS::linux)
            continue;
        visible.push_back(section);
    }
    return visible;
}

}
