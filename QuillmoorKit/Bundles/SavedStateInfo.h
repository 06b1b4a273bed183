#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Json.h"
#include "QuillmoorKit/Configuration/AttachedMedia.h"
#include "QuillmoorKit/Configuration/SavedDeviceLayout.h"

#include <optional>
#include <string>

namespace qm {

struct VMConfig;

// The record written beside a saved machine state ("SavedState.json"): when it was saved and what
// the machine looked like then.
struct SavedStateInfo {
    Date savedAt;
    std::string hardwareFingerprint;
    std::string hostOSVersion;
    std::optional<SavedDeviceLayout> devices;

    bool operator==(const SavedStateInfo&) const = default;

    // The first three keys are required; "devices" is optional; unknown keys are ignored.
    // Fails with DecodingError or JsonError.
    static SavedStateInfo fromJson(const Json& json);
    Json toJson() const;

    // The installer disc path that fingerprints of older saved states carried in place of "-".
    std::optional<std::string> recordedDiscPath() const;
    // The stored fingerprint with such a path put back to "-".
    std::string comparableFingerprint() const;

    // Why the saved state no longer fits a configuration whose fingerprint is `currentFingerprint`,
    // or none when it does.
    std::optional<std::string> incompatibility(const std::string& currentFingerprint) const;
    std::optional<std::string> incompatibility(const VMConfig& config) const;

    // The disc the state was saved with: the layout's, else the legacy path read-only.
    std::optional<AttachedMedia> installerDisc() const;

    static constexpr const char* settingsChangedText
        = "Its settings changed after it was suspended, so the saved state no longer fits.";
};

}
