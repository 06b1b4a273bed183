#include "TarnwellUI/Tokens/TarnwellTheme.h"

#include "TarnwellUI/Tokens/TarnwellAccent.h"

#include <cassert>
#include <mutex>
#include <stdexcept>

namespace tarnwell {

std::string toString(ThemeToken token)
{
    switch (token) {
    case ThemeToken::background:
        return "background";
    case ThemeToken::sidebar:
        return "sidebar";
    case ThemeToken::surface:
        return "surface";
    case ThemeToken::elevated:
        return "elevated";
    case ThemeToken::text:
        return "text";
    case ThemeToken::textSecondary:
        return "textSecondary";
    case ThemeToken::textTertiary:
        return "textTertiary";
    case ThemeToken::separator:
        return "separator";
    case ThemeToken::accent:
        return "accent";
    }
    return "background";
}

TarnwellTheme::TarnwellTheme(
    std::string id, std::string name, std::optional<TarnwellPalette> light, std::optional<TarnwellPalette> dark)
    : id(std::move(id))
    , name(std::move(name))
    , light(std::move(light))
    , dark(std::move(dark))
{
    if (!this->light && !this->dark)
        throw std::logic_error("a theme needs a light or a dark palette");
}

namespace {

    TarnwellPalette full(bool isDark, uint32_t background, uint32_t sidebar, uint32_t surface, uint32_t elevated,
        uint32_t text, uint32_t textSecondary, uint32_t textTertiary, uint32_t accent, double separatorOpacity)
    {
        return { isDark, background, sidebar, surface, elevated, text, textSecondary, textTertiary, accent,
            separatorOpacity };
    }

    TarnwellPalette systemPalette(bool isDark)
    {
        TarnwellPalette palette;
        palette.isDark = isDark;
        return palette;
    }

}

const std::vector<TarnwellTheme>& TarnwellTheme::all()
{
    static const std::vector<TarnwellTheme> themes {
        { "system", "Default", systemPalette(false), systemPalette(true) },
        { "graphite", "Graphite",
            full(false, 0xF5F5F6, 0xECECEE, 0xFFFFFF, 0xFFFFFF, 0x1D1D1F, 0x5F5F66, 0x8A8A92, 0x5B5B66, 0.1),
            full(true, 0x1A1A1C, 0x202023, 0x26262A, 0x2E2E33, 0xECECEE, 0xA2A2AA, 0x74747C, 0xA8A8B3, 0.1) },
        { "rose-pine", "Rosé Pine",
            full(false, 0xFAF4ED, 0xF2E9E1, 0xFFFAF3, 0xFFFFFF, 0x464261, 0x6E6A86, 0x8F8AA3, 0x907AA9, 0.11),
            full(true, 0x232136, 0x1F1D30, 0x2A273F, 0x393552, 0xE0DEF4, 0xB1ADCA, 0x8682A0, 0xC4A7E7, 0.1) },
        { "paper", "Paper",
            full(false, 0xFBF8F1, 0xF3EEE2, 0xFFFDF8, 0xFFFFFF, 0x2B2722, 0x6B645A, 0x968E82, 0xB4572E, 0.11),
            std::nullopt },
        { "solarized-light", "Solarized Light",
            full(false, 0xFDF6E3, 0xEEE8D5, 0xFFFBEF, 0xFFFDF5, 0x073642, 0x566C73, 0x7D8B8C, 0x268BD2, 0.12),
            std::nullopt },
        { "midnight", "Midnight", std::nullopt,
            full(true, 0x0B0E14, 0x0F131B, 0x141924, 0x1A2030, 0xE2E8F4, 0x9AA5BA, 0x6B768C, 0x7AA2FF, 0.1) },
        { "nord", "Nord", std::nullopt,
            full(true, 0x2E3440, 0x292E39, 0x343B49, 0x3B4252, 0xECEFF4, 0xB4BCCB, 0x8590A6, 0x88C0D0, 0.1) },
        { "solarized-dark", "Solarized Dark", std::nullopt,
            full(true, 0x002B36, 0x00252F, 0x073642, 0x0B3F4C, 0xEEE8D5, 0xA3B1B2, 0x7A8D90, 0x2AA198, 0.12) },
    };
    return themes;
}

const TarnwellTheme& TarnwellTheme::named(const std::string& id)
{
    for (auto& theme : all())
        if (theme.id == id)
            return theme;
    return all().front();
}

const TarnwellPalette& TarnwellTheme::palette(bool wantsDark) const
{
    if (wantsDark)
        return dark ? *dark : *light;
    return light ? *light : *dark;
}

QColor systemColor(ThemeToken token, bool dark)
{
    // The neutral desktop colours: what an unthemed window shows.
    switch (token) {
    case ThemeToken::background:
        return dark ? hexColor(0x2B2B2D) : hexColor(0xF1F1F2);
    case ThemeToken::sidebar:
        return dark ? hexColor(0x242426) : hexColor(0xE7E7E9);
    case ThemeToken::surface:
        return dark ? hexColor(0x1F1F21) : hexColor(0xFFFFFF);
    case ThemeToken::elevated:
        return dark ? hexColor(0x1E1E20) : hexColor(0xFFFFFF);
    case ThemeToken::text:
        return dark ? hexColor(0xFFFFFF, 0.87) : hexColor(0x000000, 0.86);
    case ThemeToken::textSecondary:
        return dark ? hexColor(0xFFFFFF, 0.58) : hexColor(0x000000, 0.55);
    case ThemeToken::textTertiary:
        return dark ? hexColor(0xFFFFFF, 0.32) : hexColor(0x000000, 0.3);
    case ThemeToken::separator:
        return dark ? hexColor(0xFFFFFF, 0.12) : hexColor(0x000000, 0.11);
    case ThemeToken::accent:
        return dark ? hexColor(0x4C8DFF) : hexColor(0x2563EB);
    }
    return {};
}

namespace {

    const std::optional<uint32_t>& slot(ThemeToken token, const TarnwellPalette& palette)
    {
        switch (token) {
        case ThemeToken::background:
            return palette.background;
        case ThemeToken::sidebar:
            return palette.sidebar;
        case ThemeToken::surface:
            return palette.surface;
        case ThemeToken::elevated:
            return palette.elevated;
        case ThemeToken::text:
            return palette.text;
        case ThemeToken::textSecondary:
            return palette.textSecondary;
        case ThemeToken::textTertiary:
            return palette.textTertiary;
        case ThemeToken::separator:
            return palette.text;
        case ThemeToken::accent:
            return palette.accent;
        }
        return palette.background;
    }

}

bool paletteHasColor(ThemeToken token, const TarnwellPalette& palette)
{
    return slot(token, palette).has_value();
}

QColor paletteColor(ThemeToken token, const TarnwellPalette& palette)
{
    return paletteColor(token, palette, systemColor(token, palette.isDark));
}

QColor paletteColor(ThemeToken token, const TarnwellPalette& palette, const QColor& fallback)
{
    auto& value = slot(token, palette);
    if (!value)
        return fallback;
    return hexColor(*value, token == ThemeToken::separator ? palette.separatorOpacity : 1.0);
}

namespace {

    std::mutex currentThemeLock;
    TarnwellTheme& currentThemeRecord()
    {
        static TarnwellTheme theme = TarnwellTheme::all().front();
        return theme;
    }

}

TarnwellTheme currentTheme()
{
    std::lock_guard lock(currentThemeLock);
    return currentThemeRecord();
}

void setCurrentTheme(const TarnwellTheme& theme)
{
    std::lock_guard lock(currentThemeLock);
    currentThemeRecord() = theme;
}

}
