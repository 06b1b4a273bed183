#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Quillmoor's own known_hosts file, where ssh keeps each VM's host key under the VM's id rather
// than under the address and port the VM happens to have on a run. ssh adds the entries; we only
// take out the ones of a VM whose guest Quillmoor makes produce new keys.
namespace GuestHostKeys {

    // The data folder's "Quillmoor/KnownHosts".
    std::filesystem::path defaultURL();

    // The name a VM's key is kept under: its id in lower case, as ssh looks it up.
    std::string alias(std::string_view vmID);

    // The text of a known_hosts file without the VM's entries, plain or hashed; none when it has none.
    std::optional<std::string> withoutEntries(std::string_view text, std::string_view vmID);

    // Takes the VM's entries out of `file`, plain or hashed, replacing the file atomically. No file,
    // or none of its entries, leaves it untouched. Throws FileError.
    void forget(std::string_view vmID, const std::filesystem::path& file);

    // The same for callers that go on whatever happens: a failure is logged under `category`.
    void forgetLogging(std::string_view vmID, const std::filesystem::path& file, const char* category);

}

}
