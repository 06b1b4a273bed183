#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <optional>

class QPainter;

namespace tarnwell {

// The dot that marks an icon while an update waits, in the icon's top-right corner.
namespace TarnwellUpdateBadge {
    // Its diameter in points for an image `height` points high: about a third, 5 or 6 points.
    double diameter(double height);
    // The transparent ring cut around the dot, in points.
    inline constexpr double ring = 1.25;

    // Draws the dot for `bounds` (the image's, in points): a clear ring cut into what is below,
    // then the dot itself. Black, as in a template image, unless the desktop needs another ink.
    void drawBadge(QPainter& painter, const QRectF& bounds, const QColor& ink = Qt::black);
    // The image with the dot drawn onto its top-right corner; the same size and pixel ratio.
    QPixmap badged(const QPixmap& source, const QColor& ink = Qt::black);
    // A kit symbol sized for the tray (16 points, at the sizes panels ask for), badged, as a mask
    // icon; none for a symbol the kit doesn't draw.
    std::optional<QIcon> symbol(const QString& name, const QColor& ink = Qt::black);
}

}
