#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace quillmoor {

// A toolbar glyph with a disabled look of its own: the one the style derives from the normal
// pixmap all but vanishes on a dark window.
QIcon toolbarSymbolIcon(const QString& symbol, const QColor& color);
// The disabled colour: the text colour at a strength that stays readable on light and dark.
QColor disabledSymbolColor(const QColor& color);

}
