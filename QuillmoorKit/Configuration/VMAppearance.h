#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The colour of a tag. The declaration order breaks ties between colours.
enum class TagColor { red, orange, yellow, green, blue, purple, gray };

inline constexpr std::array<TagColor, 7> allTagColors { TagColor::red, TagColor::orange, TagColor::yellow,
    TagColor::green, TagColor::blue, TagColor::purple, TagColor::gray };

std::string_view toString(TagColor color);
template <> std::optional<TagColor> fromString<TagColor>(std::string_view text);
// "Red", "Orange", ...
std::string displayName(TagColor color);
// 0xRRGGBB, sRGB.
uint32_t rgb(TagColor color);

// A VM's own icon: a named system symbol, or the picture "Icon.png" in the bundle.
struct VMIcon {
    enum class Kind { symbol, image };
    Kind kind = Kind::symbol;
    std::string symbolName; // symbol only

    static VMIcon symbol(std::string name) { return { Kind::symbol, std::move(name) }; }
    static VMIcon image() { return { Kind::image, {} }; }

    // The symbols the icon picker offers, in order.
    static const std::vector<std::string>& symbolChoices();
    static std::filesystem::path imageURL(const std::filesystem::path& bundleFolder)
    {
        return bundleFolder / "Icon.png";
    }

    bool operator==(const VMIcon&) const = default;

    // {"symbol": name} or {"image": true}; anything else fails with "unknown icon".
    static VMIcon fromJson(const Json& json);
    Json toJson() const;
};

// Tag colours and icon of a VM.
struct VMAppearance {
    std::map<std::string, TagColor> tagColors;
    std::optional<VMIcon> icon;

    bool operator==(const VMAppearance&) const = default;

    // Lenient: unknown colour names are dropped and an unreadable icon is left out; only a
    // "tagColors" that isn't an object of strings fails.
    static VMAppearance fromJson(const Json& json);
    // "tagColors" is always written; "icon" only when set.
    Json toJson() const;
};

}
