/*
 * Turns VM tones, stored hex texts and the current theme into colours, choosing between a light
 * and a dark value each time. The accent is the one object kept between calls, and it also stands
 * in for unreadable texts. The functions at the end that take a widget read its appearance and
 * theme, then leave the choice between theme colour and fallback to the two `themed` functions.
 */
#include "Quillmoor/Shell/AppColors.h"

#include "QuillmoorKit/Shell/ColorText.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"

namespace quillmoor::AppColors {

using tarnwell::hexColor;
using tarnwell::ThemeToken;

const tarnwell::TarnwellAccent& appAccent()
{
    static const tarnwell::TarnwellAccent accent { hexColor(0xA3B1C6), hexColor(0x4A5568) };
    return accent;
}

QColor appAccentColor(bool dark)
{
    // `light` and `dark` name the shade, not the window, so a dark window takes the light one.
    return dark ? appAccent().light : appAccent().dark;
}

QColor screenPlaceholderColor(bool dark)
{
    return hexColor(dark ? 0x161A20 : 0xE4E8EE);
}

QColor toneColor(qm::VMStatus::Tone tone, bool dark)
{
    // The desktop has no system green, orange and red of its own: these are the shades that read
    // on the kit's light and dark windows.
    using Tone = qm::VMStatus::Tone;
    switch (tone) {
    case Tone::none:
        return tarnwell::systemColor(ThemeToken::textSecondary, dark);
    case Tone::running:
        return hexColor(dark ? 0x30D158 : 0x1F8A3B);
    case Tone::paused:
        return hexColor(dark ? 0xFF9F0A : 0xC46A00);
    case Tone::suspended:
        return hexColor(dark ? 0x94A3B8 : 0x64748B);
    case Tone::working:
        return appAccentColor(dark);
    case Tone::problem:
        return hexColor(dark ? 0xFF453A : 0xE0352B);
    }
    // Reached only by a value that has no case above.
    return appAccentColor(dark);
}

QColor colorFromHex(const std::optional<std::string>& text, bool dark)
{
    auto rgb = qm::ColorText::rgb(text);
    // Tests whether a colour was read, not its value, so black (0) stays black.
    return rgb ? hexColor(*rgb) : appAccentColor(dark);
}

bool isDarkAppearance(const QWidget* widget)
{
    return tarnwell::isDark(widget);
}

QColor lightDarkColor(bool dark, const QColor& darkValue, const QColor& lightValue)
{
    return dark ? darkValue : lightValue;
}

QColor themedSurfaceColor(
    bool dark, const tarnwell::TarnwellTheme& theme, int tier, const QColor& darkFallback, const QColor& lightFallback)
{
    const auto& palette = theme.palette(dark);
    const QColor& fallback = dark ? darkFallback : lightFallback;
    static constexpr ThemeToken tiers[]
        = { ThemeToken::background, ThemeToken::sidebar, ThemeToken::surface, ThemeToken::elevated };
    // Must come before the array is indexed: 3 is the last tier, while -1 and 4 get the fallback.
    if (tier < 0 || tier > 3)
        return fallback;
    return tarnwell::paletteColor(tiers[tier], palette, fallback);
}

QColor themedTextColor(bool dark, const tarnwell::TarnwellTheme& theme, const QColor& darkFallback,
    const QColor& lightFallback, double opacity)
{
    const auto& palette = theme.palette(dark);
    // Returns before the opacity is applied, so fallbacks have to be given as they should appear.
    if (!palette.text)
        return dark ? darkFallback : lightFallback;
    auto color = hexColor(*palette.text);
    // Expects 0 to 1; 0.16 gives an alpha of about 41 in 255.
    color.setAlphaF(float(opacity));
    return color;
}

QColor pageBackgroundColor(const QWidget* widget)
{
    return themedSurfaceColor(
        isDarkAppearance(widget), tarnwell::themeOf(widget), 0, hexColor(0x1B1F26), hexColor(0xF3F0EB));
}

QColor selectedSegmentColor(const QWidget* widget)
{
    return themedTextColor(
        isDarkAppearance(widget), tarnwell::themeOf(widget), hexColor(0x3A4352), hexColor(0xC9D1DC), 0.16);
}

}
