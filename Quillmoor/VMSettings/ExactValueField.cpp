/*
 * Keeps a text field and a pair of stepper arrows in line with a value that lives elsewhere and is
 * reached only through the read and write callbacks. Typing goes through commit, arrow keys and
 * the size arrows through step, and both end in showValue, which reads the value back, so the
 * field shows what was really stored. The constructor already calls read, so it must work by then.
 */
#include "Quillmoor/VMSettings/ExactValueField.h"

#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "QuillmoorKit/Control/ExactValue.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>

namespace quillmoor {

ExactValueField::ExactValueField(qm::ExactValue::Kind kind, const QString& title, std::function<int64_t()> read,
    std::function<void(int64_t)> write, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_read(std::move(read))
    , m_write(std::move(write))
    , m_edit(new QLineEdit(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_edit->setAccessibleName(title);
    m_edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Every kind takes the same width, so that the sliders beside them line up.
    m_edit->setFixedWidth(64);
    // Field, gap, arrows, gap and unit: 116 in all. Cores keep the empty unit column, so their
    // width matches too.
    setFixedWidth(64 + 4 + 20 + 4 + 24);
    m_edit->installEventFilter(this);
    row->addWidget(m_edit);
    // Only its arrows show: the field beside it carries the number. Cores step the count itself;
    // the sizes hold the stepper at its middle and turn each arrow into one step of the size.
    m_stepper = new QSpinBox(this);
    const bool cores = kind == qm::ExactValue::Kind::cores;
    m_stepper->setRange(cores ? 1 : 0, cores ? int(qm::ExactValue::maxCores) : 2);
    m_stepper->setValue(1);
    m_stepper->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    m_stepper->setFrame(false);
    m_stepper->setFixedWidth(20);
    m_stepper->setAccessibleName(title);
    if (auto* text = m_stepper->findChild<QLineEdit*>())
        text->hide();
    row->addWidget(m_stepper);
    // For sizes the range is 0 to 2 around 1: the up arrow gives 2, so step(1), and the down arrow
    // gives 0, so step(-1). The signal is blocked while the middle is restored, or that would
    // count as another step.
    connect(m_stepper, &QSpinBox::valueChanged, this, [this](int value) {
        if (m_kind != qm::ExactValue::Kind::cores) {
            QSignalBlocker quiet(m_stepper);
            m_stepper->setValue(1);
            step(value - 1);
        } else if (value != m_read()) {
            m_write(value);
            showValue();
        }
    });
    auto* unit = new SecondaryNote(cores ? QString() : QStringLiteral("GB"), this);
    unit->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::callout));
    unit->setWordWrap(false);
    unit->setFixedWidth(24);
    row->addWidget(unit);
    connect(m_edit, &QLineEdit::returnPressed, this, [this] { commit(); });
    showValue();
}

void ExactValueField::showValue()
{
    auto value = m_read();
    m_edit->setText(QString::fromStdString(qm::ExactValue::format(value, m_kind)));
    // Blocked so that showing a value doesn't write it back. The clamp comes before the narrowing
    // to int and keeps the stepper within its range.
    if (m_kind == qm::ExactValue::Kind::cores && m_stepper->value() != value) {
        QSignalBlocker quiet(m_stepper);
        m_stepper->setValue(int(std::clamp<int64_t>(value, 1, qm::ExactValue::maxCores)));
    }
}

void ExactValueField::refreshText()
{
    if (!m_edit->hasFocus())
        showValue();
}

void ExactValueField::commit()
{
    auto parsed = qm::ExactValue::parse(
        m_edit->text().toStdString(), m_kind, m_diskNow ? std::optional(m_diskNow()) : std::nullopt);
    // Return followed by a loss of focus commits twice; once the value is stored, the second pass
    // finds it equal and writes nothing.
    if (parsed && *parsed != m_read())
        m_write(*parsed);
    showValue();
}

void ExactValueField::step(int delta)
{
    // Steps from what is typed, even if it isn't committed yet: with 8 stored and 12 in the field,
    // Up starts from 12. Unreadable text falls back to the stored value.
    auto parsed = qm::ExactValue::parse(m_edit->text().toStdString(), m_kind);
    auto base = parsed ? *parsed : m_read();
    m_write(qm::ExactValue::step(base, delta, m_kind));
    showValue();
}

bool ExactValueField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit) {
        // Not consumed: the line edit still has to handle losing the focus itself.
        if (event->type() == QEvent::FocusOut)
            commit();
        if (event->type() == QEvent::KeyPress) {
            auto key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                step(key == Qt::Key_Up ? 1 : -1);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}
