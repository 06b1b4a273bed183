/*
 * Turns a VM's configuration and host facts into slider rows, menu choices and short texts, and
 * writes edited values back into a draft. Slider bounds come from the saved configuration, while
 * draftValue and setDraftValue work on the draft, so dragging one slider does not move the limits.
 * The display functions go through DisplayScaling, which converts between stored pixels and the
 * size shown for the guest. Nothing is kept between calls: results depend on the arguments and the
 * fixed limits.
 */
#include "QuillmoorKit/VMSettings/VMSettingsRows.h"

#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/GuestIntegration/LinuxGuestHints.h"
#include "QuillmoorKit/Rules/HostInfo.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Rules/VMSettingsLimits.h"
#include "QuillmoorKit/Rules/VMSpecLimits.h"

#include <charconv>
#include <cmath>

namespace qm::VMSettingsRows {

namespace {

    SizeRow row(VMSettingsField field, std::string title, ExactValue::Kind kind, SettingsRange range, int64_t step)
    {
        // Widens an empty range by one step unit: a disk held at 80 to 80 GB becomes 80 to 81.
        return { field, std::move(title), kind, range.lower, std::max(range.upper, range.lower + 1), step };
    }

    // Reading, clamping and storing a size must pass the same flag to DisplayScaling, or a size
    // would be stored on a different scale from the one it was read in.
    bool notMacOS(GuestOS guest)
    {
        return guest != GuestOS::macOS;
    }

}

std::vector<SizeRow> hardwareRows(const VMConfig& original, const HostInfo& host, std::optional<int64_t> freeDiskGB)
{
    auto& spec = original.spec;
    std::optional<int64_t> free = freeDiskGB;
    // Negative free space counts as zero, so it cannot pull the upper bound below the saved size.
    // An absent value stays absent, because diskRange treats unknown space differently from none.
    if (free && *free < 1)
        free = 0;
    return {
        row(VMSettingsField::cpu, "Cores", ExactValue::Kind::cores,
            VMSettingsLimits::cpuRange(host.cpuCount, spec.cpuCount), 1),
        row(VMSettingsField::memory, "Memory", ExactValue::Kind::memory,
            VMSettingsLimits::memoryRange(spec.guest, spec.memoryMB, host.memoryMB), ExactValue::memoryStepMB),
        row(VMSettingsField::disk, "Disk", ExactValue::Kind::disk, VMSettingsLimits::diskRange(spec.diskGB, free), 1),
    };
}

int64_t draftValue(const VMConfig& draft, VMSettingsField field)
{
    switch (field) {
    case VMSettingsField::cpu:
        return draft.spec.cpuCount;
    case VMSettingsField::memory:
        return draft.spec.memoryMB;
    case VMSettingsField::disk:
        return draft.spec.diskGB;
    // Fields without a size row read as 0, and setDraftValue ignores them.
    default:
        return 0;
    }
}

void setDraftValue(VMConfig& draft, VMSettingsField field, double value)
{
    // Converting NaN or infinity to an integer is undefined, so such a value leaves the draft
    // untouched.
    if (!std::isfinite(value))
        return;
    auto whole = int64_t(std::round(value));
    switch (field) {
    case VMSettingsField::cpu:
        draft.spec.cpuCount = whole;
        break;
    case VMSettingsField::memory:
        // The memory grid is applied after rounding to whole MB: 1000 becomes 1024, and 100 is
        // raised to 512.
        draft.spec.memoryMB = VMSpecLimits::roundedMemory(whole);
        break;
    case VMSettingsField::disk:
        draft.spec.diskGB = whole;
        break;
    default:
        break;
    }
}

std::string valueText(VMSettingsField field, int64_t value)
{
    switch (field) {
    case VMSettingsField::cpu:
        return VMFormat::cores(value);
    case VMSettingsField::memory:
        return VMFormat::memory(value);
    default:
        return std::to_string(value) + " GB";
    }
}

std::string displayMenuTitle(GuestOS guest)
{
    return guest == GuestOS::macOS ? "Looks like" : "Resolution";
}

bool isRetina(const DisplaySettings& display, GuestOS guest)
{
    // The HiDPI setting alone is not enough; for other guests sizes are still described in pixels.
    return guest == GuestOS::macOS && DisplayScaling::isHiDPI(display);
}

std::string displayChoice(const DisplaySettings& display, GuestOS guest, bool showsCustomSize)
{
    // An explicit request for custom wins even when the current size equals a preset.
    if (showsCustomSize)
        return std::string(customChoice);
    // Presets are compared in points, so a Retina display stored as 3840 by 2400 matches the 1920
    // by 1200 preset.
    auto [width, height] = DisplayScaling::pointSize(display, notMacOS(guest));
    for (auto& preset : VMSettingsLimits::displaySizes())
        if (preset.width == width && preset.height == height)
            return preset.id();
    return std::string(customChoice);
}

bool chooseDisplayPreset(DisplaySettings& display, GuestOS guest, std::string_view choice)
{
    for (auto& preset : VMSettingsLimits::displaySizes()) {
        // The ids compared here are the strings displayChoice returns, so the two must keep using
        // the same text. The custom choice matches none and leaves the display unchanged.
        if (preset.id() == choice) {
            DisplayScaling::setPointSize(display, preset.width, preset.height, notMacOS(guest));
            return true;
        }
    }
    return false;
}

void setCustomDisplaySize(DisplaySettings& display, GuestOS guest, int64_t width, int64_t height)
{
    // Clamping comes first because the typed numbers can be anything positive; 100 by 9000 on a
    // Linux display is stored as 640 by 8192.
    auto [w, h] = DisplayScaling::clampedSize(display, width, height, notMacOS(guest));
    DisplayScaling::setPointSize(display, w, h, notMacOS(guest));
}

std::string customSizeDescription(const DisplaySettings& display, GuestOS guest)
{
    // Both limits are the same pixel count, since a Retina point covers two pixels per side: 4096
    // points are 8192 pixels.
    return "Up to " + std::to_string(isRetina(display, guest) ? 4096 : 8192) + " per side.";
}

std::string customSizeUnit(const DisplaySettings& display, GuestOS guest)
{
    return isRetina(display, guest) ? "points" : "pixels";
}

std::optional<int64_t> parseSide(std::string_view text)
{
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::nullopt;
    // A non-blank character is known to exist here, so the backward search cannot fail. For a
    // blank, "1280" and a tab, it keeps four characters from index 1.
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    // std::from_chars does not accept a leading plus sign, so one is dropped first. A lone "+"
    // then leaves empty text, which fails to parse.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Checking the end pointer rejects trailing text such as "12 34", where parsing stops at the
    // inner blank. Numbers too large for 64 bits come back as an error.
    if (error != std::errc() || end != text.data() + text.size() || value <= 0)
        return std::nullopt;
    return value;
}

std::string clipboardRequirement(GuestOS guest, bool isActive)
{
    // Returns before isActive is looked at, so the restart sentence is only added for other
    // guests.
    if (guest == GuestOS::macOS)
        return "Needs Quillmoor Guest in the VM.";
    std::string line = std::string("Needs ") + ClipboardAgent::packageName + " in the VM.";
    if (isActive)
        line += " Takes effect the next time it starts.";
    return line;
}

}
