#pragma once

#include <cstdint>
#include <optional>

namespace qm {

struct VMConfig;

// The border around a VM window's content.
namespace VMWindowChrome {
    inline constexpr const char* tintsBorderKey = "vmWindow.tintsBorderWithTagColor";
    struct Color {
        uint8_t red, green, blue;
        // The desktop's orange of a run that discards its changes.
        bool systemOrange = false;
        bool operator==(const Color&) const = default;
    };
    // Orange for a throw-away run whatever the preference says; else the primary tag's colour
    // when the preference is on; else none.
    std::optional<Color> borderColor(bool disposable, bool tintsBorder, const std::optional<VMConfig>& config);
    inline constexpr const char* badgeText = "Disposable";
    inline constexpr const char* badgeHelp = "Changes are discarded when it stops";
    inline constexpr const char* badgeAccessibility = "Disposable: changes are discarded when it stops";
}

}
