#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <array>
#include <optional>
#include <string_view>

// Qt's moc reads headers with the GNU macros, where `linux` stands for 1.
#undef linux

namespace qm {

// The kind of system a VM runs.
enum class GuestOS { macOS, linux, windows, other };

namespace GuestOSInfo {
    inline constexpr std::array<GuestOS, 4> allCases { GuestOS::macOS, GuestOS::linux, GuestOS::windows,
        GuestOS::other };
    // The symbol shown for an `other` guest.
    inline constexpr std::string_view otherSymbolName = "cpu";
}

std::string_view toString(GuestOS guest);
template <> std::optional<GuestOS> fromString<GuestOS>(std::string_view text);

std::string_view displayName(GuestOS guest);
std::string_view longName(GuestOS guest);
bool isLinuxOrOther(GuestOS guest);

// Lenient: any text that isn't a known guest reads as `other`; only a non-string fails.
GuestOS guestOSFromJson(const Json& value);

}
