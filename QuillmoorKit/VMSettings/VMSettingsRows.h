#pragma once

#include "QuillmoorKit/Configuration/DisplaySettings.h"
#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Control/ExactValue.h"
#include "QuillmoorKit/Rules/VMSettingsField.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct HostInfo;
struct VMConfig;

// The rows of the settings sections whose shape depends on the VM: bounds, menu choices and the
// texts under them.
namespace VMSettingsRows {

    // A slider with an exact field beside it, over one of the draft's sizes.
    struct SizeRow {
        VMSettingsField field = VMSettingsField::cpu;
        std::string title;
        ExactValue::Kind kind = ExactValue::Kind::cores;
        int64_t lower = 0;
        // Never equal to `lower`, so that a slider always has somewhere to go.
        int64_t upper = 0;
        int64_t step = 1;
        bool operator==(const SizeRow&) const = default;
    };
    // Cores, Memory and Disk; the bounds come from the saved settings and the host, so a slider
    // always reaches the saved value and a disk can only grow.
    std::vector<SizeRow> hardwareRows(
        const VMConfig& original, const HostInfo& host, std::optional<int64_t> freeDiskGB);
    int64_t draftValue(const VMConfig& draft, VMSettingsField field);
    // Stores a slider's value: rounded half away from zero, memory onto the 512 MB grid.
    void setDraftValue(VMConfig& draft, VMSettingsField field, double value);
    // The row's value in words ("4 cores", "8 GB", "64 GB").
    std::string valueText(VMSettingsField field, int64_t value);
    // Under the rows while the VM is stopped; the shut-down note replaces it while it runs.
    inline constexpr std::string_view hardwareFooter
        = "Disks can only grow. Sizes are in decimal GB, as the file manager shows them.";

    // Display: sizes are in points for a Retina macOS display, else in pixels.
    std::string displayMenuTitle(GuestOS guest);
    inline constexpr std::string_view customChoice = "custom";
    // The menu's choice: a preset's size text, or "custom" when asked for or when none matches.
    std::string displayChoice(const DisplaySettings& display, GuestOS guest, bool showsCustomSize);
    // Applies a choice: a preset stores its point size; true when it was a preset.
    bool chooseDisplayPreset(DisplaySettings& display, GuestOS guest, std::string_view choice);
    // Stores a typed point size, held within what the display can take.
    void setCustomDisplaySize(DisplaySettings& display, GuestOS guest, int64_t width, int64_t height);
    bool isRetina(const DisplaySettings& display, GuestOS guest);
    std::string customSizeDescription(const DisplaySettings& display, GuestOS guest);
    std::string customSizeUnit(const DisplaySettings& display, GuestOS guest);
    // A typed side: a decimal integer above 0, blanks around it allowed.
    std::optional<int64_t> parseSide(std::string_view text);

    // Sharing: what the clipboard needs in the guest.
    std::string clipboardRequirement(GuestOS guest, bool isActive);

}

}
