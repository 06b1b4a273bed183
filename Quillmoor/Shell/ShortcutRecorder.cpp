/*
 * Lets the user record a keyboard shortcut by catching key events for the whole application while
 * a recording runs. Starting one releases the switcher's hot key and installs an event filter,
 * which passes each chord to take(). There Escape cancels, a refused chord leaves the recording
 * running with a message, and an accepted one is stored, ends the recording and is announced
 * through specEdited. However a recording ends, it goes through stopRecording(), which gives the
 * hot key back. The visible state is derived in refresh(), so it must follow a change to the
 * shortcut, the recording flag or the message.
 */
#include "Quillmoor/Shell/ShortcutRecorder.h"

#include "Quillmoor/Library/ShelfPainting.h"
#include "Quillmoor/Shell/HotKeyEvents.h"
#include "Quillmoor/Shell/SwitcherHotKey.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    // The small round button that removes the shortcut.
    class ClearButton : public QToolButton {
    public:
        explicit ClearButton(QWidget* parent)
            : QToolButton(parent)
        {
            // With auto-raise on, QToolButton repaints as the pointer enters and leaves, so the
            // hover colour in paintEvent() shows at once.
            setAutoRaise(true);
            setCursor(Qt::ArrowCursor);
            setFixedSize(18, 18);
            // Reachable with Tab, but a click doesn't take the focus.
            setFocusPolicy(Qt::TabFocus);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor color = tarnwell::themeColor(this, tarnwell::ThemeToken::textSecondary);
            if (underMouse())
                color = tarnwell::themeColor(this, tarnwell::ThemeToken::text);
            tarnwell::paintSymbol(
                painter, QStringLiteral("xmark.circle.fill"), QRectF(rect()).adjusted(2, 2, -2, -2), color);
        }
    };

}

ShortcutRecorder::ShortcutRecorder(SwitcherHotKey& hotKey, QWidget* parent)
    : QWidget(parent)
    , beep([] { QApplication::beep(); })
    , m_hotKey(hotKey)
    , m_button(new QPushButton(this))
    , m_clear(new ClearButton(this))
    , m_problem(new QLabel(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addStretch(1);
    row->addWidget(m_button);
    row->addWidget(m_clear);
    column->addLayout(row);
    column->addWidget(m_problem, 0, Qt::AlignRight);

    m_button->setMinimumWidth(96);
    m_button->setAccessibleName(QStringLiteral("VM Switcher shortcut"));
    m_clear->setToolTip(QStringLiteral("Remove Shortcut"));
    m_clear->setAccessibleName(QStringLiteral("Remove Shortcut"));
    m_problem->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::footnote));
    m_problem->setWordWrap(false);
    m_problem->hide();

    // Mouse events pass the filter, so a second click on the button cancels a recording.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_recording)
            stopRecording();
        else
            startRecording();
    });
    // The display is brought up to date before the signal, so a listener that reads the recorder
    // finds it already cleared.
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_spec.reset();
        refresh();
        Q_EMIT specEdited(m_spec);
    });
    refresh();
}

ShortcutRecorder::~ShortcutRecorder()
{
    // Takes the filter off the application and registers the hot key again if a recording still
    // runs, so the hot key must outlive the recorder. The child widgets still exist here, which
    // refresh() relies on.
    stopRecording();
}

void ShortcutRecorder::setSpec(const std::optional<qm::HotKeySpec>& spec)
{
    m_spec = spec;
    refresh();
}

QString ShortcutRecorder::problem() const
{
    // isVisible() is false while the window is hidden, so the text itself is tested as well.
    return m_problem->isVisible() || !m_problem->text().isEmpty() ? m_problem->text() : QString();
}

QString ShortcutRecorder::buttonText() const
{
    // Recording comes first: a shortcut set meanwhile is kept but not shown until the recording
    // ends.
    if (m_recording)
        return QStringLiteral("Type Shortcut…");
    if (!m_spec)
        return QStringLiteral("None");
    return shortcutText(*m_spec);
}

void ShortcutRecorder::refresh()
{
    m_button->setText(buttonText());
    bool quiet = m_recording || !m_spec;
    QPalette palette = m_button->palette();
    palette.setColor(QPalette::ButtonText,
        tarnwell::themeColor(this, quiet ? tarnwell::ThemeToken::textSecondary : tarnwell::ThemeToken::text));
    m_button->setPalette(palette);
    m_button->setAccessibleDescription(m_recording ? QStringLiteral("Press the new shortcut, or Escape to cancel.")
                                                   : QStringLiteral("Records a new shortcut."));
    m_button->setProperty("accessibleValue",
        m_recording  ? QStringLiteral("Recording")
            : m_spec ? QString::fromStdString(m_spec->spokenText())
                     : QStringLiteral("None"));
    // Hidden while recording, so the shortcut can't be removed in the middle of one.
    m_clear->setVisible(m_spec && !m_recording);
    QPalette red = m_problem->palette();
    red.setColor(QPalette::WindowText, ShelfPainting::toneColor(qm::VMStatus::Tone::problem, tarnwell::isDark(this)));
    m_problem->setPalette(red);
    m_problem->setVisible(!m_problem->text().isEmpty());
}

void ShortcutRecorder::startRecording()
{
    if (m_recording)
        return;
    m_problem->clear();
    m_recording = true;
    m_hotKey.setSuspended(true);
    m_hotKey.unregisterHotKey();
    // Qt runs the filter installed last first, so the recorder sees keys before filters that were
    // already on the application.
    qApp->installEventFilter(this);
    m_button->setFocus();
    refresh();
}

void ShortcutRecorder::stopRecording()
{
    // Makes the call harmless when nothing is being recorded, as from the destructor, hideEvent()
    // or a second stop.
    if (!m_recording)
        return;
    qApp->removeEventFilter(this);
    m_recording = false;
    m_hotKey.setSuspended(false);
    // This registers the shortcut the hot key already has. A newly recorded one gets there only
    // through a listener to specEdited.
    m_hotKey.registerHotKey();
    refresh();
}

void ShortcutRecorder::take(const QKeyEvent& event)
{
    auto candidate = hotKeyOf(event);
    // Key code 53 is Escape. Only the low four modifier bits count, so a rawValue of 0x10 still
    // cancels, while 0x01 makes it a chord to be checked below.
    if (candidate && candidate->keyCode == 53 && (candidate->modifiers.rawValue & 0x0F) == 0) {
        stopRecording();
        return;
    }
    // Bits above the low four are dropped before the check and the storing: 0x12 becomes 0x02.
    if (candidate)
        candidate->modifiers.rawValue &= 0x0F;
    // A key that has no HotKeySpec is reported as an unknown key, so it gets a message like any
    // other refusal.
    auto problem = candidate ? candidate->problem()
                             : std::optional<qm::HotKeySpec::Problem>(
                                 qm::HotKeySpec::Problem { qm::HotKeySpec::Problem::Kind::unknownKey, {} });
    if (problem) {
        m_problem->setText(QString::fromStdString(problem->message()));
        refresh();
        // The callback is a public member and may be empty; calling an empty std::function throws.
        if (beep)
            beep();
        return;
    }
    m_problem->clear();
    // Stored before stopRecording(), whose refresh() then shows the new chord. The signal comes
    // last, when the hot key is no longer suspended and a listener can change it.
    m_spec = candidate;
    stopRecording();
    Q_EMIT specEdited(m_spec);
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_recording)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Every chord is the recorder's while it records, menu shortcuts too.
        event->accept();
        // Accepting tells Qt to deliver the chord as a key press instead of running a shortcut;
        // returning true keeps the focused widget from seeing the question.
        return true;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // A modifier pressed alone is no chord yet.
        switch (key->key()) {
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Shift:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return true;
        default:
            break;
        }
        // A key held down repeats, and without this check a refused chord would beep again and
        // again.
        if (!key->isAutoRepeat())
            take(*key);
        // The press ends here. Passed on, it could climb to parent widgets and meet this filter
        // again at each one.
        return true;
    }
    case QEvent::KeyRelease:
        // The button has the focus while recording, and a release reaching it could count as a
        // click, as with Space.
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void ShortcutRecorder::hideEvent(QHideEvent* event)
{
    // The filter covers the whole application, so a recorder hidden with its window would
    // otherwise go on swallowing every key.
    stopRecording();
    QWidget::hideEvent(event);
}

}
