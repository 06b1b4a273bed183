#include "Quillmoor/VMSettings/RecoveryBadge.h"

#include "Quillmoor/VMSettings/EditorWidgets.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/Configuration/KeyCombo.h"
#include "QuillmoorKit/EngineDriver/GuestKeySending.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/VMEditors/RecoveryHelp.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace quillmoor {

namespace Help = qm::RecoveryHelp;

namespace {

    QFont typeFont(tarnwell::TarnwellType::Style style)
    {
        return tarnwell::TarnwellType::font(style);
    }

    // The badge keeps a margin round its capsule so that it clears the window's corner.
    constexpr int badgeMargin = 12;
    constexpr int badgePadding = 12;
    constexpr int badgeGlyph = 14;
    constexpr int badgeGap = 6;

}

RecoveryHelp::RecoveryHelp(std::shared_ptr<qm::VMItem> item, std::function<VMWindowController*()> window,
    std::function<void()> dismiss, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_item(std::move(item))
    , m_window(std::move(window))
    , m_dismiss(std::move(dismiss))
{
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(340);
    setFont(typeFont(tarnwell::TarnwellType::Style::callout));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(EditorText::headline(QString::fromUtf8(Help::title), this));
    auto* steps = new QVBoxLayout;
    steps->setSpacing(8);
    for (size_t i = 0; i < Help::steps.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* number = EditorText::note(QStringLiteral("%1.").arg(i + 1), this);
        number->setFixedWidth(16);
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        row->addWidget(number, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(6);
        auto* sentence = new QLabel(QString::fromUtf8(Help::steps[i]), this);
        sentence->setWordWrap(true);
        text->addWidget(sentence);
        if (i == Help::commandStep) {
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            auto* command = new QLabel(QString::fromUtf8(Help::command), this);
            command->setFont(typeFont(tarnwell::TarnwellType::Style::mono));
            command->setTextInteractionFlags(Qt::TextSelectableByMouse);
            line->addWidget(command);
            m_type = new QPushButton(QString::fromUtf8(Help::typeButton), this);
            m_type->setToolTip(QString::fromUtf8(Help::typeToolTip));
            m_type->setAttribute(Qt::WA_MacSmallSize);
            connect(m_type, &QPushButton::clicked, this, &RecoveryHelp::typeCommand);
            line->addWidget(m_type);
            line->addStretch(1);
            text->addLayout(line);
        }
        row->addLayout(text, 1);
        steps->addLayout(row);
    }
    column->addLayout(steps);
    column->addWidget(EditorText::note(QString::fromUtf8(Help::closingNote), this));
    auto* open = m_window ? m_window() : nullptr;
    bool engineTakesKeys = dynamic_cast<qm::GuestKeySending*>(m_item->runner()->driver().get()) != nullptr
        && m_item->runner()->state() == qm::VMState::running;
    m_type->setEnabled(open ? open->canSendKeys() : engineTakesKeys);
}

void RecoveryHelp::typeCommand()
{
    auto combos = qm::KeyCombo::combosForText(Help::command);
    if (!combos || combos->empty())
        return;
    QPointer<VMWindowController> window = m_window ? m_window() : nullptr;
    if (!window || !window->guestView())
        return;
    if (m_dismiss)
        m_dismiss();
    auto typed = *combos;
    QTimer::singleShot(200, window, [window, typed] {
        if (!window)
            return;
        window->raise();
        window->activateWindow();
        window->typeCombos(typed);
    });
}

RecoveryBadge::RecoveryBadge(std::shared_ptr<qm::VMItem> item, qm::Observable<std::set<qm::UUID>>& recoveryBoots,
    std::function<VMWindowController*()> window, QWidget* parent)
    : QAbstractButton(parent)
    , m_item(std::move(item))
    , m_boots(recoveryBoots)
    , m_window(std::move(window))
{
    setText(QString::fromUtf8(Help::badgeTitle));
    setToolTip(QString::fromUtf8(Help::badgeToolTip));
    setAccessibleDescription(QString::fromUtf8(Help::badgeHint));
    setFont(typeFont(tarnwell::TarnwellType::Style::callout));
    auto bold = font();
    bold.setWeight(QFont::Medium);
    setFont(bold);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { setShowsHelp(!m_help); });
    auto later = [this] { QMetaObject::invokeMethod(this, &RecoveryBadge::refresh, Qt::QueuedConnection); };
    m_subscriptions.push_back(m_boots.subscribe([later](const auto&) { later(); }));
    m_subscriptions.push_back(m_item->runner()->observe(later));
    refresh();
}

void RecoveryBadge::refresh()
{
    bool shows = Help::showsBadge(m_boots.get(), m_item->id(), m_item->runner()->state());
    setVisible(shows);
    if (!shows)
        setShowsHelp(false);
}

void RecoveryBadge::setShowsHelp(bool shows)
{
    if (!shows) {
        if (m_help)
            m_help->close();
        m_help = nullptr;
        return;
    }
    if (m_help)
        return;
    QPointer<RecoveryBadge> self = this;
    auto* help = new RecoveryHelp(m_item, m_window, [self] {
        if (self)
            self->setShowsHelp(false);
    });
    help->setAttribute(Qt::WA_DeleteOnClose);
    m_help = help;
    help->adjustSize();
    // The badge sits in the window's top corner: the help opens below it, into the window, and
    // above it only where the screen ends first; either way within the screen.
    auto top = mapToGlobal(QPoint(width() / 2, 0));
    QPoint at(top.x() - help->width() / 2, top.y() + height() - badgeMargin + 6);
    if (auto* shown = screen()) {
        auto room = shown->availableGeometry();
        if (at.y() + help->height() > room.bottom())
            at.setY(top.y() + badgeMargin - 6 - help->height());
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - help->width())));
    }
    help->move(at);
    help->show();
}

QSize RecoveryBadge::sizeHint() const
{
    auto metrics = fontMetrics();
    return { 2 * badgeMargin + 2 * badgePadding + badgeGlyph + badgeGap + metrics.horizontalAdvance(text()),
        metrics.height() + 8 + 2 * badgeMargin };
}

void RecoveryBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn dark, as a badge over the guest's screen.
    QRectF capsule = QRectF(rect()).adjusted(badgeMargin, badgeMargin, -badgeMargin, -badgeMargin);
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.setBrush(QColor(30, 32, 38, underMouse() || isDown() ? 235 : 200));
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    QColor ink(240, 242, 246);
    QRectF glyph(capsule.left() + badgePadding, capsule.center().y() - badgeGlyph / 2.0, badgeGlyph, badgeGlyph);
    tarnwell::paintSymbol(painter, QStringLiteral("questionmark.circle"), glyph, ink);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(capsule.adjusted(badgePadding + badgeGlyph + badgeGap, 0, -badgePadding, 0),
        Qt::AlignVCenter | Qt::AlignLeft, text());
}

}
