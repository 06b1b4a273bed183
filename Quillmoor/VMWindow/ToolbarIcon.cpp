#include "Quillmoor/VMWindow/ToolbarIcon.h"

#include "TarnwellUI/Theme/TarnwellSymbol.h"

#include <QPainter>
#include <QPixmap>

namespace quillmoor {

namespace {

    QPixmap symbolPixmap(const QString& symbol, const QColor& color)
    {
        QPixmap pixmap(36, 36);
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        tarnwell::paintSymbol(painter, symbol, QRectF(2, 2, 14, 14), color, 1.6);
        return pixmap;
    }

}

QColor disabledSymbolColor(const QColor& color)
{
    QColor faded = color;
    faded.setAlphaF(color.alphaF() * 0.5);
    return faded;
}

QIcon toolbarSymbolIcon(const QString& symbol, const QColor& color)
{
    QIcon icon;
    icon.addPixmap(symbolPixmap(symbol, color), QIcon::Normal);
    icon.addPixmap(symbolPixmap(symbol, disabledSymbolColor(color)), QIcon::Disabled);
    return icon;
}

}
