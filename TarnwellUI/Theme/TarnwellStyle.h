#pragma once

#include "TarnwellUI/Theme/AccessibilityPrefs.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellTheme.h"

#include <QPalette>
#include <QStyle>

class QAbstractScrollArea;
class QPainter;
class QWidget;

namespace tarnwell {

// Window properties that carry a window's theme and accent to everything drawn inside it.
inline constexpr const char* themeIDProperty = "tarnwellThemeID";
inline constexpr const char* accentProperty = "tarnwellAccent";
// Set on a widget whose subtree draws in one appearance whatever its window does (the switcher).
inline constexpr const char* forcedDarkProperty = "tarnwellForcedDark";
// Set on a scroll area whose bars lie over its content and show only while it scrolls, as the
// platform's overlay scrollers do: the bar coming and going then never changes the content's width.
inline constexpr const char* overlayScrollBarsProperty = "tarnwellOverlayScrollBars";
void useOverlayScrollBars(QAbstractScrollArea* area);
// Set on a window whose look is fixed by its maker (a snapshot) rather than by the theme store.
inline constexpr const char* ownLookProperty = "tarnwellOwnLook";

// A complete palette for a theme in one appearance; controls are tinted with the theme's accent,
// else with the application's.
QPalette buildPalette(const TarnwellTheme& theme, bool dark, const TarnwellAccent& appAccent);
// The application's style: Fusion, with check boxes and radio buttons that keep a visible edge on
// dark windows. Its object name is `styleName`.
inline constexpr const char* styleName = "tarnwell";
QStyle* makeStyle();

// The colour of links: the theme's accent, else the accent's shade for the appearance (the pale one
// on dark windows), drawn towards the text colour until it reads at 4.5:1 on the window.
QColor linkColor(const TarnwellTheme& theme, bool dark, const TarnwellAccent& accent);
QColor linkColor(const QWidget* widget);
// The contrast of two opaque colours as the accessibility guidelines measure it (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);
// The words on a prominent button or an accent capsule: white wherever it reads (3:1, as for a
// button's bold words), else the theme's dark ink, as on the pale accents of the dark themes.
QColor inkOnAccent(const QWidget* widget, const QColor& fill);

// Gives a window a theme, an appearance and an accent of its own.
void applyLook(QWidget* window, const TarnwellTheme& theme, bool dark, const TarnwellAccent& accent);
bool hasOwnLook(const QWidget* window);

// What a widget draws with, read at paint time.
bool isDark(const QWidget* widget);
const TarnwellTheme& themeOf(const QWidget* widget);
QColor themeColor(const QWidget* widget, ThemeToken token);
QColor themeColor(const QWidget* widget, ThemeToken token, const QColor& fallback);
TarnwellAccent accentOf(const QWidget* widget);
// The tint of controls: the theme's accent when it has one, else the accent's deep shade.
QColor tintOf(const QWidget* widget);
// A widget's rounded outline: a hairline in the separator colour just inside its edge, over `fill`
// when one is given. The radius is limited to half the shorter side.
void paintHairlineOutline(QPainter& painter, const QWidget* widget, double radius, const QColor& fill = QColor());
inline bool increasedContrast()
{
    return AccessibilityPrefs::current().increasedContrast;
}
inline bool reduceMotion()
{
    return AccessibilityPrefs::current().reduceMotion;
}
inline bool reduceTransparency()
{
    return AccessibilityPrefs::current().reduceTransparency;
}

}
