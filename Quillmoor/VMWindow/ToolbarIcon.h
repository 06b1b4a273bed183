#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>

class QAbstractButton;

namespace quillmoor {

// A toolbar glyph with a disabled look of its own: the one the style derives from the normal
// pixmap all but vanishes on a dark window.
QIcon toolbarSymbolIcon(const QString& symbol, const QColor& color);
// The disabled colour: the text colour at a strength that stays readable on light and dark.
QColor disabledSymbolColor(const QColor& color);
// Gives the button that glyph in its palette's `role` colour, drawn again whenever its palette
// changes: a colour taken once stays the old appearance's after a theme swap or a move into a
// window of another appearance.
void setPaletteSymbolIcon(
    QAbstractButton* button, const QString& symbol, QPalette::ColorRole role = QPalette::ButtonText);

}
