#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qm {

struct VMConfig;

// The user-editable settings of a VM, in the order reviews list them.
enum class VMSettingsField {
    name,
    notes,
    runsInBackground,
    cpu,
    memory,
    disk,
    displaySize,
    hiDPI,
    autoResize,
    input,
    keyboard,
    soundOutput,
    soundInput,
    macAddress,
    clipboard,
    entropy,
    memoryBalloon,
    privateScreenshots,
};

inline constexpr std::array<VMSettingsField, 18> allVMSettingsFields
    = { VMSettingsField::name, VMSettingsField::notes, VMSettingsField::runsInBackground, VMSettingsField::cpu,
          VMSettingsField::memory, VMSettingsField::disk, VMSettingsField::displaySize, VMSettingsField::hiDPI,
          VMSettingsField::autoResize, VMSettingsField::input, VMSettingsField::keyboard, VMSettingsField::soundOutput,
          VMSettingsField::soundInput, VMSettingsField::macAddress, VMSettingsField::clipboard,
          VMSettingsField::entropy, VMSettingsField::memoryBalloon, VMSettingsField::privateScreenshots };

std::string_view toString(VMSettingsField field);
template <> std::optional<VMSettingsField> fromString<VMSettingsField>(std::string_view text);

// Settings that can't change while the VM is active (the name included).
bool isLockedWhileRunning(VMSettingsField field);
// Settings whose change makes a saved state unusable.
bool discardsSavedState(VMSettingsField field);

namespace VMSettingsFields {

    // Bit n stands for the n-th field.
    uint32_t mask(bool (*test)(VMSettingsField));

    // Whether the field's value differs between two configurations.
    bool differs(VMSettingsField field, const VMConfig& a, const VMConfig& b);
    // Copies the field's value from `source` into `target`.
    void copy(VMSettingsField field, const VMConfig& source, VMConfig& target);

    // The user's changes from `old` to `edited`, applied onto `base` (normally the settings as stored
    // now): fields the user did not touch keep base's values.
    VMConfig changes(const VMConfig& old, const VMConfig& edited, const VMConfig& base);

}

}
