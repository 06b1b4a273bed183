/*
 * Paints the soft shapes of the kit: rounded paths, blurred shadows, hairlines and the graphics
 * effects that move a widget or lay a shadow under it. A shadow starts as a black shape in an
 * image, has its alpha blurred, is kept in a per-thread cache and is then drawn at the layer's
 * opacity. The effects turn the widget into a pixmap and draw it through one shared routine, which
 * first lets the effect paint beneath it. The bounds an effect reports must cover what it draws,
 * so the padding in the shadow code and in the effects' bounds has to change together.
 */
#include "TarnwellUI/Theme/TarnwellPainting.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnwell {

QPainterPath roundedRect(const QRectF& rect, double radius)
{
    QPainterPath path;
    // A 100 by 20 rectangle asked for a radius of 14 gets 10, and a negative radius becomes 0, a
    // plain rectangle.
    double r = std::max(0.0, std::min(radius, std::min(rect.width(), rect.height()) / 2));
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath capsule(const QRectF& rect)
{
    return roundedRect(rect, std::min(rect.width(), rect.height()) / 2);
}

namespace {

    // Three box blurs in a row approximate a Gaussian; applied to the alpha channel only.
    void boxBlurAlpha(QImage& image, int radius)
    {
        // A radius that rounded down to 0 leaves the shape sharp: a blur of 0.9 at scale 1 gives
        // lround(0.45), which is 0.
        if (radius < 1)
            return;
        int w = image.width(), h = image.height();
        // One buffer serves both directions, hence the longer side.
        std::vector<int> line(std::max(w, h));
        // The pixels once: scanLine() checks whether the image is shared on every call.
        uchar* bits = image.bits();
        auto stride = size_t(image.bytesPerLine());
        // Blurs every row or every column. Byte 3 of each four-byte pixel is its alpha on a
        // little-endian machine; the colour bytes stay 0 because the shape is black, so the
        // premultiplied pixels remain valid.
        auto pass = [&](bool horizontal) {
            int outer = horizontal ? h : w, inner = horizontal ? w : h;
            for (int o = 0; o < outer; ++o) {
                auto at = [&](int i) -> uchar& {
                    return horizontal ? bits[size_t(o) * stride + size_t(i) * 4 + 3]
                                      : bits[size_t(i) * stride + size_t(o) * 4 + 3];
                };
                // The line is copied out first, because the loop below overwrites pixels whose old
                // values the running sum still has to subtract.
                for (int i = 0; i < inner; ++i)
                    line[i] = at(i);
                // The sum starts as the window around pixel 0, with the edge pixel repeated beyond
                // the end: radius 2 adds indexes 0, 0, 0, 1, 2 and divides by 5.
                int sum = 0, span = 2 * radius + 1;
                for (int i = -radius; i <= radius; ++i)
                    sum += line[std::clamp(i, 0, inner - 1)];
                for (int i = 0; i < inner; ++i) {
                    at(i) = uchar(sum / span);
                    // Sliding from i to i + 1 takes in one pixel and drops one, so the cost per
                    // pixel doesn't grow with the radius. Both indexes are clamped like the first
                    // window, or the sum would drift.
                    sum += line[std::min(i + radius + 1, inner - 1)] - line[std::max(i - radius, 0)];
                }
            }
        };
        for (int i = 0; i < 3; ++i) {
            pass(true);
            pass(false);
        }
    }

    // A blurred shape is the same wherever it is drawn: cards and panels repaint the same few shapes
    // on every hover and animation frame, so their blurs are kept, most recent first, up to a budget.
    struct BlurredShape {
        QPainterPath shape; // moved so that its bounds start at the origin
        double radius;
        double scale;
        // Larger than the shape by radius + 2 on each side, in device pixels, with its pixel ratio
        // set to `scale`.
        QImage image;
    };

    // Gives the blur from the cache or makes it. The reference points into the cache's first
    // entry, so the next call on the same thread may change or move what it refers to.
    const QImage& blurredShape(const QPainterPath& shape, double radius, double scale)
    {
        // In bytes, 24 MiB, counted separately for each thread.
        constexpr qsizetype budget = 24 << 20;
        thread_local std::vector<BlurredShape> kept;
        QPainterPath placed = shape.translated(-shape.boundingRect().topLeft());
        auto found = std::find_if(kept.begin(), kept.end(), [&](const BlurredShape& entry) {
            return entry.radius == radius && entry.scale == scale && entry.shape == placed;
        });
        if (found != kept.end()) {
            // Moves the hit to the front and keeps the order of the rest: A B C with a hit on C
            // becomes C A B.
            std::rotate(kept.begin(), found, found + 1);
            return kept.front().image;
        }
        // paintShadow computes the same reach to place the image; if the two differ, the shadow
        // lands off its shape.
        double reach = radius + 2;
        QSizeF area = placed.boundingRect().size() + QSizeF(2 * reach, 2 * reach);
        // The extra pixel keeps a rounded-down fraction from cutting the edge. A 40 by 20 shape
        // with radius 8 at scale 2 has a reach of 10, so the image is 121 by 81.
        QImage image((area * scale).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The block ends this painter before the blur writes to the pixels directly.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            p.translate(reach, reach);
            p.fillPath(placed, Qt::black);
        }
        // A blur radius is about two standard deviations; three box passes of this width match that.
        boxBlurAlpha(image, int(std::lround(radius * scale / 2)));
        // Set after painting, as the painter above already scales by hand and would otherwise
        // scale twice.
        image.setDevicePixelRatio(scale);
        kept.insert(kept.begin(), BlurredShape { std::move(placed), radius, scale, std::move(image) });
        qsizetype used = 0;
        // Adds up sizes from the newest and drops the entry that passes the budget with all older
        // ones: of three 10 MiB images the third goes. The first is exempt, since it is returned
        // even when it alone is over budget.
        for (auto entry = kept.begin(); entry != kept.end(); ++entry) {
            used += entry->image.sizeInBytes();
            if (used > budget && entry != kept.begin()) {
                kept.erase(entry, kept.end());
                break;
            }
        }
        return kept.front().image;
    }

}

void paintShadow(QPainter& painter, const QPainterPath& shape, const SoftShadowLayer& layer, bool outsideOnly)
{
    if (layer.opacity <= 0)
        return;
    double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    double reach = layer.radius + 2;
    // A shape at (10, 10) with radius 8 and y 4 gives a top left of (0, 4). The image holds the
    // shape 10 further in, so its shadow lies at (10, 14).
    QRectF bounds = shape.boundingRect().adjusted(-reach, -reach, reach, reach).translated(0, layer.y);
    if (((bounds.size() * scale).toSize() + QSize(1, 1)).isEmpty())
        return;
    // Copied (shared, not duplicated) so that a later blur dropping it from the cache can't matter.
    QImage image = blurredShape(shape, layer.radius, scale);
    painter.save();
    if (outsideOnly) {
        QPainterPath outside;
        // The clip is this rectangle minus the shape where it really stands, not where the shadow
        // falls. It is one unit wider than the image so that its own edge trims nothing.
        outside.addRect(bounds.adjusted(-1, -1, 1, 1));
        painter.setClipPath(outside.subtracted(shape), Qt::IntersectClip);
    }
    // Multiplied with the painter's opacity, so a shadow fades along with the effect that draws
    // it.
    painter.setOpacity(painter.opacity() * layer.opacity);
    painter.drawImage(bounds.topLeft(), image);
    painter.restore();
}

void paintShadow(QPainter& painter, const QPainterPath& shape, const SoftShadow& shadow, bool outsideOnly)
{
    paintShadow(painter, shape, shadow.contact, outsideOnly);
    paintShadow(painter, shape, shadow.ambient, outsideOnly);
}

double shadowReach(const SoftShadow& shadow)
{
    // A layer with no opacity asks for no room. Radius 12 with y 4 or -4 gives 16, one margin that
    // serves every side.
    auto reach = [](const SoftShadowLayer& l) { return l.opacity > 0 ? l.radius + std::abs(l.y) : 0.0; };
    return std::max(reach(shadow.contact), reach(shadow.ambient));
}

SoftMotionEffect::SoftMotionEffect(QObject* parent)
    : QGraphicsEffect(parent)
{
}

void SoftMotionEffect::setOpacity(double value)
{
    m_opacity = value;
    update();
}

void SoftMotionEffect::setScale(double value)
{
    m_scale = value;
    // Scale, lift and offset change the area drawn on, so Qt has to ask boundingRectFor again; a
    // plain update() would leave the grown part cut off.
    updateBoundingRect();
}

void SoftMotionEffect::setLift(double value)
{
    m_lift = value;
    updateBoundingRect();
}

void SoftMotionEffect::setOffsetY(double value)
{
    m_offsetY = value;
    updateBoundingRect();
}

void SoftMotionEffect::setAnchor(QPointF unitPoint)
{
    // In fractions of the widget's size: (0, 0) is its top left, (1, 1) its bottom right.
    m_anchor = unitPoint;
    update();
}

void SoftMotionEffect::setFill(QColor color, double radius, double opacity)
{
    m_fill = color;
    m_fillRadius = radius;
    m_fillOpacity = opacity;
    update();
}

QRectF SoftMotionEffect::grownForMotion(const QRectF& rect) const
{
    // Room for a lift and the rise of an appearing item.
    double grow = std::max(m_scale * m_lift, 1.0) - 1;
    // Each side gets the full growth, which covers an anchor anywhere in the widget: at a lift of
    // 1.04 a 100 wide widget gets 4 on both sides, plus one at top and bottom. Shrinking leaves
    // the room as it is.
    return rect.adjusted(-rect.width() * grow, -rect.height() * grow - 1, rect.width() * grow,
        rect.height() * grow + std::max(0.0, m_offsetY) + 1);
}

QRectF SoftMotionEffect::boundingRectFor(const QRectF& rect) const
{
    return grownForMotion(rect);
}

void SoftMotionEffect::draw(QPainter* painter)
{
    drawMoved(painter, [this](QPainter& p, const QRectF& source) {
        if (m_fillOpacity <= 0 || !m_fill.isValid())
            return;
        QColor fill = m_fill;
        fill.setAlphaF(float(fill.alphaF() * m_fillOpacity));
        p.fillPath(roundedRect(source, m_fillRadius), fill);
    });
}

void SoftMotionEffect::drawMoved(QPainter* painter, const std::function<void(QPainter&, const QRectF&)>& under)
{
    if (m_opacity <= 0)
        return;
    QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
    // Through a pixmap rather than drawSource(): a child with an effect of its own would otherwise
    // open a second painter on the device this one holds, and draw nothing.
    QPoint offset;
    QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    QTransform world = painter->worldTransform();
    // The pixmap is in device coordinates, so the anchor is mapped there too.
    QPointF anchor = world.map(
        QPointF(source.left() + source.width() * m_anchor.x(), source.top() + source.height() * m_anchor.y()));
    double scale = m_scale * m_lift;
    // Moves the anchor to the origin, scales, and moves it back with the offset added. The offset
    // is in the widget's units, so the world's vertical scale converts it: 6 at a scale of 2 moves
    // 12.
    QTransform motion = QTransform::fromTranslate(-anchor.x(), -anchor.y()) * QTransform::fromScale(scale, scale)
        * QTransform::fromTranslate(anchor.x(), anchor.y() + m_offsetY * world.m22());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (scale != 1)
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setOpacity(painter->opacity() * m_opacity);
    // Qt applies the left factor first: the widget's coordinates go to the device, then through
    // the motion.
    painter->setWorldTransform(world * motion);
    under(*painter, source);
    // The pixmap already went through the world transform, so it takes the motion alone; using
    // both would place it twice.
    painter->setWorldTransform(motion);
    if (!pixmap.isNull())
        painter->drawPixmap(offset, pixmap);
    painter->restore();
}

SoftShadowEffect::SoftShadowEffect(std::function<SoftShadow()> shadow, double radius, bool outsideOnly, QObject* parent)
    : SoftMotionEffect(parent)
    , m_shadow(std::move(shadow))
    , m_radius(radius)
    , m_outsideOnly(outsideOnly)
{
}

QRectF SoftShadowEffect::boundingRectFor(const QRectF& rect) const
{
    auto shadow = m_shadow();
    double side = 0, top = 0, bottom = 0;
    // Radius 8 with y 4 needs 10 at the sides, 6 above and 14 below. The growth for motion comes
    // last, as the shadow is scaled with the widget.
    for (auto& layer : { shadow.contact, shadow.ambient }) {
        side = std::max(side, layer.radius + 2);
        top = std::max(top, layer.radius - layer.y + 2);
        bottom = std::max(bottom, layer.radius + layer.y + 2);
    }
    return grownForMotion(rect.adjusted(-side, -top, side, bottom));
}

void SoftShadowEffect::draw(QPainter* painter)
{
    // The shadow takes the place of the base class's fill, so a colour given to setFill isn't
    // drawn by this effect.
    drawMoved(painter, [this](QPainter& p, const QRectF& source) {
        paintShadow(p, roundedRect(source, m_radius), m_shadow(), m_outsideOnly);
    });
}

void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width)
{
    if (width <= 0 || color.alpha() == 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    double half = width / 2;
    // A pen is centred on its path, so the path moves in by half the width and its corner shrinks
    // as much: radius 10 with width 1 is drawn at 9.5, and the line's outer side meets the edge.
    painter.drawPath(roundedRect(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half)));
    painter.restore();
}

void paintHairline(QPainter& painter, const QRectF& rect, double radius, const SoftHairline& hairline)
{
    if (hairline.inner)
        strokeInside(painter, rect, radius, hairline.inner->color(), hairline.width);
    if (hairline.outer) {
        double w = hairline.width;
        // strokeInside draws inward from the rectangle it is given. Growing that by one line width
        // puts the line just outside the surface, with a corner that stays concentric.
        strokeInside(painter, rect.adjusted(-w, -w, w, w), radius + w, hairline.outer->color(), w);
    }
}

}
