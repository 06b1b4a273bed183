/*
 * Draws a provider's symbol in white on a filled tile, faded on a screen-shaped panel, or alone as
 * a small icon. All three go through paintSymbol, which uses the kit's shape where there is one
 * and a drop outline otherwise. Tile and panel take their colours from the dark flag, while the
 * icon's ink comes from the caller.
 */
#include "Quillmoor/Library/RemotePainting.h"

#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>

namespace quillmoor::RemotePainting {

QColor iconColor(bool dark)
{
    return dark ? QColor(0xA3, 0xB1, 0xC6) : QColor(0x4A, 0x55, 0x68);
}

QColor screenColor(bool dark)
{
    return dark ? QColor(0x16, 0x1A, 0x20) : QColor(0xE4, 0xE8, 0xEE);
}

QString symbolName(qm::RemoteProvider provider)
{
    return QString::fromStdString(qm::glyphName(provider));
}

namespace {

    // The kit has no drop: a teardrop outline of our own, point up.
    void paintDrop(QPainter& painter, const QRectF& box, const QColor& color, double weight)
    {
        // In a 12 by 12 box the drop is 8.4 wide and runs from 0.72 to 11.28, and its round base
        // is centred one radius above the bottom, at 7.08.
        double width = box.width() * 0.7;
        QRectF bounds(box.center().x() - width / 2, box.top() + box.height() * 0.06, width, box.height() * 0.88);
        double radius = width / 2;
        QPointF centre(bounds.center().x(), bounds.bottom() - radius);
        QPainterPath path(QPointF(bounds.center().x(), bounds.top()));
        path.cubicTo(QPointF(bounds.center().x() + radius * 0.2, bounds.top() + radius * 0.6),
            QPointF(bounds.right(), centre.y() - radius * 0.6), QPointF(bounds.right(), centre.y()));
        // Qt counts angles counterclockwise from the right, so the negative sweep goes through the
        // bottom; a positive one would cut across the top.
        path.arcTo(QRectF(centre - QPointF(radius, radius), QSizeF(width, width)), 0, -180);
        path.cubicTo(QPointF(bounds.left(), centre.y() - radius * 0.6),
            QPointF(bounds.center().x() - radius * 0.2, bounds.top() + radius * 0.6),
            QPointF(bounds.center().x(), bounds.top()));
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
        painter.restore();
    }

}

void paintSymbol(QPainter& painter, qm::RemoteProvider provider, const QRectF& box, const QColor& color, double weight)
{
    auto name = symbolName(provider);
    if (tarnwell::hasSymbol(name))
        tarnwell::paintSymbol(painter, name, box, color, weight);
    else
        paintDrop(painter, box, color, weight);
}

void paintGlyph(QPainter& painter, const QRectF& box, qm::RemoteProvider provider, bool dark)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(iconColor(dark));
    painter.drawPath(tarnwell::roundedRect(box, box.width() * 0.28));
    double side = box.width() * 0.5;
    paintSymbol(painter, provider, QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), Qt::white,
        std::max(1.0, box.width() / 12));
    painter.restore();
}

void paintScreen(QPainter& painter, const QRectF& bounds, double radius, qm::RemoteProvider provider, bool dark)
{
    // The largest 16:10 screen that fits, centred: 200 by 100 gives 160 by 100, and 100 by 100
    // gives 100 by 62.5.
    double width = std::min(bounds.width(), bounds.height() * 1.6);
    QRectF screen(bounds.center().x() - width / 2, bounds.center().y() - width / 1.6 / 2, width, width / 1.6);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(screenColor(dark));
    painter.drawPath(tarnwell::roundedRect(screen, radius));
    auto ink = iconColor(dark);
    ink.setAlphaF(0.6);
    // Half the screen's height, at most 36: a height of 40 gives 20 with the thinner line, which
    // ends at a height of 48.
    double side = std::min(36.0, screen.height() * 0.5);
    paintSymbol(painter, provider, QRectF(screen.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), ink,
        side >= 24 ? 1.5 : 1.2);
    painter.restore();
}

QIcon symbolIcon(qm::RemoteProvider provider, const QColor& ink)
{
    QIcon icon;
    for (int scale : { 1, 2 }) {
        QPixmap pixmap(16 * scale, 16 * scale);
        // Set before painting, so both sizes are drawn in the same 16 by 16 coordinates.
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paintSymbol(painter, provider, QRectF(2, 2, 12, 12), ink, 1.2);
        // The painter has to let go of the pixmap before the icon takes it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}
