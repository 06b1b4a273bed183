#pragma once

#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Rules/VMSettingsField.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace qm {

// The sections of a VM's settings.
enum class VMSettingsSection { general, hardware, drives, display, input, sound, network, sharing, advanced };

inline constexpr std::array<VMSettingsSection, 9> allVMSettingsSections = { VMSettingsSection::general,
    VMSettingsSection::hardware, VMSettingsSection::drives, VMSettingsSection::display, VMSettingsSection::input,
    VMSettingsSection::sound, VMSettingsSection::network, VMSettingsSection::sharing, VMSettingsSection::advanced };

std::string_view toString(VMSettingsSection section);
template <> std::optional<VMSettingsSection> fromString<VMSettingsSection>(std::string_view text);

std::string_view title(VMSettingsSection section);
// The name of the section's system symbol image.
std::string_view symbol(VMSettingsSection section);
std::vector<VMSettingsField> fields(VMSettingsSection section);
bool hasLockedFields(VMSettingsSection section);
// The section a field is edited in.
VMSettingsSection section(VMSettingsField field);

namespace VMSettingsSections {

    // Drives are not shown for Windows guests; sharing only for macOS and Linux guests.
    std::vector<VMSettingsSection> visibleSections(GuestOS guest);

}

}
