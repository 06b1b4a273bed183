#include "Quillmoor/Storage/StorageWidgets.h"

#include "Quillmoor/Shell/AppColors.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Storage/StorageViewText.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace quillmoor {

using namespace tarnwell;
using Kind = qm::StorageOverview::Segment::Kind;

StorageLabel::StorageLabel(
    const QString& text, TarnwellType::Style style, bool secondary, Fit fit, bool tabularDigits, QWidget* parent)
    : QLabel(parent)
    , m_secondary(secondary)
    , m_fit(fit)
{
    setFont(tabularDigits ? TarnwellType::spec(style).withTabularDigits(true).font() : TarnwellType::font(style));
    setWordWrap(fit == Fit::wrap);
    setTextFormat(Qt::PlainText);
    if (fit == Fit::middle || fit == Fit::end)
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    restyle();
    setFullText(text);
}

void StorageLabel::setFullText(const QString& text)
{
    m_text = text;
    if (m_fit == Fit::middle || m_fit == Fit::end)
        setToolTip(text);
    refit();
}

QSize StorageLabel::minimumSizeHint() const
{
    if (m_fit == Fit::middle || m_fit == Fit::end)
        return { 0, QLabel::minimumSizeHint().height() };
    return QLabel::minimumSizeHint();
}

void StorageLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refit();
}

void StorageLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
    if (event->type() == QEvent::FontChange)
        refit();
}

void StorageLabel::refit()
{
    if (m_fit != Fit::middle && m_fit != Fit::end) {
        if (text() != m_text)
            setText(m_text);
        return;
    }
    auto shown = fontMetrics().elidedText(m_text, m_fit == Fit::middle ? Qt::ElideMiddle : Qt::ElideRight, width());
    if (text() != shown)
        setText(shown);
}

void StorageLabel::restyle()
{
    auto color = themeColor(this, m_secondary ? ThemeToken::textSecondary : ThemeToken::text);
    if (palette().color(QPalette::WindowText) == color)
        return;
    QPalette changed = palette();
    changed.setColor(QPalette::WindowText, color);
    setPalette(changed);
}

StorageCard::StorageCard(QWidget* parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

void StorageCard::addRow(QWidget* row)
{
    if (m_rows > 0) {
        // One point of divider between rows, drawn by the card.
        auto* gap = new QWidget(this);
        gap->setFixedHeight(1);
        gap->setObjectName(QStringLiteral("divider"));
        m_column->addWidget(gap);
    }
    m_column->addWidget(row);
    ++m_rows;
}

void StorageCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool dark = isDark(this);
    QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedRect(body, 8), themeColor(this, ThemeToken::surface, hexColor(dark ? 0x262B34 : 0xFFFFFF)));
    auto line = StorageColors::hairline(this);
    for (auto* child : findChildren<QWidget*>(QStringLiteral("divider"), Qt::FindDirectChildrenOnly))
        painter.fillRect(QRectF(dividerIndent, child->y(), width() - dividerIndent, 1), line);
    strokeInside(painter, QRectF(rect()), 8, line, 1);
}

QColor StorageColors::icon(const QWidget* widget)
{
    return AppColors::appAccentColor(isDark(widget));
}

QColor StorageColors::savedState(const QWidget* widget)
{
    return hexColor(isDark(widget) ? 0x94A3B8 : 0x64748B);
}

QColor StorageColors::hairline(const QWidget* widget)
{
    bool dark = isDark(widget);
    return AppColors::themedTextColor(dark, themeOf(widget), hexColor(0x3A4352), hexColor(0xC9D1DC), 0.16);
}

QColor StorageColors::outline(const QWidget* widget)
{
    return AppColors::themedTextColor(isDark(widget), themeOf(widget), hexColor(0x8C98AA), hexColor(0x6B7787), 0.45);
}

namespace {

    QColor withAlpha(QColor color, double alpha)
    {
        color.setAlphaF(float(color.alphaF() * alpha));
        return color;
    }

}

QColor StorageColors::segment(const QWidget* widget, Kind kind)
{
    switch (kind) {
    case Kind::vms:
        return icon(widget);
    case Kind::cache:
        return withAlpha(icon(widget), 0.5);
    case Kind::other:
        return withAlpha(themeColor(widget, ThemeToken::textSecondary), 0.35);
    case Kind::free:
        return withAlpha(themeColor(widget, ThemeToken::text), 0.06);
    }
    return icon(widget);
}

QColor StorageColors::part(const QWidget* widget, qm::BundleUsage::Part part)
{
    switch (part) {
    case qm::BundleUsage::Part::disk:
        return icon(widget);
    case qm::BundleUsage::Part::snapshots:
        return withAlpha(icon(widget), 0.6);
    case qm::BundleUsage::Part::savedState:
        return savedState(widget);
    case qm::BundleUsage::Part::other:
        return withAlpha(icon(widget), 0.4);
    }
    return icon(widget);
}

UsageBar::UsageBar(const qm::BundleUsage& usage, int64_t largest, QWidget* parent)
    : QWidget(parent)
    , m_usage(usage)
    , m_largest(largest)
{
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

std::vector<std::pair<qm::BundleUsage::Part, QRectF>> UsageBar::layout(
    const qm::BundleUsage& usage, int64_t largest, double width)
{
    using Part = qm::BundleUsage::Part;
    double unit = width / double(largest < 2 ? 1 : largest);
    std::vector<std::pair<Part, QRectF>> parts;
    double x = 0;
    for (auto [part, bytes] : { std::pair { Part::disk, usage.diskAllocated }, { Part::snapshots, usage.snapshots },
             { Part::savedState, usage.savedState }, { Part::other, usage.other } }) {
        if (bytes < 1)
            continue;
        double w = std::max(double(bytes) * unit, 1.0);
        parts.push_back({ part, QRectF(x, 0, w, 6) });
        x += w + 1;
    }
    return parts;
}

void UsageBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    auto track = capsule(QRectF(0, 0, width(), height()));
    painter.fillPath(track, StorageColors::segment(this, Kind::free));
    painter.setClipPath(track);
    for (auto& [part, box] : layout(m_usage, m_largest, width()))
        painter.fillRect(box.adjusted(0, 0, 0, height() - 6), StorageColors::part(this, part));
}

UsageBarLegend::UsageBarLegend(std::vector<qm::BundleUsage::Part> parts, QWidget* parent)
    : QWidget(parent)
    , m_parts(std::move(parts))
{
    setFont(TarnwellType::font(TarnwellType::Style::footnote));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QStringList names;
    for (auto part : m_parts)
        names << QString::fromStdString(qm::StorageViewText::partTitle(part));
    setAccessibleName(QStringLiteral("Bars: ") + names.join(QStringLiteral(", ")));
}

QSize UsageBarLegend::sizeHint() const
{
    int width = 0;
    for (auto part : m_parts)
        width += (width ? 16 : 0) + 8 + 6
            + fontMetrics().horizontalAdvance(QString::fromStdString(qm::StorageViewText::partTitle(part)));
    return { width, fontMetrics().height() };
}

void UsageBarLegend::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    int line = fontMetrics().height();
    double x = 0;
    for (auto part : m_parts) {
        QRectF dot(x, (line - 8) / 2.0, 8, 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(StorageColors::part(this, part));
        painter.drawEllipse(dot);
        auto title = QString::fromStdString(qm::StorageViewText::partTitle(part));
        painter.setPen(themeColor(this, ThemeToken::textSecondary));
        painter.drawText(QPointF(dot.right() + 6, fontMetrics().ascent()), title);
        x = dot.right() + 6 + fontMetrics().horizontalAdvance(title) + 16;
    }
}

namespace {

    // The volume bar: the segments side by side, clipped to a capsule, outlined only with
    // increased contrast.
    class VolumeBar : public QWidget {
    public:
        VolumeBar(std::vector<qm::StorageOverview::Segment> segments, QWidget* parent)
            : QWidget(parent)
            , m_segments(std::move(segments))
        {
            setFixedHeight(12);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            setAccessibleName(QString::fromStdString(qm::StorageViewText::segmentsDescription(m_segments)));
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QRectF bar(0, 0, width(), height());
            auto shape = capsule(bar);
            painter.setClipPath(shape);
            auto boxes = VolumeSummary::barLayout(m_segments, width());
            for (size_t i = 0; i < boxes.size(); ++i)
                painter.fillRect(boxes[i], StorageColors::segment(this, m_segments[i].kind));
            painter.setClipping(false);
            if (increasedContrast()) {
                painter.setPen(QPen(StorageColors::outline(this), 1));
                painter.setBrush(Qt::NoBrush);
                painter.drawPath(capsule(bar.adjusted(0.5, 0.5, -0.5, -0.5)));
            }
        }

    private:
        std::vector<qm::StorageOverview::Segment> m_segments;
    };

    // One item per segment: a dot, the title and the size; in one row when it fits, else stacked.
    class SegmentLegend : public QWidget {
    public:
        SegmentLegend(std::vector<qm::StorageOverview::Segment> segments, QWidget* parent)
            : QWidget(parent)
            , m_segments(std::move(segments))
        {
            setFont(TarnwellType::spec(TarnwellType::Style::footnote).withTabularDigits(true).font());
            QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            policy.setHeightForWidth(true);
            setSizePolicy(policy);
            setAccessibleName({});
        }
        bool hasHeightForWidth() const override { return true; }
        int heightForWidth(int width) const override
        {
            int line = fontMetrics().height();
            if (fitsInRow(width))
                return line;
            return int(m_segments.size()) * line + (int(m_segments.size()) - 1) * 4;
        }
        QSize sizeHint() const override { return { rowWidth(), fontMetrics().height() }; }
        QSize minimumSizeHint() const override
        {
            int widest = 0;
            for (auto& segment : m_segments)
                widest = std::max(widest, itemWidth(segment));
            return { widest, heightForWidth(widest) };
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            bool row = fitsInRow(width());
            int line = fontMetrics().height();
            double x = 0, y = 0;
            for (auto& segment : m_segments) {
                QRectF dot(x, y + (line - 8) / 2.0, 8, 8);
                painter.setPen(Qt::NoPen);
                painter.setBrush(StorageColors::segment(this, segment.kind));
                painter.drawEllipse(dot);
                // The free space's faint fill all but vanishes on the page: the bar's outline rings it.
                if (segment.kind == Kind::free) {
                    painter.setPen(QPen(StorageColors::outline(this), 1));
                    painter.setBrush(Qt::NoBrush);
                    painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
                }
                auto title = QString::fromStdString(qm::StorageOverview::Segment::title(segment.kind));
                auto size = QString::fromStdString(qm::VMFormat::bytes(segment.bytes));
                double tx = dot.right() + 6;
                painter.setPen(themeColor(this, ThemeToken::text));
                painter.drawText(QPointF(tx, y + fontMetrics().ascent()), title);
                tx += fontMetrics().horizontalAdvance(title) + 6;
                painter.setPen(themeColor(this, ThemeToken::textSecondary));
                painter.drawText(QPointF(tx, y + fontMetrics().ascent()), size);
                if (row)
                    x += itemWidth(segment) + 16;
                else
                    y += line + 4;
            }
        }

    private:
        int itemWidth(const qm::StorageOverview::Segment& segment) const
        {
            auto metrics = fontMetrics();
            return 8 + 6
                + metrics.horizontalAdvance(QString::fromStdString(qm::StorageOverview::Segment::title(segment.kind)))
                + 6 + metrics.horizontalAdvance(QString::fromStdString(qm::VMFormat::bytes(segment.bytes)));
        }
        int rowWidth() const
        {
            int total = 0;
            for (auto& segment : m_segments)
                total += itemWidth(segment);
            return total + 16 * std::max(0, int(m_segments.size()) - 1);
        }
        bool fitsInRow(int width) const { return rowWidth() <= width; }

        std::vector<qm::StorageOverview::Segment> m_segments;
    };

}

StorageSymbol::StorageSymbol(QString name, std::function<QColor(const QWidget*)> color, QSize size, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_color(std::move(color))
{
    setFixedSize(size);
}

void StorageSymbol::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    double side = std::min(width(), height());
    QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    paintSymbol(painter, m_name, box.adjusted(1, 1, -1, -1), m_color(this));
}

std::vector<QRectF> VolumeSummary::barLayout(const std::vector<qm::StorageOverview::Segment>& segments, double width)
{
    std::vector<QRectF> boxes;
    double x = 0;
    for (auto& segment : segments) {
        double w = segment.fraction * width;
        if (segment.bytes >= 1)
            w = std::max(w, 2.0);
        boxes.emplace_back(x, 0, w, 12);
        // An empty segment takes no gap either, so the bar doesn't start or end with one.
        if (w > 0)
            x += w + 1;
    }
    return boxes;
}

VolumeSummary::VolumeSummary(
    const qm::StorageOverview& overview, const std::optional<std::string>& volumeName, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("volumeSummary"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* name = new StorageLabel(QString::fromStdString(qm::StorageViewText::volumeName(volumeName)),
        TarnwellType::Style::headline, false, StorageLabel::Fit::middle);
    name->setObjectName(QStringLiteral("volumeName"));
    header->addWidget(name, 1, Qt::AlignBaseline);
    if (auto free = qm::StorageViewText::freeText(overview.volume)) {
        auto* label = new StorageLabel(
            QString::fromStdString(*free), TarnwellType::Style::callout, true, StorageLabel::Fit::none, true);
        label->setObjectName(QStringLiteral("freeSpace"));
        header->addWidget(label, 0, Qt::AlignBaseline);
    }
    column->addLayout(header);
    auto segments = overview.segments();
    if (!segments.empty()) {
        auto* bar = new VolumeBar(segments, this);
        bar->setObjectName(QStringLiteral("volumeBar"));
        column->addWidget(bar);
        auto* legend = new SegmentLegend(segments, this);
        legend->setObjectName(QStringLiteral("legend"));
        column->addWidget(legend);
    }
    if (auto warning = overview.warning()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        // The system's orange.
        row->addWidget(
            new StorageSymbol(
                QStringLiteral("externaldrive.badge.exclamationmark"),
                [](const QWidget* w) { return hexColor(isDark(w) ? 0xFF9F0A : 0xFF9500); }, QSize(18, 18), this),
            0, Qt::AlignTop);
        auto* text = new StorageLabel(
            QString::fromStdString(warning->message()), TarnwellType::Style::callout, false, StorageLabel::Fit::wrap);
        text->setObjectName(QStringLiteral("warning"));
        row->addWidget(text, 1);
        column->addLayout(row);
    }
}

}
