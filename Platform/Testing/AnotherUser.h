#pragma once

// Another user than the one running the tests, for the cases that need another user's file or
// process. As root that is nobody. An unprivileged user reaches the first ID of the range that
// /etc/subuid gives it, through a user namespace of its own that newuidmap maps: to the system it
// is another user, as a person's account has one.
#include "Platform/Testing/PeerProgram.h"

#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace qm::AnotherUser {

// Why there is no other user here, shown where a case is left out.
inline const char* missing = "no other user here: needs root, or newuidmap and a range in /etc/subuid";

// Whether there is another user to be.
inline bool available()
{
    return ::geteuid() == 0 || PeerProgram::status({ "unshare", "--user", "--map-auto", "true" }) == 0;
}

// Gives `path` (a link itself, not what it names) to another user; false where that can't be done.
inline bool give(const std::filesystem::path& path)
{
    if (::geteuid() == 0)
        return ::lchown(path.c_str(), 65534, 65534) == 0;
    return PeerProgram::status(
               { "unshare", "--user", "--map-root-user", "--map-auto", "chown", "-h", "1:1", path.string() })
        == 0;
}

// The first words of a command line that runs the rest as another user, with no groups of ours.
inline std::vector<std::string> prefix()
{
    if (::geteuid() == 0)
        return { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
    return { "unshare", "--user", "--map-auto", "--setuid=0", "--setgid=0" };
}

// The first words of a command line that runs the rest as the root of a user namespace of our
// own, where other users are mapped too: for a peer that gives the files it writes to a system
// user, as it would as root.
inline std::vector<std::string> rootOverOthers()
{
    if (::geteuid() == 0)
        return {};
    return { "unshare", "--user", "--map-root-user", "--map-auto" };
}

}
