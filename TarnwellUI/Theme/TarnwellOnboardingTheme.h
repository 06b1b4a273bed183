#pragma once

#include <QColor>
#include <QMetaType>
#include <functional>
#include <optional>

class QWidget;

namespace tarnwell {

// A fill or foreground of the onboarding screens: a fixed colour, or a role that is resolved in
// the window it is drawn in, each at an opacity.
struct TarnwellShapeStyle {
    enum class Role { color, primary, secondary, accent, secondaryColor, yellow, orange, green };
    Role role = Role::primary;
    QColor color;
    double opacity = 1.0;

    static TarnwellShapeStyle of(const QColor& color) { return { Role::color, color, 1.0 }; }
    static TarnwellShapeStyle of(Role role, double opacity = 1.0) { return { role, {}, opacity }; }
    QColor resolve(const QWidget* widget) const;
    bool operator==(const TarnwellShapeStyle&) const = default;
};

// The colours, corners, hairline and button treatment of the kit's onboarding screens. Nothing
// in the system sets another record, so the screens draw with these defaults.
struct TarnwellOnboardingTheme {
    using Style = TarnwellShapeStyle;
    using Role = TarnwellShapeStyle::Role;
    // Takes a button and whether it is the primary one; gives what is shown in its place.
    using ButtonStyler = std::function<QWidget*(QWidget* button, bool primary)>;

    Style accent = Style::of(Role::accent);
    // Absent: the theme's background colour.
    std::optional<Style> background;
    // Absent: `accent`.
    std::optional<Style> icon;
    // Absent: no tile behind the icon.
    std::optional<Style> iconTile;
    double iconTileRadius = 8;
    Style secondaryText = Style::of(Role::secondary);
    Style cardFill = Style::of(Role::primary, 0.04);
    Style cardBorder = Style::of(Role::primary, 0.1);
    double cardRadius = 10;
    // Card borders and separators: a full point, not the flat style's half-point hairline.
    double hairline = 1;
    // Absent: the platform's standard divider.
    std::optional<Style> separator;
    Style tipIcon = Style::of(Role::yellow);
    Style warning = Style::of(Role::orange);
    Style success = Style::of(Role::green);
    // Absent: `accent`.
    std::optional<Style> currentDot;
    Style otherDot = Style::of(Role::secondaryColor, 0.35);
    ButtonStyler styleButton = [](QWidget* button, bool) { return button; };

    QColor backgroundColor(const QWidget* widget) const;
    QColor iconColor(const QWidget* widget) const;
    QColor currentDotColor(const QWidget* widget) const;
};

// Where the onboarding screens find their record: the one set on the widget or its nearest
// ancestor, else a record made with the defaults.
namespace TarnwellOnboardingThemeKey {
    TarnwellOnboardingTheme defaultValue();
    TarnwellOnboardingTheme value(const QWidget* widget);
    void set(QWidget* widget, const TarnwellOnboardingTheme& theme);
}

}

Q_DECLARE_METATYPE(tarnwell::TarnwellOnboardingTheme)
