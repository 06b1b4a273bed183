#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace qm::UserAccount {

// The login name of the user running this process; empty when the system doesn't know it.
std::string shortName();
// The name of the group numbered `group`; empty when the system doesn't know it.
std::string groupName(gid_t group);
// The person's name from the account's comment field, up to its first ","; empty when unset.
std::string fullName();
// The folder that holds the user's public keys ("~/.ssh").
std::filesystem::path sshFolder();
// The system's time-zone identifier ("Europe/Berlin"): TZ, else /etc/timezone, else the target of
// /etc/localtime under the zone folder. None when none of them names an installed zone.
std::optional<std::string> timeZoneIdentifier();

}
