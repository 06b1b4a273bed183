#pragma once

#include "Platform/Core/UUID.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qm {

// One candidate for a typed VM name.
struct VMReference {
    UUID id;
    std::string name;
    // A second name the candidate answers to (the bundle folder's name, an ssh alias, ...).
    std::string folderName;

    bool operator==(const VMReference&) const = default;
};

// The outcome of a match.
struct VMMatch {
    struct Found {
        UUID id;
        bool operator==(const Found&) const = default;
    };
    struct NotFound {
        std::string query;
        bool operator==(const NotFound&) const = default;
    };
    struct Ambiguous {
        std::string query;
        // In code-point order, duplicates kept.
        std::vector<std::string> names;
        // Beside each of `names`, its VM's identifier when another match has the same name
        // (ignoring case and diacritics), which no typing tells apart; empty when no name is shared.
        std::vector<std::optional<UUID>> sharedNameIDs;
        bool operator==(const Ambiguous&) const = default;
    };
    std::variant<Found, NotFound, Ambiguous> value;

    bool operator==(const VMMatch&) const = default;
};

namespace VMMatcher {

    // Identifier, then exact name, then a unique folder name, then a name prefix; names compare
    // ignoring case and diacritics, without a locale.
    VMMatch match(const std::string& query, const std::vector<VMReference>& candidates);

    // The sentence to show for a failed match; none for a found one.
    std::optional<std::string> failureText(const VMMatch& match);
    // The sentences for matches that more typing may tell apart, or only their identifiers.
    std::string ambiguityText(const VMMatch::Ambiguous& ambiguous);

}

}
