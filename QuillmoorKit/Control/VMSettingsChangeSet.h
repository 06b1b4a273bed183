#pragma once

#include "Platform/Core/Json.h"

#include <cstdint>
#include <optional>

namespace qm {

// The settings a `set` request asks to change; an absent member leaves that setting alone.
struct VMSettingsChangeSet {
    std::optional<int64_t> cpus;
    std::optional<int64_t> memoryMB;
    std::optional<int64_t> diskGB;
    // Points for a Retina macOS display, pixels otherwise.
    std::optional<int64_t> displayWidth;
    std::optional<int64_t> displayHeight;
    std::optional<bool> retina;
    std::optional<bool> autoResize;
    std::optional<bool> clipboard;
    std::optional<bool> runsInBackground;
    std::optional<bool> soundOutput;
    std::optional<bool> microphone;
    // Permission to discard a suspended VM's saved state; not a change of its own.
    bool discardSavedState = false;
    // The disk size as typed, in decimal MB, where it isn't a whole number of GB: a size just below
    // the disk's own is then refused, not rounded up to it. Given with `diskGB`, which is all that
    // an older application reads.
    std::optional<int64_t> diskMB;

    // True when no setting is asked for; the permission doesn't count.
    bool isEmpty() const;

    Json toJson() const;
    // Fails with DecodingError when a member has the wrong kind.
    static VMSettingsChangeSet fromJson(const Json& object);

    bool operator==(const VMSettingsChangeSet&) const = default;
};

}
