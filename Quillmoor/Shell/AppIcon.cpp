/*
 * Paints the application's icon in code at seven sizes, so that each is drawn for its own
 * resolution instead of scaled.
 */
#include "Quillmoor/Shell/AppIcon.h"

#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"

#include <QPainter>
#include <QPixmap>

namespace quillmoor {

QIcon appIcon()
{
    QIcon icon;
    for (int size : { 16, 24, 32, 48, 64, 128, 256 }) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Measures are fractions of the size: at 64 the tile starts at 3.84, is 56.32 wide and has
        // corners of 12.8.
        QRectF tile(size * 0.06, size * 0.06, size * 0.88, size * 0.88);
        QLinearGradient fill(tile.topLeft(), tile.bottomRight());
        fill.setColorAt(0, tarnwell::TarnwellAccent::violet().light);
        fill.setColorAt(1, tarnwell::TarnwellAccent::violet().dark);
        painter.fillPath(tarnwell::roundedRect(tile, size * 0.2), fill);
        tarnwell::paintSymbol(painter, QStringLiteral("shippingbox"),
            tile.adjusted(size * 0.2, size * 0.2, -size * 0.2, -size * 0.2), Qt::white, std::max(1.0, size / 20.0));
        // Painting ends before the pixmap is handed on, while nothing draws on it any more.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}
