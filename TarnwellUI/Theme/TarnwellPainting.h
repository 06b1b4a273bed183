#pragma once

#include "TarnwellUI/Tokens/SoftGlass.h"

#include <QGraphicsEffect>
#include <QPainterPath>
#include <QRectF>
#include <functional>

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

// Draws a widget's rounded-rectangle shadow outside the widget, in its parent, so a surface needs no
// margin of its own for it. The shadow is asked for at each paint, as it follows the appearance.
class SoftShadowEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    SoftShadowEffect(std::function<SoftShadow()> shadow, double radius, bool outsideOnly, QObject* parent = nullptr);
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    std::function<SoftShadow()> m_shadow;
    double m_radius;
    bool m_outsideOnly;
};

// A line laid inside the edge of a rounded rectangle.
void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width);
// The inner and outer hairlines of a glass surface.
void paintHairline(QPainter& painter, const QRectF& rect, double radius, const SoftHairline& hairline);

}
