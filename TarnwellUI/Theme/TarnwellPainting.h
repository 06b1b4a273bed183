#pragma once

#include "TarnwellUI/Tokens/SoftGlass.h"

#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace tarnwell {

// A rounded rectangle; the radius is limited to half the shorter side.
QPainterPath roundedRect(const QRectF& rect, double radius);
QPainterPath capsule(const QRectF& rect);

// A blurred black shadow of a shape. With `outsideOnly` the inside of the shape is left untouched.
void paintShadow(QPainter& painter, const QPainterPath& shape, const SoftShadowLayer& layer, bool outsideOnly = false);
void paintShadow(QPainter& painter, const QPainterPath& shape, const SoftShadow& shadow, bool outsideOnly = false);
// How far a shadow reaches beyond its shape, for the margins of widgets that draw one.
double shadowReach(const SoftShadow& shadow);

// A line laid inside the edge of a rounded rectangle.
void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width);
// The inner and outer hairlines of a glass surface.
void paintHairline(QPainter& painter, const QRectF& rect, double radius, const SoftHairline& hairline);

}
