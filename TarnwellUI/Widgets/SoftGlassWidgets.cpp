#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellFocusRing.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace tarnwell {

QMargins shadowMargins(SoftElevation elevation)
{
    auto shadow = shadowOf(elevation, true);
    double side = 0, top = 0, bottom = 0;
    for (auto& layer : { shadow.contact, shadow.ambient }) {
        if (layer.opacity <= 0)
            continue;
        side = std::max(side, layer.radius + 2);
        top = std::max(top, layer.radius - layer.y + 2);
        bottom = std::max(bottom, layer.radius + layer.y + 2);
    }
    return QMargins(int(std::ceil(side)), int(std::ceil(top)), int(std::ceil(side)), int(std::ceil(bottom)));
}

namespace {

    bool allowsLiquidGlass(const QWidget* widget)
    {
        for (auto* w = widget; w; w = w->parentWidget()) {
            auto value = w->property(SoftGlassPanel::allowsLiquidGlassProperty);
            if (value.isValid())
                return value.toBool();
        }
        return true;
    }

    QRectF inside(const QWidget* widget, const QMargins& margins)
    {
        return QRectF(widget->rect()).adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
    }

    // Inside a pressed or dimmed control, draw from here on at a scale about its centre.
    void scaleAbout(QPainter& painter, const QRectF& rect, double scale)
    {
        if (scale == 1)
            return;
        painter.translate(rect.center());
        painter.scale(scale, scale);
        painter.translate(-rect.center());
    }

}

QColor materialFill(SoftGlassMaterial material, bool dark)
{
    double opacity = material == SoftGlassMaterial::regular ? 0.8 : material == SoftGlassMaterial::thin ? 0.66 : 0.5;
    QColor base = dark ? QColor(0x24, 0x24, 0x26) : QColor(0xFA, 0xFA, 0xFA);
    base.setAlphaF(float(opacity));
    return base;
}

SoftGlassPanel::SoftGlassPanel(
    double radius, SoftElevation elevation, SoftGlassMaterial material, std::optional<QColor> tint, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_elevation(elevation)
    , m_material(material)
    , m_tint(std::move(tint))
    , m_content(new QVBoxLayout(this))
{
    setPadding(0);
    setGraphicsEffect(new SoftShadowEffect([this] { return shadowOf(m_elevation, isDark(this)); }, radius, true, this));
}

SoftGlassPanel::~SoftGlassPanel()
{
    // Its shadow reads this widget: it goes while the widget is whole (see SoftShadowEffect).
    setGraphicsEffect(nullptr);
}

void SoftGlassPanel::setPadding(double padding)
{
    int p = int(padding);
    m_content->setContentsMargins(p, p, p, p);
}

SoftSurfaceKind SoftGlassPanel::surfaceKind() const
{
    for (auto* w = static_cast<const QWidget*>(this); w; w = w->parentWidget())
        if (w->property(opaqueWindowProperty).toBool())
            return SoftSurfaceKind::solid;
    return resolveSurfaceKind(reduceTransparency(), allowsLiquidGlass(this), liquidGlassAvailable);
}

QRectF SoftGlassPanel::surfaceRect() const
{
    return rect();
}

void SoftGlassPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool dark = isDark(this);
    auto kind = surfaceKind();
    QRectF surface = surfaceRect();
    auto shape = roundedRect(surface, m_radius);
    if (kind == SoftSurfaceKind::solid) {
        painter.fillPath(shape, SoftGlass::Palette::canvas(dark));
    } else {
        painter.fillPath(shape, materialFill(m_material, dark));
        if (m_tint) {
            QColor tint = *m_tint;
            tint.setAlphaF(0.08f);
            painter.fillPath(shape, tint);
        }
    }
    paintHairline(painter, surface, m_radius, SoftHairline::resolve(kind, dark, increasedContrast()));
}

SoftCard::SoftCard(
    double radius, std::optional<double> padding, std::optional<QColor> fill, SoftElevation elevation, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_fill(std::move(fill))
    , m_elevation(elevation)
    , m_content(new QVBoxLayout(this))
{
    int p = int(padding.value_or(0));
    m_content->setContentsMargins(p, p, p, p);
    setAttribute(Qt::WA_Hover);
    setGraphicsEffect(
        new SoftShadowEffect([this] { return shadowOf(m_elevation, isDark(this)); }, radius, false, this));
}

SoftCard::~SoftCard()
{
    // Its shadow reads this widget: it goes while the widget is whole (see SoftShadowEffect).
    setGraphicsEffect(nullptr);
}

QRectF SoftCard::surfaceRect() const
{
    return rect();
}

bool SoftCard::event(QEvent* event)
{
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
        update();
    return QWidget::event(event);
}

void SoftCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool dark = isDark(this);
    QRectF surface = surfaceRect();
    if (underMouse() && isEnabled())
        scaleAbout(painter, surface, SoftGlass::Motion::liftScale(m_lift, reduceMotion()));
    auto shape = roundedRect(surface, m_radius);
    painter.fillPath(shape, m_fill.value_or(SoftGlass::Palette::surface(dark)));
    paintHairline(painter, surface, m_radius, SoftHairline::resolve(SoftSurfaceKind::solid, dark, increasedContrast()));
}

SoftCapsuleButton::SoftCapsuleButton(
    const QString& text, Prominence prominence, Size size, std::optional<QString> keycap, QWidget* parent)
    : QAbstractButton(parent)
    , m_prominence(prominence)
    , m_size(size)
    , m_keycap(std::move(keycap))
{
    setText(text);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    useCapsuleFocusRing(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (prominence != Prominence::secondary) {
        setGraphicsEffect(new SoftShadowEffect(
            [this] {
                bool dark = isDark(this);
                bool primary = m_prominence == Prominence::primary;
                if (!isEnabled())
                    return SoftShadow {};
                return SoftShadow { { dark ? 0.3 : (primary ? 0.12 : 0.10), 1.5, 1 },
                    { dark ? 0.3 : (primary ? 0.10 : 0.08), 6, 5 } };
            },
            height(size) / 2, false, this));
    }
}

SoftCapsuleButton::~SoftCapsuleButton()
{
    // Its shadow reads this widget: it goes while the widget is whole (see SoftShadowEffect).
    setGraphicsEffect(nullptr);
}

void SoftCapsuleButton::setMargin(int margin)
{
    m_margin = margin;
    updateGeometry();
    update();
}

double SoftCapsuleButton::fontSize(Size size)
{
    return size == Size::small ? 12 : size == Size::regular ? 13 : 13.5;
}

double SoftCapsuleButton::padding(Size size)
{
    return size == Size::small ? 10 : size == Size::regular ? 12 : 16;
}

double SoftCapsuleButton::height(Size size)
{
    return size == Size::small  ? SoftGlass::Size::controlSmall
        : size == Size::regular ? SoftGlass::Size::controlRegular
                                : SoftGlass::Size::controlLarge;
}

QFont SoftCapsuleButton::labelFont() const
{
    return systemFont(fontSize(m_size), m_prominence == Prominence::secondary ? QFont::Normal : QFont::Medium);
}

QSize SoftCapsuleButton::sizeHint() const
{
    QFontMetricsF metrics(labelFont());
    double width = metrics.horizontalAdvance(text());
    if (m_keycap)
        width += 6 + QFontMetricsF(systemFont(SoftGlass::Typography::keycapSize)).horizontalAdvance(*m_keycap);
    return QSize(int(std::ceil(width + 2 * padding(m_size))) + 2 * m_margin, int(height(m_size)) + 2 * m_margin);
}

QColor SoftCapsuleButton::foreground() const
{
    bool dark = isDark(this);
    bool hovered = underMouse() && isEnabled();
    switch (m_prominence) {
    case Prominence::primary:
        return dark ? QColor(0x15, 0x15, 0x15) : QColor(Qt::white);
    case Prominence::accent: {
        QColor ink = inkOnAccent(this, tintOf(this));
        ink.setAlphaF(0.95f);
        return ink;
    }
    case Prominence::secondary: {
        // Over a flat fill (no vibrancy here) text at half strength reads as disabled.
        QColor c = dark ? QColor(Qt::white) : QColor(Qt::black);
        c.setAlphaF(hovered ? 0.92f : 0.8f);
        return c;
    }
    }
    return Qt::black;
}

void SoftCapsuleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool dark = isDark(this), contrast = increasedContrast(), motion = !reduceMotion();
    bool enabled = isEnabled(), hovered = underMouse() && enabled, pressed = isDown();
    QRectF body = inside(this, QMargins(m_margin, m_margin, m_margin, m_margin));
    if (pressed)
        scaleAbout(painter, body, SoftGlass::Motion::pressScale(!motion));
    painter.setOpacity(!enabled ? 0.45 : (pressed && !motion ? 0.8 : 1.0));
    auto shape = capsule(body);
    switch (m_prominence) {
    case Prominence::primary:
        painter.fillPath(shape,
            hovered ? hexColor(dark ? SoftGlass::Palette::inkHoverDark : SoftGlass::Palette::inkHoverLight)
                    : SoftGlass::Palette::ink(dark));
        break;
    case Prominence::accent:
        painter.fillPath(shape, hovered ? tintOf(this).lighter(110) : tintOf(this));
        break;
    case Prominence::secondary:
        painter.fillPath(shape,
            fillColor(pressed ? SoftFillRole::pressed
                    : hovered ? SoftFillRole::hover
                              : SoftFillRole::rest,
                dark, contrast));
        if (contrast)
            strokeInside(painter, body, body.height() / 2,
                dark ? SoftRGBA::white(0.28).color() : SoftRGBA::black(0.22).color(), 1);
        break;
    }
    QColor fg = foreground();
    QFont font = labelFont();
    QFontMetricsF metrics(font);
    double labelWidth = metrics.horizontalAdvance(text());
    QFont keyFont = systemFont(SoftGlass::Typography::keycapSize);
    double keyWidth = m_keycap ? 6 + QFontMetricsF(keyFont).horizontalAdvance(*m_keycap) : 0;
    double x = body.center().x() - (labelWidth + keyWidth) / 2;
    painter.setPen(fg);
    painter.setFont(font);
    painter.drawText(QRectF(x, body.top(), labelWidth + 1, body.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (m_keycap) {
        QColor dim = fg;
        dim.setAlphaF(fg.alphaF() * 0.55f);
        painter.setPen(dim);
        painter.setFont(keyFont);
        painter.drawText(QRectF(x + labelWidth + 6, body.top(), keyWidth, body.height()),
            Qt::AlignVCenter | Qt::AlignLeft, *m_keycap);
    }
}

SoftIconButton::SoftIconButton(const QString& symbol, const QString& label, double diameter,
    std::optional<double> cornerRadius, bool showsRestingFill, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_diameter(diameter)
    , m_cornerRadius(cornerRadius)
    , m_showsRestingFill(showsRestingFill)
{
    setAccessibleName(label);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(int(diameter), int(diameter));
}

QSize SoftIconButton::sizeHint() const
{
    return QSize(int(m_diameter), int(m_diameter));
}

std::optional<SoftFillRole> SoftIconButton::fillRole() const
{
    if (isDown())
        return SoftFillRole::pressed;
    if (underMouse() && isEnabled())
        return SoftFillRole::hover;
    if (m_showsRestingFill)
        return SoftFillRole::rest;
    return std::nullopt;
}

void SoftIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool dark = isDark(this), contrast = increasedContrast();
    QRectF body = rect();
    if (isDown() && !reduceMotion())
        scaleAbout(painter, body, SoftGlass::Motion::iconPressScale);
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    auto shape = m_cornerRadius ? roundedRect(body, *m_cornerRadius) : capsule(body);
    if (auto role = fillRole())
        painter.fillPath(shape, fillColor(*role, dark, contrast));
    bool active = isDown() || (underMouse() && isEnabled());
    QColor fg = dark ? QColor(Qt::white) : QColor(Qt::black);
    fg.setAlphaF(active ? 0.88f : contrast ? 0.75f : 0.55f);
    double glyph = SoftGlass::Size::glyph + 2;
    paintSymbol(
        painter, m_symbol, QRectF(body.center().x() - glyph / 2, body.center().y() - glyph / 2, glyph, glyph), fg, 1.6);
}

SoftSegmented::SoftSegmented(QStringList options, QString selection, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_selection(std::move(selection))
{
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_slide.setStartValue(0.0);
    m_slide.setEndValue(1.0);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

QFont SoftSegmented::labelFont() const
{
    return systemFont(SoftGlass::Size::glyph, QFont::Medium);
}

QRectF SoftSegmented::segmentRect(int index) const
{
    QFontMetricsF metrics(labelFont());
    double x = 3;
    for (int i = 0; i < m_options.size(); ++i) {
        double w = std::ceil(metrics.horizontalAdvance(m_options[i])) + 24;
        if (i == index)
            return QRectF(x, 3, w, SoftGlass::Size::segment);
        x += w + SoftGlass::Spacing::xxs;
    }
    return {};
}

QSize SoftSegmented::sizeHint() const
{
    if (m_options.isEmpty())
        return QSize(6, 6);
    QRectF last = segmentRect(int(m_options.size()) - 1);
    return QSize(int(std::ceil(last.right() + 3)), int(SoftGlass::Size::segment + 6));
}

int SoftSegmented::indexAt(const QPointF& point) const
{
    for (int i = 0; i < m_options.size(); ++i)
        if (segmentRect(i).contains(point))
            return i;
    return -1;
}

void SoftSegmented::setSelection(const QString& value)
{
    if (value == m_selection)
        return;
    int from = int(m_options.indexOf(m_selection));
    m_selection = value;
    m_slide.stop();
    m_slide.setProperty("from", from);
    if (from >= 0 && isVisible()) {
        // Under reduce motion the pill does not travel: the old one fades out as the new one fades in.
        bool reduce = reduceMotion();
        auto curve = curveOf(SoftMotionRole::selection, reduce);
        m_slide.setProperty("crossFade", reduce);
        m_slide.setDuration(int(std::lround(curve.totalDuration() * 1000)));
        m_slide.setEasingCurve(reduce ? QEasingCurve::InOutQuad : QEasingCurve::OutCubic);
        m_slide.start();
    }
    update();
}

void SoftSegmented::choose(int index)
{
    if (index < 0 || m_options[index] == m_selection)
        return;
    setSelection(m_options[index]);
    Q_EMIT selectionChanged(m_selection);
}

void SoftSegmented::mousePressEvent(QMouseEvent* event)
{
    choose(indexAt(event->position()));
}

void SoftSegmented::mouseMoveEvent(QMouseEvent* event)
{
    int hovered = indexAt(event->position());
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
}

void SoftSegmented::leaveEvent(QEvent*)
{
    m_hovered = -1;
    update();
}

void SoftSegmented::keyPressEvent(QKeyEvent* event)
{
    int current = int(m_options.indexOf(m_selection));
    if (event->key() == Qt::Key_Left && current > 0)
        choose(current - 1);
    else if (event->key() == Qt::Key_Right && current + 1 < m_options.size())
        choose(current + 1);
    else
        QWidget::keyPressEvent(event);
}

void SoftSegmented::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool dark = isDark(this), contrast = increasedContrast();
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    QRectF track(0, 0, sizeHint().width(), sizeHint().height());
    painter.fillPath(capsule(track), fillColor(SoftFillRole::track, dark, contrast));
    int selected = int(m_options.indexOf(m_selection));
    auto paintPill = [&](const QRectF& pill, double opacity) {
        double base = painter.opacity();
        painter.setOpacity(base * opacity);
        auto shape = capsule(pill);
        paintShadow(painter, shape, SoftShadowLayer { dark ? 0.25 : 0.08, 1.5, 0.5 });
        painter.fillPath(shape, dark ? QColor(255, 255, 255, int(0.16 * 255)) : QColor(Qt::white));
        if (contrast)
            strokeInside(painter, pill, pill.height() / 2,
                dark ? SoftRGBA::white(0.28).color() : SoftRGBA::black(0.22).color(), 1);
        painter.setOpacity(base);
    };
    int from = m_slide.property("from").toInt();
    bool moving = m_slide.state() == QAbstractAnimation::Running && from >= 0 && from < m_options.size();
    double t = moving ? m_slide.currentValue().toDouble() : 1.0;
    bool crossFade = m_slide.property("crossFade").toBool();
    if (moving && crossFade)
        paintPill(segmentRect(from), 1 - t);
    if (selected >= 0) {
        QRectF pill = segmentRect(selected);
        if (moving && !crossFade) {
            QRectF start = segmentRect(from);
            pill = QRectF(start.left() + (pill.left() - start.left()) * t, pill.top(),
                start.width() + (pill.width() - start.width()) * t, pill.height());
        }
        paintPill(pill, moving && crossFade ? t : 1.0);
    }
    painter.setFont(labelFont());
    for (int i = 0; i < m_options.size(); ++i) {
        QRectF r = segmentRect(i);
        bool isSelected = i == selected;
        if (!isSelected && i == m_hovered)
            painter.fillPath(roundedRect(r, 13), fillColor(SoftFillRole::hover, dark, contrast));
        QColor fg = dark ? QColor(Qt::white) : QColor(Qt::black);
        fg.setAlphaF(isSelected ? 0.88f : contrast ? 0.72f : 0.55f);
        painter.setPen(fg);
        painter.drawText(r, Qt::AlignCenter, m_options[i]);
    }
}

SoftDockTextField::SoftDockTextField(const QString& placeholder, std::function<void()> onSubmit, QWidget* parent)
    : QLineEdit(parent)
{
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFont(systemFont(13.5));
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    connect(this, &QLineEdit::returnPressed, this, [onSubmit = std::move(onSubmit)] {
        if (onSubmit)
            onSubmit();
    });
}

SoftInputDock::SoftInputDock(
    Surface surface, double radius, QWidget* field, QList<QWidget*> leading, QList<QWidget*> trailing, QWidget* parent)
    : QWidget(parent)
    , m_surface(surface)
    , m_radius(radius)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget* host = this;
    QVBoxLayout* column = nullptr;
    if (surface == Surface::panel) {
        auto* panel = new SoftGlassPanel(radius, SoftElevation::panel, SoftGlassMaterial::regular, std::nullopt, this);
        panel->setPadding(16);
        outer->addWidget(panel);
        host = panel;
        column = panel->contentLayout();
    } else {
        column = new QVBoxLayout;
        column->setContentsMargins(16, 16, 16, 16 + 1);
        outer->addLayout(column);
    }
    column->setSpacing(12);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(6, 0, 6, 0);
    field->setParent(host);
    line->addWidget(field);
    column->addLayout(line);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->setContentsMargins(0, 0, 0, 0);
    for (auto* w : leading)
        row->addWidget(w, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addStretch(1);
    for (auto* w : trailing) {
        if (auto* capsuleButton = qobject_cast<SoftCapsuleButton*>(w))
            capsuleButton->setMargin(0);
        row->addWidget(w, 0, Qt::AlignVCenter);
    }
    auto* rowHost = new QWidget(host);
    rowHost->setLayout(row);
    rowHost->setFixedHeight(28);
    column->addWidget(rowHost);
}

void SoftInputDock::paintEvent(QPaintEvent*)
{
    if (m_surface != Surface::inset)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool dark = isDark(this), transparencyOff = reduceTransparency();
    QRectF body = QRectF(rect()).adjusted(0, 0, 0, -1);
    auto shape = roundedRect(body, m_radius);
    paintShadow(painter, shape, SoftShadowLayer { dark ? 0.2 : 0.05, 1, 1 });
    QColor fill
        = transparencyOff ? SoftGlass::Palette::surface(dark) : QColor(255, 255, 255, int((dark ? 0.15 : 0.62) * 255));
    painter.fillPath(shape, fill);
    paintHairline(painter, body, m_radius,
        SoftHairline::resolve(
            transparencyOff ? SoftSurfaceKind::solid : SoftSurfaceKind::material, dark, increasedContrast()));
}

}
