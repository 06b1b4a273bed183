#pragma once

#include "QuillmoorKit/Rules/VMStatus.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellTheme.h"

#include <QColor>
#include <optional>
#include <string>

class QWidget;

// The application's own colours and the helpers that turn VM states, stored hex texts and the
// current theme into colours. Everything is opaque sRGB unless an opacity is given.
namespace quillmoor::AppColors {

// The application's accent, a slate: every window's controls are tinted with it unless the theme
// brings its own.
const tarnwell::TarnwellAccent& appAccent();
// The accent as text and glyphs use it: the deep shade on light windows, the pale one on dark.
QColor appAccentColor(bool dark);
// Behind a VM's screen picture while there is none.
QColor screenPlaceholderColor(bool dark);

QColor toneColor(qm::VMStatus::Tone tone, bool dark);
// The colour of a "#RRGGBB" text; the accent colour for anything that isn't one.
QColor colorFromHex(const std::optional<std::string>& text, bool dark);

bool isDarkAppearance(const QWidget* widget);
QColor lightDarkColor(bool dark, const QColor& darkValue, const QColor& lightValue);
// Tier 0 background, 1 sidebar, 2 surface, 3 elevated; the fallback where the theme leaves the
// tier open, and for any other tier.
QColor themedSurfaceColor(
    bool dark, const tarnwell::TarnwellTheme& theme, int tier, const QColor& darkFallback, const QColor& lightFallback);
// The theme's text colour at `opacity`; where the theme has none, the fallback at full opacity.
QColor themedTextColor(bool dark, const tarnwell::TarnwellTheme& theme, const QColor& darkFallback,
    const QColor& lightFallback, double opacity);

// Behind the library's pages (shelf, Downloads, Snapshots, Storage): the window's theme's background
// tier, so every page shows the one surface.
QColor pageBackgroundColor(const QWidget* widget);
// The chosen segment of a picker: the theme's text colour laid thinly over the bar, lighter than
// the bar on a dark window and darker on a light one.
QColor selectedSegmentColor(const QWidget* widget);

}
