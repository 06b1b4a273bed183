#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qm::LinuxAccount {

inline constexpr size_t maximumUserNameLength = 32;
inline constexpr size_t maximumHostnameLength = 63;
inline constexpr std::string_view fallbackUserName = "quill";
inline constexpr std::string_view fallbackHostname = "quillmoor";

// Names a guest user may not take, and that a catalogue may use as an admin or extra group.
const std::set<std::string, std::less<>>& reservedNames();

// The message of the first rule the name breaks, or none when it is a usable guest user name.
std::optional<std::string> userNameProblem(std::string_view name);

// A user name made from any name (the host account's), always passing userNameProblem.
std::string suggestedUserName(std::string_view name);

// A host name made from a VM name: lower-case letters and digits, other runs as one "-".
std::string hostname(std::string_view vmName);

}
