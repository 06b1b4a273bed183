#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A dotted version number. Missing components count as 0, so 14, 14.0 and 14.0.0 are the same
// version: they compare equal and hash alike.
struct OSVersion {
    std::vector<int64_t> components;

    OSVersion() = default;
    explicit OSVersion(std::vector<int64_t> parts)
        : components(std::move(parts))
    {
    }
    OSVersion(int64_t major, int64_t minor, int64_t patch)
        : components { major, minor, patch }
    {
    }

    // Trims spaces and tabs, splits at ".", drops empty pieces; each piece is an optionally signed
    // decimal that fits 64 bits. Anything else, or no pieces at all, gives none.
    static std::optional<OSVersion> parse(std::string_view text);

    // The first component, 0 when there is none.
    int64_t major() const { return components.empty() ? 0 : components.front(); }
    // Components joined by ".".
    std::string description() const;

    static bool lessThan(const OSVersion& a, const OSVersion& b);
    // True when a's major version is greater than b's.
    static bool isNewerMajor(const OSVersion& a, const OSVersion& b) { return a.major() > b.major(); }

    friend bool operator==(const OSVersion& a, const OSVersion& b) { return !lessThan(a, b) && !lessThan(b, a); }
    friend std::strong_ordering operator<=>(const OSVersion& a, const OSVersion& b)
    {
        if (lessThan(a, b))
            return std::strong_ordering::less;
        if (lessThan(b, a))
            return std::strong_ordering::greater;
        return std::strong_ordering::equal;
    }

    size_t hash() const noexcept;

    // The JSON form is one string, the description. Reading fails with "Bad version <text>".
    Json encode() const { return description(); }
    static OSVersion decode(const Json& json);
};

}

template <> struct std::hash<qm::OSVersion> {
    size_t operator()(const qm::OSVersion& version) const noexcept { return version.hash(); }
};
