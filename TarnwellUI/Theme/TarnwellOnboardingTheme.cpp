/*
 * Turns onboarding styles into colours for a given widget and attaches a theme to a widget as a
 * dynamic property. A lookup climbs from the widget through its parents and takes the nearest
 * theme, so one set on a container also serves its descendants. Colours are worked out at each
 * call, so they follow the widget's appearance at that moment.
 */
#include "TarnwellUI/Theme/TarnwellOnboardingTheme.h"

#include "TarnwellUI/Theme/TarnwellStyle.h"

#include <QVariant>
#include <QWidget>

namespace tarnwell {

namespace {
    constexpr const char* themeProperty = "tarnwellOnboardingTheme";
}

QColor TarnwellShapeStyle::resolve(const QWidget* widget) const
{
    bool dark = isDark(widget);
    QColor base;
    switch (role) {
    case Role::color:
        base = color;
        break;
    case Role::primary:
        base = themeColor(widget, ThemeToken::text);
        break;
    case Role::secondary:
        base = themeColor(widget, ThemeToken::textSecondary);
        break;
    case Role::accent:
        // The desktop's accent as it draws on this appearance: its deep shade would all but vanish
        // as a symbol or a dot on a dark window.
        base = paletteColor(
            ThemeToken::accent, themeOf(widget).palette(dark), dark ? accentOf(widget).light : accentOf(widget).dark);
        break;
    case Role::secondaryColor:
        base = systemColor(ThemeToken::textSecondary, dark);
        break;
    case Role::yellow:
        base = hexColor(dark ? 0xFFD60A : 0xD9A400);
        break;
    case Role::orange:
        base = hexColor(dark ? 0xFF9F0A : 0xC46A00);
        break;
    case Role::green:
        base = hexColor(dark ? 0x30D158 : 0x1F8A3B);
        break;
    }
    // Scales the colour's own alpha instead of replacing it: alpha 0.5 with opacity 0.5 gives
    // 0.25.
    base.setAlphaF(float(base.alphaF() * opacity));
    return base;
}

QColor TarnwellOnboardingTheme::backgroundColor(const QWidget* widget) const
{
    // An unset background falls back to the surrounding theme's, while an unset icon or dot falls
    // back to this theme's accent.
    return background ? background->resolve(widget) : themeColor(widget, ThemeToken::background);
}

QColor TarnwellOnboardingTheme::iconColor(const QWidget* widget) const
{
    return icon.value_or(accent).resolve(widget);
}

QColor TarnwellOnboardingTheme::currentDotColor(const QWidget* widget) const
{
    return currentDot.value_or(accent).resolve(widget);
}

namespace TarnwellOnboardingThemeKey {

    TarnwellOnboardingTheme defaultValue()
    {
        return {};
    }

    TarnwellOnboardingTheme value(const QWidget* widget)
    {
        // Starts at the widget itself, so its own theme wins over a parent's; a null widget goes
        // straight to the default.
        for (auto* w = widget; w; w = w->parentWidget()) {
            auto stored = w->property(themeProperty);
            if (stored.canConvert<TarnwellOnboardingTheme>())
                return stored.value<TarnwellOnboardingTheme>();
        }
        return defaultValue();
    }

    void set(QWidget* widget, const TarnwellOnboardingTheme& theme)
    {
        widget->setProperty(themeProperty, QVariant::fromValue(theme));
    }

}

}
