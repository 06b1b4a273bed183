#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Where a remote machine is hosted; stored as the case's name.
enum class RemoteProvider { aws, azure, googleCloud, hetzner, digitalOcean, other };

std::string toString(RemoteProvider provider);
template <> std::optional<RemoteProvider> fromString<RemoteProvider>(std::string_view text);

// "AWS", "Azure", "Google Cloud", "Hetzner", "DigitalOcean", "Other".
std::string title(RemoteProvider provider);

}
