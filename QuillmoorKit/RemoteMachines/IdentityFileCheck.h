#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::IdentityFileCheck {

// What is wrong with a key path, in the order the check finds it.
struct Problem {
    enum class Kind { tooOpen, missing, directory, publicKey };
    Kind kind = Kind::missing;
    // For tooOpen: the permission bits (0 to 0777).
    unsigned mode = 0;

    std::string message() const;
    bool operator==(const Problem&) const = default;
};

inline constexpr std::string_view googleCloudKeyPath = "~/.ssh/google_compute_engine";

// The key path as typed ("~/" expanded against `home`): a public key, nothing there, a folder, or a
// key that group or others may use (which ssh refuses). None when the key is fine or its
// permissions can't be read. A symbolic link is judged by its target.
std::optional<Problem> check(std::string_view path, std::string_view home);
// "chmod 600 <path>", the expanded path shell-quoted when it needs it.
std::string fixCommand(std::string_view path, std::string_view home);

}
