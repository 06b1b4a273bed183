#pragma once

#include "QuillmoorKit/Provisioning/FileDigest.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qm {

// A published checksum list (SHA256SUMS, CHECKSUM, ...): file name -> lowercase hex digest.
struct ChecksumList {
    std::map<std::string, std::string> entries;

    bool operator==(const ChecksumList&) const = default;

    // Reads BSD lines "ALG (name) = hex", then GNU lines "hex  name" (with "*" and "./" taken off
    // the name), then a bare digest (for the empty name), one line at a time at every Unicode line
    // break; comments and the armour of a signed list are skipped. Digests are 128 hex digits for
    // "sha512", else 64; a line of no form counts for nothing; later lines win. Never fails.
    static ChecksumList parse(std::string_view text, std::string_view algorithmName);

    // The exact name, then a case-insensitive match, then the digest of a list that is one bare
    // digest (a lone entry named for another file answers nothing).
    static std::optional<std::string> digest(std::string_view fileName, const ChecksumList& list);

    // The digest a list holds for a file, tried as SHA-256 first, then as SHA-512.
    static std::optional<std::pair<FileDigest::Algorithm, std::string>> expectedDigest(
        std::string_view fileName, std::string_view text);
};

}
