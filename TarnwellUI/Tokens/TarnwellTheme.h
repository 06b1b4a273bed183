#pragma once

#include <QColor>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

// The colours of one appearance of a theme. An absent colour stands for the system colour of its role.
struct TarnwellPalette {
    bool isDark = false;
    std::optional<uint32_t> background;
    std::optional<uint32_t> sidebar;
    std::optional<uint32_t> surface;
    std::optional<uint32_t> elevated;
    std::optional<uint32_t> text;
    std::optional<uint32_t> textSecondary;
    std::optional<uint32_t> textTertiary;
    std::optional<uint32_t> accent;
    double separatorOpacity = 0.1;

    bool operator==(const TarnwellPalette&) const = default;
};

enum class ThemeToken { background, sidebar, surface, elevated, text, textSecondary, textTertiary, separator, accent };
inline constexpr ThemeToken allThemeTokens[]
    = { ThemeToken::background, ThemeToken::sidebar, ThemeToken::surface, ThemeToken::elevated, ThemeToken::text,
          ThemeToken::textSecondary, ThemeToken::textTertiary, ThemeToken::separator, ThemeToken::accent };
std::string toString(ThemeToken token);

struct TarnwellTheme {
    std::string id;
    std::string name;
    std::optional<TarnwellPalette> light;
    std::optional<TarnwellPalette> dark;

    // A theme needs at least one palette.
    TarnwellTheme(
        std::string id, std::string name, std::optional<TarnwellPalette> light, std::optional<TarnwellPalette> dark);
    bool operator==(const TarnwellTheme&) const = default;

    static const std::vector<TarnwellTheme>& all();
    // The theme with exactly this id, else the "system" theme.
    static const TarnwellTheme& named(const std::string& id);

    // The palette for an appearance, falling back to the other one.
    const TarnwellPalette& palette(bool dark) const;
    bool isSingleAppearance() const { return !light || !dark; }
};

// The colours the desktop stands in with where a palette leaves a role open, one table per appearance.
QColor systemColor(ThemeToken token, bool dark);

// Whether the palette sets the token's colour (the separator asks about the text colour).
bool paletteHasColor(ThemeToken token, const TarnwellPalette& palette);
// The token's colour in a palette, or the system colour of its role in the palette's appearance.
QColor paletteColor(ThemeToken token, const TarnwellPalette& palette);
// The token's colour, or the caller's fallback where the palette leaves it open.
QColor paletteColor(ThemeToken token, const TarnwellPalette& palette, const QColor& fallback);

// The process-wide theme that colours resolved outside a themed window follow. Any thread.
TarnwellTheme currentTheme();
void setCurrentTheme(const TarnwellTheme& theme);

}
