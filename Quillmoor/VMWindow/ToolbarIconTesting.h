#pragma once

// For tests of buttons whose glyphs come from ToolbarIcon.h.
#include <QAbstractButton>
#include <QColor>
#include <QImage>

namespace quillmoor::glyphtest {

// The first fully opaque pixel of the button's glyph: its ink.
inline QColor glyphInk(const QAbstractButton* button)
{
    auto image = button->icon().pixmap(QSize(14, 14), 2).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                return QColor(image.pixel(x, y));
    return QColor();
}

}
