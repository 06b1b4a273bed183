#include "Quillmoor/Shell/SwitcherView.h"

#include "Quillmoor/Library/ShelfPainting.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"
#include "TarnwellUI/Widgets/SoftMotion.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

namespace quillmoor {

using namespace tarnwell;

// One VM in the strip: its screen (or a glyph), a state dot, its name and its state line.
class SwitcherCard : public QWidget {
public:
    SwitcherCard(qm::SwitcherEntry entry, std::optional<SwitcherView::Well> well, bool hasSource, QWidget* parent)
        : QWidget(parent)
        , m_entry(std::move(entry))
        , m_well(std::move(well))
        , m_hasSource(hasSource)
    {
        setFixedSize(SwitcherView::cardWidth, SwitcherView::cardHeight);
        setToolTip(QString::fromStdString(m_entry.name));
        setAccessibleName(
            QString::fromStdString(m_entry.name + ", ") + QString::fromStdString(m_entry.stateLine()).toLower());
        setCursor(Qt::PointingHandCursor);
        softHover(this, SoftHoverEffect::lift(1.02), true);
    }
    std::function<void()> onClick;
    bool selected = false;

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        if (onClick)
            onClick();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF card = rect();
        if (selected)
            painter.fillPath(roundedRect(card, 12), QColor(255, 255, 255, int(0.14 * 255)));
        QRectF well(8, 8, 152, 95);
        painter.fillPath(roundedRect(well, 8), hexColor(0x161A20));
        QRectF glyphBox(well.center() - QPointF(14, 14), QSizeF(28, 28));
        if (!m_hasSource) {
            paintSymbol(painter, QStringLiteral("display"), glyphBox, QColor(255, 255, 255, int(0.6 * 255)), 1.8);
        } else if (m_well && !m_well->screen.isNull()) {
            // Fills the well, keeping its proportions; the clip cuts what overhangs.
            painter.save();
            painter.setClipPath(roundedRect(well, 8));
            QSizeF size = QSizeF(m_well->screen.size()).scaled(well.size(), Qt::KeepAspectRatioByExpanding);
            QRectF target(well.center() - QPointF(size.width() / 2, size.height() / 2), size);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, m_well->screen);
            painter.restore();
        } else if (m_well) {
            painter.save();
            painter.setOpacity(0.6);
            ShelfPainting::paintOSGlyph(painter, glyphBox, m_well->glyph, true);
            painter.restore();
        }
        QColor dot;
        switch (m_entry.kind) {
        case qm::SwitcherEntry::Kind::running:
            dot = hexColor(0x30D158);
            break;
        case qm::SwitcherEntry::Kind::paused:
            dot = hexColor(0xFF9F0A);
            break;
        case qm::SwitcherEntry::Kind::suspended:
            dot = hexColor(0x94A3B8);
            break;
        }
        QFont name = TarnwellType::font(TarnwellType::Style::callout);
        name.setWeight(QFont::Medium);
        QFontMetricsF metrics(name);
        double nameTop = well.bottom() + 8;
        double lineHeight = metrics.height();
        painter.setPen(Qt::NoPen);
        painter.setBrush(dot);
        painter.drawEllipse(QPointF(8 + 3, nameTop + lineHeight / 2), 3, 3);
        painter.setFont(name);
        painter.setPen(themeColor(this, ThemeToken::text));
        QRectF nameBox(8 + 6 + 4, nameTop, 152 - 10, lineHeight);
        painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
            metrics.elidedText(QString::fromStdString(m_entry.name), Qt::ElideRight, nameBox.width()));
        QFont line = TarnwellType::font(TarnwellType::Style::footnote);
        painter.setFont(line);
        painter.setPen(themeColor(this, ThemeToken::textSecondary));
        painter.drawText(QRectF(8, nameTop + lineHeight + 8, 152, QFontMetricsF(line).height()),
            Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(m_entry.stateLine()));
        if (selected)
            strokeInside(painter, card, 12, accentOf(this).light, increasedContrast() ? 3 : 2);
    }

private:
    qm::SwitcherEntry m_entry;
    std::optional<SwitcherView::Well> m_well;
    bool m_hasSource;
};

SwitcherView::SwitcherView(QWidget* parent)
    : QWidget(parent)
{
    // The switcher is always dark, whatever the desktop's appearance.
    setPalette(buildPalette(currentTheme(), true, TarnwellAccent { hexColor(0xA3B1C6), hexColor(0x4A5568) }));
    setProperty(forcedDarkProperty, true);
    setProperty(accentProperty, QVariant::fromValue(QList<QColor> { hexColor(0xA3B1C6), hexColor(0x4A5568) }));
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(margin, margin, margin, margin);
    auto* glass = new SoftGlassPanel(panelRadius, SoftElevation::floating, SoftGlassMaterial::regular);
    outer->addWidget(glass);
    auto* stackHost = new QWidget(glass);
    m_stack = new QStackedLayout(stackHost);
    glass->contentLayout()->addWidget(stackHost);

    auto* empty = new QWidget(stackHost);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(4);
    emptyColumn->addStretch(1);
    auto* title = new QLabel(QStringLiteral("Nothing Running"), empty);
    title->setFont(TarnwellType::font(TarnwellType::Style::headline));
    title->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(QStringLiteral("Start a VM from the library."), empty);
    hint->setFont(TarnwellType::font(TarnwellType::Style::callout));
    hint->setAlignment(Qt::AlignCenter);
    auto theme = currentTheme();
    auto& dark = theme.palette(true);
    QPalette primary = title->palette();
    primary.setColor(QPalette::WindowText, paletteColor(ThemeToken::text, dark));
    title->setPalette(primary);
    QPalette secondary = hint->palette();
    secondary.setColor(QPalette::WindowText, paletteColor(ThemeToken::textSecondary, dark));
    hint->setPalette(secondary);
    emptyColumn->addWidget(title);
    emptyColumn->addWidget(hint);
    emptyColumn->addStretch(1);
    m_stack->addWidget(empty);

    m_scroll = new QScrollArea(stackHost);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    // The strip shows the glass behind it: nothing in the scroll view paints a background.
    QPalette clear = m_scroll->palette();
    for (auto role : { QPalette::Window, QPalette::Base })
        clear.setColor(role, Qt::transparent);
    m_scroll->setPalette(clear);
    m_scroll->viewport()->setPalette(clear);
    m_row = new QWidget;
    m_row->setAutoFillBackground(false);
    m_row->setPalette(clear);
    m_scroll->setWidget(m_row);
    m_stack->addWidget(m_scroll);
    setEntries({}, std::nullopt);
}

QSize SwitcherView::panelSize(size_t count)
{
    if (count == 0)
        return QSize(376, 188);
    int shown = int(std::min<size_t>(count, 5));
    return QSize(cardWidth * shown + spacing * (shown - 1) + 2 * (margin + inset), 248);
}

void SwitcherView::setEntries(std::vector<qm::SwitcherEntry> entries, std::optional<size_t> selection)
{
    m_entries = std::move(entries);
    for (auto* card : m_cards)
        delete card;
    m_cards.clear();
    delete m_row->layout();
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(spacing);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        auto well = m_wellSource ? m_wellSource(m_entries[i].id) : std::nullopt;
        auto* card = new SwitcherCard(m_entries[i], std::move(well), bool(m_wellSource), m_row);
        card->onClick = [this, i] { Q_EMIT chosen(int(i)); };
        row->addWidget(card, 0, Qt::AlignVCenter);
        m_cards.push_back(card);
    }
    row->addStretch(1);
    m_stack->setCurrentIndex(m_entries.empty() ? 0 : 1);
    setSelection(selection);
}

void SwitcherView::setSelection(std::optional<size_t> selection)
{
    m_selection = selection;
    for (size_t i = 0; i < m_cards.size(); ++i) {
        m_cards[i]->selected = selection == i;
        m_cards[i]->update();
    }
    if (selection && *selection < m_cards.size())
        m_scroll->ensureWidgetVisible(m_cards[*selection], 0, 0);
}

bool SwitcherView::event(QEvent* event)
{
    // Tab moves the selection here, not the focus.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void SwitcherView::keyPressEvent(QKeyEvent* event)
{
    auto move = [&](long offset) {
        auto current = m_selection ? std::optional<long>(long(*m_selection)) : std::nullopt;
        setSelection(qm::SwitcherList::wrappedIndex(current, offset, long(m_entries.size())));
        Q_EMIT selectionMoved(m_selection);
    };
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        move(-1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        move(1);
        break;
    case Qt::Key_Tab:
        move(1);
        break;
    case Qt::Key_Backtab:
        move(-1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (m_selection && *m_selection < m_entries.size())
            Q_EMIT chosen(int(*m_selection));
        else if (m_entries.empty())
            Q_EMIT choseNothing();
        break;
    case Qt::Key_Escape:
        Q_EMIT dismissed();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

}
