#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Where a remote machine is hosted; stored as the case's name.
enum class RemoteProvider { aws, azure, googleCloud, hetzner, digitalOcean, other };

std::string toString(RemoteProvider provider);
template <> std::optional<RemoteProvider> fromString<RemoteProvider>(std::string_view text);

inline constexpr RemoteProvider allRemoteProviders[] = { RemoteProvider::aws, RemoteProvider::azure,
    RemoteProvider::googleCloud, RemoteProvider::hetzner, RemoteProvider::digitalOcean, RemoteProvider::other };

// "AWS", "Azure", "Google Cloud", "Hetzner", "DigitalOcean", "Other".
std::string title(RemoteProvider provider);
// The symbol shown beside the title: "cloud", "server.rack" or "drop".
std::string glyphName(RemoteProvider provider);
// The User field's placeholder.
std::string userPlaceholder(RemoteProvider provider);
// Which login name the provider's images use; none for `other`.
std::optional<std::string> userHint(RemoteProvider provider);
// What to open in the provider's firewall when the TCP port is closed; none for `other`.
std::optional<std::string> firewallHint(RemoteProvider provider, int64_t port);
// The provider whose host names end like this one (ignoring case); `other` when none does.
RemoteProvider guessProvider(std::string_view host);

}
