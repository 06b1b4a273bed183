#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

// Quillmoor's own known_hosts file, where ssh keeps each VM's host keys under a name of the VM's
// (see VMConfig::hostKeyAlias) rather than under the address and port the VM happens to have on a
// run. Only ssh writes it: a disk that makes new keys gets a new name, so nothing is ever taken
// out, and an entry ssh appends is never lost to a rewrite.
namespace GuestHostKeys {

    // The data folder's "Quillmoor/KnownHosts".
    std::filesystem::path defaultURL();

    // The name a VM's keys were kept under before each boot of a seed had its own: its id in lower
    // case, as ssh looks it up.
    std::string alias(std::string_view vmID);

    // A name for the keys a disk makes when it boots its seed: the id's alias and a random token.
    std::string newAlias(std::string_view vmID);

    // Whether ssh's known_hosts text holds a key under `name`: a line naming it among its names, as
    // it is or hashed as ssh hashes it. A marked line (a revoked key, a certificate authority) is
    // no key ssh learnt.
    bool hasKey(std::string_view text, std::string_view name);
    // The same for the file; false when it can't be read.
    bool fileHasKey(const std::filesystem::path& file, std::string_view name);

}

}
