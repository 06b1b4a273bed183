#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm::SSHPublicKeys {

// The key lines of every "id_*.pub" in a folder (names sorted), each line once. Unreadable
// folders and files, and files that aren't UTF-8, contribute nothing. Never fails.
std::vector<std::string> load(const std::filesystem::path& folder);

// Lines starting "ssh-", "ecdsa-", "sk-ssh-" or "sk-ecdsa-" with a key type and key data, trimmed.
std::vector<std::string> parse(std::string_view text);

}
