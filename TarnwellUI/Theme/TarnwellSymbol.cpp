#include "TarnwellUI/Theme/TarnwellSymbol.h"

#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <cmath>
#include <numbers>

namespace tarnwell {

namespace {

    const QSet<QString>& known()
    {
        static const QSet<QString> names { "plus", "minus", "xmark", "checkmark", "checkmark.circle.fill", "waveform",
            "record.circle", "video", "gearshape", "square.and.arrow.up", "rectangle.dashed", "macwindow", "display",
            "arrow.up.left.and.arrow.down.right", "shippingbox", "shippingbox.fill", "play.fill", "pause.fill",
            "stop.fill", "power", "magnifyingglass", "exclamationmark.triangle", "questionmark.circle",
            "rectangle.stack", "square.grid.2x2", "list.bullet", "chevron.right", "chevron.down", "folder", "terminal",
            "moon.zzz", "bolt", "keyboard", "apple.logo", "pc", "cpu", "cloud", "tag", "arrow.down",
            "arrow.down.circle", "play.circle", "pause.circle", "clock.arrow.circlepath", "internaldrive",
            "externaldrive", "externaldrive.badge.exclamationmark", "circle.fill", "sidebar.trailing",
            "arrow.up.arrow.down", "exclamationmark.triangle.fill", "xmark.circle.fill", "lock.fill", "circle",
            "largecircle.fill.circle", "server.rack", "hammer", "desktopcomputer", "ellipsis.circle", "memorychip",
            "clock", "opticaldisc", "camera", "stop.circle.fill", "folder.badge.person.crop", "cable.connector",
            "clear", "square.and.arrow.down", "laptopcomputer", "wrench.and.screwdriver", "flask", "testtube.2",
            "ladybug", "shield.lefthalf.filled", "lock", "globe", "network", "cube", "gamecontroller", "paintbrush",
            "briefcase", "house", "graduationcap", "star", "trash", "sparkles", "checkmark.circle",
            "arrow.down.circle.dotted", "exclamationmark.circle.fill", "info.circle", "speaker.wave.2", "gearshape.2",
            "leaf", "lightbulb", "circle.dashed", "play.circle.fill", "pause.circle.fill", "arrow.right",
            "arrow.clockwise", "text.alignleft", "arrow.down.circle.fill" };
        return names;
    }

    QPainterPath arrowHead(QPointF tip, QPointF from, double size)
    {
        QPointF d = tip - from;
        double len = std::hypot(d.x(), d.y());
        if (len == 0)
            return {};
        QPointF u = d / len, n(-u.y(), u.x());
        QPainterPath p;
        p.moveTo(tip - u * size + n * size);
        p.lineTo(tip);
        p.lineTo(tip - u * size - n * size);
        return p;
    }

}

bool hasSymbol(const QString& name)
{
    return known().contains(name);
}

void paintSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, double weight)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    double s = std::min(box.width(), box.height());
    QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    QPen pen(color, weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    auto at = [&](double x, double y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    auto line = [&](double x1, double y1, double x2, double y2) { painter.drawLine(at(x1, y1), at(x2, y2)); };
    auto rect = [&](double x, double y, double w, double h, double radius) {
        painter.drawRoundedRect(QRectF(at(x, y), QSizeF(w * s, h * s)), radius * s, radius * s);
    };
    auto filled = [&](const QPainterPath& path) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(path);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
    };
    // Points in the box's unit square joined by straight lines, closed back to the first when asked.
    auto polyline = [&](std::initializer_list<QPointF> points, bool closed = false) {
        QPainterPath p(at(points.begin()->x(), points.begin()->y()));
        for (auto point = points.begin() + 1; point != points.end(); ++point)
            p.lineTo(at(point->x(), point->y()));
        if (closed)
            p.closeSubpath();
        return p;
    };
    auto stroke = [&](std::initializer_list<QPointF> points, bool closed = false) {
        painter.drawPath(polyline(points, closed));
    };
    // A circle round the middle, and one round a point; radii are parts of the box.
    auto ring = [&](double radius) { painter.drawEllipse(r.center(), s * radius, s * radius); };
    auto ringAt = [&](double x, double y, double radius) { painter.drawEllipse(at(x, y), s * radius, s * radius); };
    auto filledCircle = [&](QPointF centre, double radius) {
        QPainterPath p;
        p.addEllipse(centre, s * radius, s * radius);
        filled(p);
    };
    // Eight spokes from `inner` to `outer` round a ring at `body`, each a part of `scale`.
    auto gear = [&](QPointF c, double scale, double inner, double outer, double body) {
        for (int i = 0; i < 8; ++i) {
            double a = i * std::numbers::pi / 4;
            painter.drawLine(c + QPointF(std::cos(a), std::sin(a)) * scale * inner,
                c + QPointF(std::cos(a), std::sin(a)) * scale * outer);
        }
        painter.drawEllipse(c, scale * body, scale * body);
    };
    auto shackle = [&] {
        painter.drawArc(QRectF(at(0.32, 0.14), QSizeF(s * 0.36, s * 0.4)), 0, 180 * 16);
        line(0.32, 0.34, 0.32, 0.44);
        line(0.68, 0.34, 0.68, 0.44);
    };
    // The open box and the stem of the share and save glyphs; the arrow's head is theirs.
    auto tray = [&] {
        stroke({ { 0.34, 0.42 }, { 0.22, 0.42 }, { 0.22, 0.88 }, { 0.78, 0.88 }, { 0.78, 0.42 }, { 0.66, 0.42 } });
        line(0.5, 0.1, 0.5, 0.62);
    };
    // A filled disc with a mark cut out of it.
    auto discWithCut = [&](const QPainterPath& mark) {
        QPainterPath disc;
        disc.addEllipse(r.center(), s * 0.42, s * 0.42);
        QPainterPathStroker stroker;
        stroker.setWidth(weight * 1.2);
        stroker.setCapStyle(Qt::RoundCap);
        filled(disc.subtracted(stroker.createStroke(mark)));
    };

    if (name == "plus") {
        line(0.2, 0.5, 0.8, 0.5);
        line(0.5, 0.2, 0.5, 0.8);
    } else if (name == "minus") {
        line(0.2, 0.5, 0.8, 0.5);
    } else if (name == "xmark") {
        line(0.25, 0.25, 0.75, 0.75);
        line(0.75, 0.25, 0.25, 0.75);
    } else if (name == "checkmark") {
        stroke({ { 0.2, 0.52 }, { 0.42, 0.74 }, { 0.8, 0.28 } });
    } else if (name == "checkmark.circle.fill") {
        QPainterPath circle;
        circle.addEllipse(r.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04));
        filled(circle);
        painter.setPen(QPen(Qt::white, std::max(weight, s * 0.1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        stroke({ { 0.3, 0.52 }, { 0.45, 0.67 }, { 0.72, 0.36 } });
    } else if (name == "waveform") {
        const double heights[] = { 0.2, 0.45, 0.7, 0.35, 0.55, 0.25 };
        for (int i = 0; i < 6; ++i) {
            double x = 0.14 + i * 0.144;
            line(x, 0.5 - heights[i] / 2, x, 0.5 + heights[i] / 2);
        }
    } else if (name == "record.circle") {
        painter.drawEllipse(r.adjusted(s * 0.12, s * 0.12, -s * 0.12, -s * 0.12));
        filledCircle(r.center(), 0.17);
    } else if (name == "video") {
        rect(0.1, 0.3, 0.55, 0.4, 0.08);
        stroke({ { 0.68, 0.45 }, { 0.9, 0.32 }, { 0.9, 0.68 }, { 0.68, 0.55 } }, true);
    } else if (name == "gearshape") {
        gear(r.center(), s, 0.3, 0.42, 0.28);
        ring(0.1);
    } else if (name == "square.and.arrow.up") {
        tray();
        painter.drawPath(arrowHead(at(0.5, 0.1), at(0.5, 0.6), s * 0.14));
    } else if (name == "rectangle.dashed") {
        QPen dashed = pen;
        dashed.setDashPattern({ 2, 2 });
        painter.setPen(dashed);
        rect(0.1, 0.22, 0.8, 0.56, 0.08);
    } else if (name == "macwindow") {
        rect(0.1, 0.18, 0.8, 0.64, 0.1);
        line(0.1, 0.36, 0.9, 0.36);
    } else if (name == "display") {
        rect(0.08, 0.16, 0.84, 0.54, 0.06);
        line(0.5, 0.7, 0.5, 0.84);
        line(0.32, 0.84, 0.68, 0.84);
    } else if (name == "arrow.up.left.and.arrow.down.right") {
        line(0.22, 0.22, 0.44, 0.44);
        line(0.56, 0.56, 0.78, 0.78);
        painter.drawPath(arrowHead(at(0.22, 0.22), at(0.44, 0.44), s * 0.12));
        painter.drawPath(arrowHead(at(0.78, 0.78), at(0.56, 0.56), s * 0.12));
    } else if (name == "shippingbox" || name == "shippingbox.fill") {
        auto top = polyline({ { 0.5, 0.1 }, { 0.88, 0.28 }, { 0.5, 0.46 }, { 0.12, 0.28 } }, true);
        auto body = polyline({ { 0.12, 0.28 }, { 0.12, 0.72 }, { 0.5, 0.9 }, { 0.88, 0.72 }, { 0.88, 0.28 } });
        if (name == "shippingbox.fill") {
            QPainterPath whole = body;
            whole.lineTo(at(0.5, 0.1));
            whole.closeSubpath();
            filled(whole);
            painter.setPen(QPen(color.lightness() > 128 ? Qt::black : Qt::white, weight * 0.8));
            painter.drawPath(top);
            line(0.5, 0.46, 0.5, 0.9);
        } else {
            painter.drawPath(top);
            painter.drawPath(body);
            line(0.5, 0.46, 0.5, 0.9);
        }
    } else if (name == "play.fill") {
        filled(polyline({ { 0.28, 0.18 }, { 0.82, 0.5 }, { 0.28, 0.82 } }, true));
    } else if (name == "pause.fill") {
        QPainterPath p;
        p.addRoundedRect(QRectF(at(0.25, 0.18), QSizeF(s * 0.16, s * 0.64)), 1, 1);
        p.addRoundedRect(QRectF(at(0.59, 0.18), QSizeF(s * 0.16, s * 0.64)), 1, 1);
        filled(p);
    } else if (name == "stop.fill") {
        QPainterPath p;
        p.addRoundedRect(QRectF(at(0.22, 0.22), QSizeF(s * 0.56, s * 0.56)), s * 0.08, s * 0.08);
        filled(p);
    } else if (name == "power") {
        painter.drawArc(r.adjusted(s * 0.15, s * 0.18, -s * 0.15, -s * 0.12), 120 * 16, 300 * 16);
        line(0.5, 0.1, 0.5, 0.48);
    } else if (name == "magnifyingglass") {
        painter.drawEllipse(QRectF(at(0.14, 0.14), QSizeF(s * 0.5, s * 0.5)));
        line(0.58, 0.58, 0.86, 0.86);
    } else if (name == "exclamationmark.triangle") {
        stroke({ { 0.5, 0.12 }, { 0.9, 0.84 }, { 0.1, 0.84 } }, true);
        line(0.5, 0.38, 0.5, 0.6);
        line(0.5, 0.72, 0.5, 0.72);
    } else if (name == "questionmark.circle") {
        painter.drawEllipse(r.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1));
        painter.drawArc(QRectF(at(0.38, 0.26), QSizeF(s * 0.24, s * 0.22)), 180 * 16, -250 * 16);
        line(0.5, 0.5, 0.5, 0.58);
        line(0.5, 0.7, 0.5, 0.7);
    } else if (name == "rectangle.stack") {
        rect(0.14, 0.36, 0.72, 0.48, 0.08);
        line(0.22, 0.26, 0.78, 0.26);
        line(0.3, 0.16, 0.7, 0.16);
    } else if (name == "square.grid.2x2") {
        rect(0.14, 0.14, 0.3, 0.3, 0.06);
        rect(0.56, 0.14, 0.3, 0.3, 0.06);
        rect(0.14, 0.56, 0.3, 0.3, 0.06);
        rect(0.56, 0.56, 0.3, 0.3, 0.06);
    } else if (name == "list.bullet") {
        for (double y : { 0.25, 0.5, 0.75 }) {
            line(0.16, y, 0.16, y);
            line(0.34, y, 0.86, y);
        }
    } else if (name == "text.alignleft") {
        // Lines of text set flush left: long, short, long, short.
        const double rows[][2] { { 0.22, 0.86 }, { 0.41, 0.62 }, { 0.6, 0.86 }, { 0.79, 0.52 } };
        for (const auto& row : rows)
            line(0.14, row[0], row[1], row[0]);
    } else if (name == "chevron.right") {
        stroke({ { 0.38, 0.2 }, { 0.66, 0.5 }, { 0.38, 0.8 } });
    } else if (name == "chevron.down") {
        stroke({ { 0.2, 0.38 }, { 0.5, 0.66 }, { 0.8, 0.38 } });
    } else if (name == "folder") {
        stroke({ { 0.1, 0.26 }, { 0.4, 0.26 }, { 0.48, 0.34 }, { 0.9, 0.34 }, { 0.9, 0.8 }, { 0.1, 0.8 } }, true);
    } else if (name == "terminal") {
        rect(0.1, 0.18, 0.8, 0.64, 0.08);
        stroke({ { 0.26, 0.38 }, { 0.38, 0.5 }, { 0.26, 0.62 } });
        line(0.46, 0.62, 0.64, 0.62);
    } else if (name == "moon.zzz") {
        QPainterPath moon;
        moon.addEllipse(QRectF(at(0.1, 0.24), QSizeF(s * 0.6, s * 0.6)));
        QPainterPath bite;
        bite.addEllipse(QRectF(at(0.3, 0.14), QSizeF(s * 0.5, s * 0.5)));
        painter.drawPath(moon.subtracted(bite));
    } else if (name == "leaf") {
        QPainterPath leaf(at(0.2, 0.8));
        leaf.cubicTo(at(0.1, 0.4), at(0.4, 0.12), at(0.86, 0.14));
        leaf.cubicTo(at(0.88, 0.6), at(0.6, 0.86), at(0.2, 0.8));
        painter.drawPath(leaf);
        line(0.12, 0.9, 0.62, 0.4);
    } else if (name == "bolt") {
        filled(polyline(
            { { 0.56, 0.08 }, { 0.22, 0.56 }, { 0.48, 0.56 }, { 0.42, 0.92 }, { 0.78, 0.42 }, { 0.52, 0.42 } }, true));
    } else if (name == "keyboard") {
        rect(0.08, 0.26, 0.84, 0.48, 0.08);
        for (double x : { 0.24, 0.4, 0.56, 0.72 })
            line(x, 0.42, x, 0.42);
        line(0.3, 0.6, 0.7, 0.6);
    } else if (name == "apple.logo") {
        // A neutral stand-in for the desktop-system glyph: a window with a title bar.
        rect(0.12, 0.2, 0.76, 0.6, 0.1);
        line(0.12, 0.36, 0.88, 0.36);
        line(0.22, 0.28, 0.22, 0.28);
        line(0.3, 0.28, 0.3, 0.28);
    } else if (name == "pc") {
        rect(0.12, 0.18, 0.76, 0.5, 0.06);
        line(0.5, 0.68, 0.5, 0.8);
        line(0.34, 0.82, 0.66, 0.82);
    } else if (name == "cpu") {
        rect(0.26, 0.26, 0.48, 0.48, 0.08);
        rect(0.4, 0.4, 0.2, 0.2, 0.02);
        for (double x : { 0.38, 0.5, 0.62 }) {
            line(x, 0.12, x, 0.26);
            line(x, 0.74, x, 0.88);
            line(0.12, x, 0.26, x);
            line(0.74, x, 0.88, x);
        }
    } else if (name == "cloud") {
        // One outline round the puffs: the even-odd rule would draw where they overlap.
        QPainterPath p;
        p.setFillRule(Qt::WindingFill);
        p.addEllipse(QRectF(at(0.14, 0.42), QSizeF(s * 0.32, s * 0.32)));
        p.addEllipse(QRectF(at(0.3, 0.26), QSizeF(s * 0.4, s * 0.4)));
        p.addEllipse(QRectF(at(0.54, 0.42), QSizeF(s * 0.32, s * 0.32)));
        p.addRect(QRectF(at(0.3, 0.5), QSizeF(s * 0.4, s * 0.24)));
        painter.drawPath(p.simplified());
    } else if (name == "tag") {
        stroke({ { 0.14, 0.14 }, { 0.5, 0.14 }, { 0.88, 0.52 }, { 0.52, 0.88 }, { 0.14, 0.5 } }, true);
        ringAt(0.32, 0.32, 0.05);
    } else if (name == "trash") {
        line(0.16, 0.26, 0.84, 0.26);
        stroke({ { 0.38, 0.26 }, { 0.4, 0.14 }, { 0.6, 0.14 }, { 0.62, 0.26 } });
        stroke({ { 0.24, 0.26 }, { 0.29, 0.86 }, { 0.71, 0.86 }, { 0.76, 0.26 } });
        line(0.42, 0.4, 0.43, 0.72);
        line(0.58, 0.4, 0.57, 0.72);
    } else if (name == "sparkles") {
        // Four-pointed stars: a large one and two small ones.
        auto star = [&](double x, double y, double size) {
            QPainterPath p(at(x, y - size));
            p.quadTo(at(x, y), at(x + size, y));
            p.quadTo(at(x, y), at(x, y + size));
            p.quadTo(at(x, y), at(x - size, y));
            p.quadTo(at(x, y), at(x, y - size));
            filled(p);
        };
        star(0.42, 0.56, 0.32);
        star(0.76, 0.24, 0.14);
        star(0.78, 0.78, 0.1);
    } else if (name == "checkmark.circle") {
        ring(0.4);
        stroke({ { 0.32, 0.52 }, { 0.45, 0.65 }, { 0.7, 0.38 } });
    } else if (name == "arrow.down.circle.dotted") {
        QPainterPath dots;
        for (int i = 0; i < 12; ++i) {
            double a = i * std::numbers::pi / 6;
            dots.addEllipse(r.center() + QPointF(std::cos(a), std::sin(a)) * s * 0.4, s * 0.045, s * 0.045);
        }
        filled(dots);
        line(0.5, 0.28, 0.5, 0.72);
        painter.drawPath(arrowHead(at(0.5, 0.72), at(0.5, 0.28), s * 0.15));
    } else if (name == "arrow.down" || name == "arrow.down.circle") {
        if (name == "arrow.down.circle")
            ring(0.4);
        double inset = name == "arrow.down" ? 0 : 0.1;
        line(0.5, 0.18 + inset, 0.5, 0.82 - inset);
        painter.drawPath(arrowHead(at(0.5, 0.82 - inset), at(0.5, 0.18), s * (0.2 - inset / 2)));
    } else if (name == "play.circle" || name == "pause.circle") {
        ring(0.4);
        if (name == "play.circle") {
            filled(polyline({ { 0.42, 0.34 }, { 0.66, 0.5 }, { 0.42, 0.66 } }, true));
        } else {
            line(0.42, 0.36, 0.42, 0.64);
            line(0.58, 0.36, 0.58, 0.64);
        }
    } else if (name == "arrow.right") {
        line(0.16, 0.5, 0.84, 0.5);
        painter.drawPath(arrowHead(at(0.84, 0.5), at(0.16, 0.5), s * 0.2));
    } else if (name == "arrow.clockwise") {
        // Open at the top right; the head ends the clockwise sweep just left of the top.
        double radius = 0.34, end = 115 * std::numbers::pi / 180;
        painter.drawArc(
            QRectF(at(0.5 - radius, 0.5 - radius), QSizeF(s * radius * 2, s * radius * 2)), 45 * 16, -290 * 16);
        QPointF tip = at(0.5 + radius * std::cos(end), 0.5 - radius * std::sin(end));
        QPointF along(std::sin(end), std::cos(end));
        painter.drawPath(arrowHead(tip + along * s * 0.04, tip - along * s * 0.2, s * 0.13));
    } else if (name == "clock.arrow.circlepath") {
        painter.drawArc(QRectF(at(0.14, 0.14), QSizeF(s * 0.72, s * 0.72)), 200 * 16, -320 * 16);
        line(0.5, 0.32, 0.5, 0.5);
        line(0.5, 0.5, 0.62, 0.6);
        painter.drawPath(arrowHead(at(0.17, 0.6), at(0.12, 0.4), s * 0.1));
    } else if (name == "internaldrive" || name == "externaldrive" || name == "externaldrive.badge.exclamationmark") {
        rect(0.1, 0.3, 0.8, 0.42, 0.1);
        line(0.22, 0.6, 0.4, 0.6);
        ringAt(0.74, 0.6, 0.03);
        if (name == "externaldrive.badge.exclamationmark") {
            line(0.78, 0.08, 0.78, 0.2);
            line(0.78, 0.25, 0.78, 0.25);
        }
    } else if (name == "circle.fill") {
        filledCircle(r.center(), 0.36);
    } else if (name == "sidebar.trailing") {
        rect(0.1, 0.18, 0.8, 0.64, 0.1);
        line(0.62, 0.18, 0.62, 0.82);
    } else if (name == "arrow.up.arrow.down") {
        line(0.34, 0.2, 0.34, 0.8);
        painter.drawPath(arrowHead(at(0.34, 0.2), at(0.34, 0.8), s * 0.12));
        line(0.66, 0.2, 0.66, 0.8);
        painter.drawPath(arrowHead(at(0.66, 0.8), at(0.66, 0.2), s * 0.12));
    } else if (name == "exclamationmark.triangle.fill") {
        auto p = polyline({ { 0.5, 0.1 }, { 0.92, 0.86 }, { 0.08, 0.86 } }, true);
        QPainterPath mark;
        mark.addRoundedRect(QRectF(at(0.46, 0.36), QSizeF(s * 0.08, s * 0.28)), s * 0.04, s * 0.04);
        mark.addEllipse(at(0.5, 0.75), s * 0.05, s * 0.05);
        filled(p.subtracted(mark));
    } else if (name == "play.circle.fill") {
        QPainterPath disc;
        disc.addEllipse(r.center(), s * 0.42, s * 0.42);
        filled(disc.subtracted(polyline({ { 0.41, 0.32 }, { 0.68, 0.5 }, { 0.41, 0.68 } }, true)));
    } else if (name == "pause.circle.fill") {
        QPainterPath disc;
        disc.addEllipse(r.center(), s * 0.42, s * 0.42);
        QPainterPath bars;
        bars.addRoundedRect(QRectF(at(0.36, 0.32), QSizeF(s * 0.1, s * 0.36)), s * 0.03, s * 0.03);
        bars.addRoundedRect(QRectF(at(0.54, 0.32), QSizeF(s * 0.1, s * 0.36)), s * 0.03, s * 0.03);
        filled(disc.subtracted(bars));
    } else if (name == "xmark.circle.fill") {
        QPainterPath cross(at(0.36, 0.36));
        cross.lineTo(at(0.64, 0.64));
        cross.moveTo(at(0.64, 0.36));
        cross.lineTo(at(0.36, 0.64));
        discWithCut(cross);
    } else if (name == "arrow.down.circle.fill") {
        QPainterPath arrow(at(0.5, 0.28));
        arrow.lineTo(at(0.5, 0.7));
        arrow.addPath(arrowHead(at(0.5, 0.72), at(0.5, 0.28), s * 0.15));
        discWithCut(arrow);
    } else if (name == "exclamationmark.circle.fill") {
        QPainterPath mark(at(0.5, 0.28));
        mark.lineTo(at(0.5, 0.56));
        mark.moveTo(at(0.5, 0.72));
        mark.lineTo(at(0.5, 0.72));
        discWithCut(mark);
    } else if (name == "info.circle") {
        ring(0.4);
        line(0.5, 0.46, 0.5, 0.7);
        line(0.5, 0.32, 0.5, 0.32);
    } else if (name == "speaker.wave.2") {
        stroke({ { 0.12, 0.4 }, { 0.26, 0.4 }, { 0.44, 0.24 }, { 0.44, 0.76 }, { 0.26, 0.6 }, { 0.12, 0.6 } }, true);
        painter.drawArc(QRectF(at(0.42, 0.36), QSizeF(s * 0.2, s * 0.28)), -60 * 16, 120 * 16);
        painter.drawArc(QRectF(at(0.44, 0.24), QSizeF(s * 0.36, s * 0.52)), -60 * 16, 120 * 16);
    } else if (name == "gearshape.2") {
        gear(at(0.38, 0.4), s * 0.28, 0.7, 1.0, 0.66);
        gear(at(0.72, 0.72), s * 0.18, 0.7, 1.0, 0.66);
    } else if (name == "lock.fill") {
        shackle();
        QPainterPath body;
        body.addRoundedRect(QRectF(at(0.22, 0.44), QSizeF(s * 0.56, s * 0.44)), s * 0.08, s * 0.08);
        filled(body);
    } else if (name == "circle") {
        ring(0.4);
    } else if (name == "circle.dashed") {
        // Twelve short arcs with gaps between them.
        for (int i = 0; i < 12; ++i)
            painter.drawArc(QRectF(at(0.1, 0.1), QSizeF(s * 0.8, s * 0.8)), i * 30 * 16 + 4 * 16, 18 * 16);
    } else if (name == "lightbulb") {
        QPainterPath bulb(at(0.38, 0.66));
        bulb.cubicTo(at(0.36, 0.56), at(0.2, 0.5), at(0.2, 0.36));
        bulb.cubicTo(at(0.2, 0.18), at(0.34, 0.06), at(0.5, 0.06));
        bulb.cubicTo(at(0.66, 0.06), at(0.8, 0.18), at(0.8, 0.36));
        bulb.cubicTo(at(0.8, 0.5), at(0.64, 0.56), at(0.62, 0.66));
        bulb.closeSubpath();
        painter.drawPath(bulb);
        line(0.38, 0.78, 0.62, 0.78);
        line(0.42, 0.9, 0.58, 0.9);
    } else if (name == "largecircle.fill.circle") {
        ring(0.4);
        filledCircle(r.center(), 0.22);
    } else if (name == "server.rack") {
        for (double y : { 0.14, 0.4, 0.66 }) {
            rect(0.1, y, 0.8, 0.2, 0.04);
            line(0.22, y + 0.1, 0.22, y + 0.1);
            line(0.6, y + 0.1, 0.78, y + 0.1);
        }
    } else if (name == "hammer") {
        rect(0.16, 0.16, 0.5, 0.2, 0.04);
        line(0.46, 0.36, 0.46, 0.88);
    } else if (name == "desktopcomputer") {
        rect(0.08, 0.14, 0.84, 0.56, 0.06);
        line(0.08, 0.58, 0.92, 0.58);
        line(0.42, 0.7, 0.38, 0.86);
        line(0.58, 0.7, 0.62, 0.86);
        line(0.3, 0.86, 0.7, 0.86);
    } else if (name == "laptopcomputer") {
        rect(0.18, 0.22, 0.64, 0.44, 0.05);
        line(0.06, 0.78, 0.94, 0.78);
        line(0.18, 0.66, 0.1, 0.78);
        line(0.82, 0.66, 0.9, 0.78);
    } else if (name == "wrench.and.screwdriver") {
        line(0.2, 0.8, 0.56, 0.44);
        painter.drawArc(QRectF(at(0.5, 0.14), QSizeF(s * 0.34, s * 0.34)), -60 * 16, 270 * 16);
        line(0.8, 0.8, 0.44, 0.44);
        line(0.44, 0.44, 0.3, 0.18);
        line(0.3, 0.18, 0.18, 0.3);
        line(0.18, 0.3, 0.44, 0.44);
    } else if (name == "flask") {
        stroke({ { 0.4, 0.12 }, { 0.4, 0.4 }, { 0.18, 0.82 }, { 0.82, 0.82 }, { 0.6, 0.4 }, { 0.6, 0.12 } });
        line(0.34, 0.12, 0.66, 0.12);
        line(0.3, 0.6, 0.7, 0.6);
    } else if (name == "testtube.2") {
        for (double x : { 0.26, 0.56 }) {
            QPainterPath p(at(x, 0.14));
            p.lineTo(at(x, 0.72));
            p.arcTo(QRectF(at(x, 0.62), QSizeF(s * 0.18, s * 0.2)), 180, 180);
            p.lineTo(at(x + 0.18, 0.14));
            painter.drawPath(p);
            line(x - 0.04, 0.14, x + 0.22, 0.14);
        }
    } else if (name == "ladybug") {
        painter.drawEllipse(QRectF(at(0.24, 0.3), QSizeF(s * 0.52, s * 0.56)));
        painter.drawArc(QRectF(at(0.36, 0.14), QSizeF(s * 0.28, s * 0.28)), 0, 180 * 16);
        line(0.5, 0.3, 0.5, 0.86);
        line(0.24, 0.5, 0.1, 0.44);
        line(0.76, 0.5, 0.9, 0.44);
        line(0.26, 0.68, 0.12, 0.74);
        line(0.74, 0.68, 0.88, 0.74);
    } else if (name == "shield.lefthalf.filled") {
        QPainterPath p(at(0.5, 0.1));
        p.lineTo(at(0.84, 0.22));
        p.cubicTo(at(0.84, 0.56), at(0.72, 0.76), at(0.5, 0.9));
        p.cubicTo(at(0.28, 0.76), at(0.16, 0.56), at(0.16, 0.22));
        p.closeSubpath();
        painter.drawPath(p);
        QPainterPath half;
        half.addRect(QRectF(at(0.1, 0.05), QSizeF(s * 0.4, s * 0.9)));
        filled(p.intersected(half));
    } else if (name == "lock") {
        shackle();
        rect(0.22, 0.44, 0.56, 0.44, 0.08);
    } else if (name == "globe") {
        ring(0.4);
        painter.drawEllipse(r.center(), s * 0.17, s * 0.4);
        line(0.1, 0.5, 0.9, 0.5);
        line(0.18, 0.3, 0.82, 0.3);
        line(0.18, 0.7, 0.82, 0.7);
    } else if (name == "network") {
        ringAt(0.5, 0.2, 0.1);
        ringAt(0.2, 0.78, 0.1);
        ringAt(0.8, 0.78, 0.1);
        line(0.5, 0.3, 0.5, 0.5);
        line(0.2, 0.5, 0.8, 0.5);
        line(0.2, 0.5, 0.2, 0.68);
        line(0.8, 0.5, 0.8, 0.68);
    } else if (name == "cube") {
        stroke({ { 0.5, 0.1 }, { 0.86, 0.3 }, { 0.86, 0.7 }, { 0.5, 0.9 }, { 0.14, 0.7 }, { 0.14, 0.3 } }, true);
        line(0.14, 0.3, 0.5, 0.5);
        line(0.86, 0.3, 0.5, 0.5);
        line(0.5, 0.5, 0.5, 0.9);
    } else if (name == "gamecontroller") {
        QPainterPath p;
        p.addRoundedRect(QRectF(at(0.08, 0.3), QSizeF(s * 0.84, s * 0.42)), s * 0.2, s * 0.2);
        painter.drawPath(p);
        line(0.22, 0.51, 0.38, 0.51);
        line(0.3, 0.43, 0.3, 0.59);
        ringAt(0.66, 0.46, 0.035);
        ringAt(0.76, 0.56, 0.035);
    } else if (name == "paintbrush") {
        line(0.84, 0.14, 0.46, 0.56);
        QPainterPath tip(at(0.46, 0.56));
        tip.cubicTo(at(0.3, 0.5), at(0.2, 0.64), at(0.22, 0.76));
        tip.cubicTo(at(0.2, 0.84), at(0.12, 0.86), at(0.1, 0.88));
        tip.cubicTo(at(0.36, 0.92), at(0.52, 0.78), at(0.46, 0.56));
        filled(tip);
    } else if (name == "briefcase") {
        rect(0.1, 0.3, 0.8, 0.54, 0.08);
        rect(0.36, 0.16, 0.28, 0.14, 0.04);
        line(0.1, 0.52, 0.9, 0.52);
    } else if (name == "house") {
        stroke({ { 0.1, 0.48 }, { 0.5, 0.12 }, { 0.9, 0.48 } });
        stroke({ { 0.2, 0.4 }, { 0.2, 0.86 }, { 0.8, 0.86 }, { 0.8, 0.4 } });
        rect(0.42, 0.6, 0.16, 0.26, 0.02);
    } else if (name == "graduationcap") {
        stroke({ { 0.5, 0.2 }, { 0.92, 0.4 }, { 0.5, 0.6 }, { 0.08, 0.4 } }, true);
        auto band = polyline({ { 0.26, 0.5 }, { 0.26, 0.72 } });
        band.cubicTo(at(0.4, 0.84), at(0.6, 0.84), at(0.74, 0.72));
        band.lineTo(at(0.74, 0.5));
        painter.drawPath(band);
        line(0.86, 0.43, 0.86, 0.7);
    } else if (name == "star") {
        QPainterPath p;
        for (int i = 0; i < 10; ++i) {
            double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
            double radius = i % 2 ? 0.18 : 0.42;
            QPointF point = at(0.5 + radius * std::cos(angle), 0.54 + radius * std::sin(angle));
            if (i == 0)
                p.moveTo(point);
            else
                p.lineTo(point);
        }
        p.closeSubpath();
        painter.drawPath(p);
    } else if (name == "ellipsis.circle") {
        ring(0.42);
        for (double x : { 0.32, 0.5, 0.68 })
            filledCircle(at(x, 0.5), 0.05);
    } else if (name == "memorychip") {
        rect(0.22, 0.22, 0.56, 0.56, 0.06);
        rect(0.38, 0.38, 0.24, 0.24, 0.02);
        for (double p : { 0.36, 0.5, 0.64 }) {
            line(p, 0.08, p, 0.22);
            line(p, 0.78, p, 0.92);
            line(0.08, p, 0.22, p);
            line(0.78, p, 0.92, p);
        }
    } else if (name == "clock") {
        ring(0.4);
        line(0.5, 0.26, 0.5, 0.5);
        line(0.5, 0.5, 0.66, 0.6);
    } else if (name == "opticaldisc") {
        ring(0.42);
        ring(0.1);
        painter.drawArc(QRectF(at(0.22, 0.22), QSizeF(s * 0.56, s * 0.56)), 100 * 16, 70 * 16);
    } else if (name == "camera") {
        stroke({ { 0.08, 0.34 }, { 0.32, 0.34 }, { 0.4, 0.22 }, { 0.6, 0.22 }, { 0.68, 0.34 }, { 0.92, 0.34 },
                   { 0.92, 0.8 }, { 0.08, 0.8 } },
            true);
        ringAt(0.5, 0.56, 0.15);
    } else if (name == "stop.circle.fill") {
        QPainterPath disc;
        disc.addEllipse(r.center(), s * 0.44, s * 0.44);
        QPainterPath square;
        square.addRoundedRect(QRectF(at(0.34, 0.34), QSizeF(s * 0.32, s * 0.32)), s * 0.04, s * 0.04);
        filled(disc.subtracted(square));
    } else if (name == "folder.badge.person.crop") {
        stroke({ { 0.52, 0.8 }, { 0.06, 0.8 }, { 0.06, 0.24 }, { 0.34, 0.24 }, { 0.42, 0.32 }, { 0.9, 0.32 },
            { 0.9, 0.5 } });
        ringAt(0.76, 0.6, 0.08);
        painter.drawArc(QRectF(at(0.6, 0.74), QSizeF(s * 0.32, s * 0.3)), 0, 180 * 16);
    } else if (name == "cable.connector") {
        rect(0.3, 0.1, 0.4, 0.42, 0.06);
        line(0.42, 0.22, 0.42, 0.3);
        line(0.58, 0.22, 0.58, 0.3);
        line(0.5, 0.52, 0.5, 0.92);
    } else if (name == "clear") {
        rect(0.12, 0.12, 0.76, 0.76, 0.12);
        line(0.36, 0.36, 0.64, 0.64);
        line(0.64, 0.36, 0.36, 0.64);
    } else if (name == "square.and.arrow.down") {
        tray();
        painter.drawPath(arrowHead(at(0.5, 0.64), at(0.5, 0.12), s * 0.14));
    } else {
        ring(0.2);
    }
    painter.restore();
}

}
