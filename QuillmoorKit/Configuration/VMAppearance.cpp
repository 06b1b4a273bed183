/*
 * Maps tag colours to names and RGB values, and reads and writes a VM's tag colours and icon.
 * VMIcon::fromJson is strict and throws on anything it can't use; VMAppearance::fromJson calls it
 * and swallows that error, so a bad icon doesn't cost the tag colours. Colour names pass through
 * toString and fromString in both directions, which makes them part of the stored format.
 */
#include "QuillmoorKit/Configuration/VMAppearance.h"

namespace qm {

std::string_view toString(TagColor color)
{
    // Indexed by the enum's value, so the order must match TagColor, as in rgb below. A new colour
    // needs an entry in both tables and in allTagColors, which fromString searches.
    static constexpr std::array<std::string_view, 7> names { "red", "orange", "yellow", "green", "blue", "purple",
        "gray" };
    return names[size_t(color)];
}

template <> std::optional<TagColor> fromString<TagColor>(std::string_view text)
{
    for (TagColor color : allTagColors)
        if (toString(color) == text)
            return color;
    return std::nullopt;
}

std::string displayName(TagColor color)
{
    std::string name(toString(color));
    // Works because every name starts with a lower-case ASCII letter: 'r' - 'a' + 'A' is 'R'.
    name[0] = char(name[0] - 'a' + 'A');
    return name;
}

uint32_t rgb(TagColor color)
{
    static constexpr std::array<uint32_t, 7> values { 0xFF5F57, 0xFF9F0A, 0xFFD60A, 0x32D74B, 0x0A84FF, 0xBF5AF2,
        0x98989D };
    return values[size_t(color)];
}

const std::vector<std::string>& VMIcon::symbolChoices()
{
    static const std::vector<std::string> choices { "terminal", "server.rack", "desktopcomputer", "laptopcomputer",
        "hammer", "wrench.and.screwdriver", "flask", "testtube.2", "ladybug", "shield.lefthalf.filled", "lock", "globe",
        "network", "cloud", "cube", "shippingbox", "cpu", "memorychip", "gamecontroller", "paintbrush", "briefcase",
        "house", "graduationcap", "star" };
    return choices;
}

VMIcon VMIcon::fromJson(const Json& json)
{
    // A symbol wins over an image when both are present. A null symbol falls through to the image
    // test, but one that isn't a string throws at once.
    if (const Json* symbol = JsonRead::member(json, "symbol"); symbol && !symbol->is_null())
        return VMIcon::symbol(JsonRead::string(*symbol, "symbol"));
    // {"image": false} is no icon at all and ends in the error below.
    if (const Json* image = JsonRead::member(json, "image"); image && image->is_boolean() && image->get<bool>())
        return VMIcon::image();
    throw DecodingError("unknown icon");
}

Json VMIcon::toJson() const
{
    if (kind == Kind::image)
        return Json { { "image", true } };
    return Json { { "symbol", symbolName } };
}

VMAppearance VMAppearance::fromJson(const Json& json)
{
    if (!json.is_object())
        throw DecodingError("Expected a dictionary for appearance.");
    VMAppearance appearance;
    if (const Json* colors = JsonRead::member(json, "tagColors"); colors && !colors->is_null()) {
        if (!colors->is_object())
            throw DecodingError("Expected a dictionary for tagColors.");
        for (auto& [tag, value] : colors->items()) {
            // A value that isn't a string throws and fails the whole read; a string that names no
            // known colour only loses its own tag.
            if (auto color = fromString<TagColor>(JsonRead::string(value, "tagColors")))
                appearance.tagColors.emplace(tag, *color);
        }
    }
    if (const Json* icon = JsonRead::member(json, "icon"); icon && !icon->is_null()) {
        // Only DecodingError is caught, so other exceptions still reach the caller.
        try {
            appearance.icon = VMIcon::fromJson(*icon);
        } catch (const DecodingError&) {
        }
    }
    return appearance;
}

Json VMAppearance::toJson() const
{
    // Starts as an object so that an empty map is written as {} and not as null.
    Json colors = Json::object();
    for (auto& [tag, color] : tagColors)
        colors[tag] = toString(color);
    Json json { { "tagColors", colors } };
    if (icon)
        json["icon"] = icon->toJson();
    return json;
}

}
