#include "TarnwellUI/Theme/TarnwellUpdateBadge.h"

#include "TarnwellUI/Theme/TarnwellSymbol.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tarnwell::TarnwellUpdateBadge {

double diameter(double height)
{
    return std::clamp(std::round(height * 0.36), 5.0, 6.0);
}

void drawBadge(QPainter& painter, const QRectF& bounds, const QColor& ink)
{
    double dot = diameter(bounds.height());
    QRectF square(bounds.right() - dot, bounds.top(), dot, dot);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.drawEllipse(square.adjusted(-ring, -ring, ring, ring));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(ink);
    painter.drawEllipse(square);
    painter.restore();
}

QPixmap badged(const QPixmap& source, const QColor& ink)
{
    QPixmap result(source.size());
    result.setDevicePixelRatio(source.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    QRectF bounds(QPointF(0, 0), source.deviceIndependentSize());
    painter.drawPixmap(QPointF(0, 0), source);
    drawBadge(painter, bounds, ink);
    return result;
}

std::optional<QIcon> symbol(const QString& name, const QColor& ink)
{
    if (!hasSymbol(name))
        return std::nullopt;
    constexpr double points = 16;
    QIcon icon;
    for (int size : { 16, 22, 24, 32, 48 }) {
        QPixmap pixmap(size, size);
        pixmap.setDevicePixelRatio(size / points);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            paintSymbol(painter, name, QRectF(1, 1, points - 2, points - 2), ink);
        }
        auto marked = badged(pixmap, ink);
        marked.setDevicePixelRatio(1);
        icon.addPixmap(marked);
    }
    icon.setIsMask(true);
    return icon;
}

}
