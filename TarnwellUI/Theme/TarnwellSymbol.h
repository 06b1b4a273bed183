#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace tarnwell {

// The kit's line glyphs, drawn from paths so they look the same on every desktop. Names follow the
// symbol names the views use ("plus", "gearshape", ...); an unknown name draws a small ring.
void paintSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, double weight = 1.5);
bool hasSymbol(const QString& name);

}
