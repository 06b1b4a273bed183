#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <optional>
#include <string>
#include <string_view>

// Qt's moc reads headers with the GNU macros, where `linux` stands for 1.
#undef linux

namespace qm {

// What a remote machine runs; stored as the case's name.
enum class RemoteOS { linux, windows, macOS, other };

std::string toString(RemoteOS os);
template <> std::optional<RemoteOS> fromString<RemoteOS>(std::string_view text);

inline constexpr RemoteOS allRemoteOSes[] = { RemoteOS::linux, RemoteOS::windows, RemoteOS::macOS, RemoteOS::other };

// "Linux", "Windows", "macOS", "Other".
std::string title(RemoteOS os);
// Linux and macOS machines may be reached by Screen Sharing.
bool offersScreenSharing(RemoteOS os);

}
