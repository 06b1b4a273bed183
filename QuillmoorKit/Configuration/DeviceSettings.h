#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <optional>
#include <string_view>

namespace qm {

// The keyboard and pointing devices a macOS guest gets.
enum class MacInputDevices { mac, usb };

std::string_view toString(MacInputDevices devices);
template <> std::optional<MacInputDevices> fromString<MacInputDevices>(std::string_view text);
// "Mac Keyboard and Trackpad", "USB Keyboard and Mouse".
std::string_view title(MacInputDevices devices);

// Per-VM device choices, stored under "devices" only when they differ from the standard.
struct DeviceSettings {
    MacInputDevices macInput = MacInputDevices::mac;
    bool entropy = true;
    bool memoryBalloon = true;

    static DeviceSettings standard() { return {}; }

    bool operator==(const DeviceSettings&) const = default;

    // Forgiving per member: a missing or unreadable member takes its standard value. Only a
    // value that isn't an object fails.
    static DeviceSettings fromJson(const Json& json);
    Json toJson() const;
};

}
