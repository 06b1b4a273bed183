#pragma once

#include "TarnwellUI/Tokens/SoftGlass.h"

#include <QColor>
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

// Paints its widget at an opacity, scaled about an anchor and moved down, over an optional
// rounded fill; the widget's layout is untouched.
class SoftMotionEffect : public QGraphicsEffect {
    Q_OBJECT
    // Fades animate it: unlike the stock opacity effect it never paints its widget straight onto the
    // device at full opacity, where a child with a shadow of its own would get no painter.
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)
public:
    explicit SoftMotionEffect(QObject* parent = nullptr);
    double opacity() const { return m_opacity; }
    double scale() const { return m_scale; }
    double offsetY() const { return m_offsetY; }
    double fillOpacity() const { return m_fillOpacity; }
    double lift() const { return m_lift; }
    void setLift(double value);
    void setOpacity(double value);
    void setScale(double value);
    void setOffsetY(double value);
    void setAnchor(QPointF unitPoint);
    void setFill(QColor color, double radius, double opacity);
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;
    // Draws the widget moved, with `under` painted beneath it in the widget's coordinates.
    void drawMoved(QPainter* painter, const std::function<void(QPainter&, const QRectF&)>& under);
    QRectF grownForMotion(const QRectF& rect) const;

private:
    double m_opacity = 1, m_scale = 1, m_lift = 1, m_offsetY = 0;
    QPointF m_anchor { 0.5, 0.5 };
    QColor m_fill;
    double m_fillRadius = 0, m_fillOpacity = 0;
};

// Draws a widget's rounded-rectangle shadow outside the widget, in its parent, so a surface needs no
// margin of its own for it. It moves with the surface as a motion effect does. The shadow is asked
// for at each paint, as it follows the appearance, and at each update, also those a widget's own
// destruction makes (it loses the focus): a widget whose shadow reads its members removes the
// effect in its destructor, while it is whole.
class SoftShadowEffect : public SoftMotionEffect {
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
