/*
 * Asks for a link in a small popup and hands the text to the `submit` callback, which decides
 * whether it will do. True closes the popup; false keeps it open with the refusal shown. Closing
 * only hides it, so the typed text remains for the next showUnder().
 */
#include "Quillmoor/NewVM/LinkPopover.h"

#include "Quillmoor/NewVM/NewVMWidgets.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;

LinkPopover::LinkPopover(
    const QString& title, const QString& refusal, std::function<bool(const QString&)> submit, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_submit(std::move(submit))
    , m_field(new QLineEdit(this))
    , m_refusal(new ToneLabel(refusal, TarnwellType::Style::footnote, ToneLabel::Tone::error, this))
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(new ToneLabel(title, TarnwellType::Style::headline, ToneLabel::Tone::primary, this));
    m_field->setPlaceholderText(QStringLiteral("https://\u2026/installer-arm64.iso"));
    m_field->setFixedWidth(320);
    column->addWidget(m_field);
    // Hidden explicitly, so it takes no room in the layout until a link is refused.
    m_refusal->hide();
    column->addWidget(m_refusal);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* use = new SoftCapsuleButton(QStringLiteral("Use Link"), SoftCapsuleButton::Prominence::accent,
        SoftCapsuleButton::Size::regular, QStringLiteral("\u21A9"));
    row->addWidget(use);
    column->addLayout(row);
    connect(use, &QAbstractButton::clicked, this, &LinkPopover::submit);
    connect(m_field, &QLineEdit::returnPressed, this, &LinkPopover::submit);
}

void LinkPopover::showUnder(QWidget* anchor)
{
    // The size is settled before the popup is placed and shown.
    adjustSize();
    // A popup is a window of its own, so move() needs screen coordinates. Under an anchor 28
    // pixels high it starts 32 below the anchor's top, with the left edges aligned.
    auto below = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
    move(below);
    show();
    m_field->setFocus();
}

bool LinkPopover::showsRefusal() const
{
    // isVisible() would also be false whenever the popup itself is closed; isHidden() reflects the
    // label's own state.
    return !m_refusal->isHidden();
}

void LinkPopover::submit()
{
    // The text is passed as typed, untrimmed. `m_submit` must hold a function, as calling an empty
    // one throws.
    if (m_submit(m_field->text())) {
        m_refusal->hide();
        hide();
    } else {
        m_refusal->show();
        // Grows the popup to make room for the refusal.
        adjustSize();
    }
}

}
