/*
 * Edits one VM's keyboard options: two switches, a list of the VM's own key combinations and a
 * sheet that records a new one. The section keeps no copy of the options; a switch or a removal
 * reads them afresh, changes that copy and writes it back. The sheet leaves the recording logic to
 * KeyComboRecorder, and after each input refresh() brings its event filter, texts and Add button
 * in line with the recorder. Adding hands the new options to the section's callback, which stores
 * them and rebuilds the rows.
 */
#include "Quillmoor/VMWindow/VMKeyboardSettingsSection.h"

#include "Quillmoor/Shell/QtText.h"
#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/VMWindow/KeyboardCaptureController.h"
#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Configuration/KeyboardOptions.h"
#include "QuillmoorKit/VMWindow/KeyComboRecorder.h"
#include "QuillmoorKit/VMWindow/LinuxKeyMap.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    SecondaryNote* footnote(const QString& text, QWidget* parent)
    {
        return new SecondaryNote(text, parent);
    }

    QLabel* header(const QString& text, QWidget* parent)
    {
        auto* label = new QLabel(text, parent);
        label->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::headline));
        return label;
    }

    // A switch with its wrapped second line under it, lined up with the switch's text.
    QCheckBox* titledToggle(QVBoxLayout* column, const QString& title, const QString& detail, QWidget* parent)
    {
        auto* toggle = new QCheckBox(title, parent);
        column->addWidget(toggle);
        auto* note = footnote(detail, parent);
        // The box plus the space before its label, as the current style has them: with 16 and 6
        // the note starts 22 in, right under the title's first letter.
        int indent = parent->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, toggle)
            + parent->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, toggle);
        note->setContentsMargins(indent, 0, 0, 4);
        toggle->setAccessibleDescription(detail);
        column->addWidget(note);
        return toggle;
    }

    // The filled "minus in a circle" of a row's Remove button.
    class RemoveButton : public QToolButton {
    public:
        explicit RemoveButton(QWidget* parent)
            : QToolButton(parent)
        {
            setFixedSize(18, 18);
            // Besides dropping the frame, this has the button repaint when the pointer enters or
            // leaves, which the hover colour in paintEvent() needs.
            setAutoRaise(true);
            setCursor(Qt::PointingHandCursor);
            setToolTip(QStringLiteral("Remove"));
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            auto color = tarnwell::themeColor(this, tarnwell::ThemeToken::textSecondary);
            if (underMouse())
                color = tarnwell::themeColor(this, tarnwell::ThemeToken::text);
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            // In the 18 by 18 button the disc runs from 2 to 16, and the bar drawn in it from 6 to
            // 12 at a height of 9.
            QRectF disc = QRectF(rect()).adjusted(2, 2, -2, -2);
            painter.drawEllipse(disc);
            // The bar has the window's background colour, so it looks cut out of the disc in light
            // and dark themes.
            painter.setPen(QPen(palette().color(QPalette::Window), 1.8, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(disc.left() + 4, disc.center().y()), QPointF(disc.right() - 4, disc.center().y()));
        }
    };

    // Gives the modifier bit a key stands for, or 0 for an ordinary key; eventFilter() uses that 0
    // to tell the two kinds apart.
    uint8_t modifierOfKey(int key)
    {
        switch (key) {
        case Qt::Key_Control:
            return qm::HotKeyModifiers::control;
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            return qm::HotKeyModifiers::option;
        case Qt::Key_Shift:
            return qm::HotKeyModifiers::shift;
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return qm::HotKeyModifiers::command;
        default:
            return 0;
        }
    }

}

// One set of hooks shared by all sheets, returned by reference so that it can be filled in from
// outside. Both functions are empty until then.
KeyComboRecorderSheet::SwitcherHotKey& KeyComboRecorderSheet::switcherHotKey()
{
    static SwitcherHotKey hooks;
    return hooks;
}

KeyComboRecorderSheet::KeyComboRecorderSheet(qm::GuestOS guest, const qm::KeyboardOptions& options,
    std::function<void(const qm::KeyboardOptions&)> write, QWidget* parent)
    : QDialog(parent)
    , m_guest(guest)
    , m_write(std::move(write))
{
    auto& switcher = switcherHotKey();
    // The recorder gets wrappers that look at the shared hooks when called, so hooks set after
    // this point still count. Each is tested first, because calling an empty std::function throws.
    m_recorder = std::make_unique<qm::KeyComboRecorder>(guest, options,
        qm::KeyComboRecorder::SwitcherHotKey { [&switcher] {
                                                  if (switcher.suspend)
                                                      switcher.suspend();
                                              },
            [&switcher] {
                if (switcher.resume)
                    switcher.resume();
            } });
    setWindowTitle(QStringLiteral("Add Keys"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(340);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(header(QStringLiteral("Add Keys"), this));

    m_field = new QPushButton(this);
    m_field->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::title3));
    m_field->setMinimumHeight(32);
    m_field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without this and the missing focus, Return or Space could press the field like any dialog
    // button; it is meant for the mouse only.
    m_field->setAutoDefault(false);
    m_field->setFocusPolicy(Qt::NoFocus);
    m_field->setAccessibleName(QStringLiteral("Keys to send"));
    connect(m_field, &QPushButton::clicked, this, [this] {
        m_recorder->toggle();
        refresh();
    });
    column->addWidget(m_field);

    m_note = footnote(QString(), this);
    column->addWidget(m_note);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Keeps Return for the default button, Add.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_add = new QPushButton(QStringLiteral("Add"), this);
    m_add->setDefault(true);
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (!m_recorder->canAdd())
            return;
        // The result is taken before accept(), which hides the sheet and so stops the recorder
        // through hideEvent().
        m_write(m_recorder->added());
        accept();
    });
    buttons->addWidget(cancel);
    buttons->addWidget(m_add);
    column->addLayout(buttons);
    refresh();
}

// A sheet deleted while still showing does not get to its own hideEvent(): when the base class
// hides it, this part is already destroyed. A filter still installed is therefore removed here.
KeyComboRecorderSheet::~KeyComboRecorderSheet()
{
    if (m_filtering)
        qApp->removeEventFilter(this);
}

// Recording starts before the refresh, because refresh() installs the key filter only if the
// recorder says it is recording.
void KeyComboRecorderSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_recorder->start();
    refresh();
}

void KeyComboRecorderSheet::hideEvent(QHideEvent* event)
{
    // However the sheet goes, recording stops and the switcher's hot key comes back.
    m_recorder->stop();
    // The recorder now reports that it has stopped, so this call also takes the filter off the
    // application.
    refresh();
    QDialog::hideEvent(event);
}

// Derives everything shown from the recorder's present state, so it can be called at any time and
// repeatedly. Whatever changes the recorder must call it afterwards, or the filter and the texts
// lag behind.
void KeyComboRecorderSheet::refresh()
{
    bool recording = m_recorder->recording();
    // The filter sits on the application, so it hears keys whichever widget has the focus.
    // m_filtering makes sure it is installed and removed once per recording.
    if (recording && !m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    } else if (!recording && m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    m_field->setText(qs(m_recorder->fieldText()));
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::ButtonText,
        tarnwell::themeColor(
            this, m_recorder->fieldIsSecondary() ? tarnwell::ThemeToken::textSecondary : tarnwell::ThemeToken::text));
    m_field->setPalette(palette);
    m_field->setAccessibleDescription(qs(m_recorder->accessibilityValue()));
    m_field->setToolTip(qs(m_recorder->accessibilityHint()));
    // The header declares a plain label, but the constructor makes it with footnote(), and the
    // cast depends on that.
    auto* note = static_cast<SecondaryNote*>(m_note);
    if (auto problem = m_recorder->problem()) {
        note->setText(qs(*problem));
        note->setTint(QColor(215, 58, 50));
    } else {
        note->setText(qs(qm::VMKeyboardSettings::example(m_guest)));
        note->setTint(QColor());
    }
    m_add->setEnabled(m_recorder->canAdd());
}

// Sees every event in the application while installed. Returning true swallows the event; false
// lets it go on, as happens with everything that is not about keys.
bool KeyComboRecorderSheet::eventFilter(QObject*, QEvent* event)
{
    if (!m_recorder->recording())
        return false;
    // Qt sends this ahead of a key press. It is swallowed without reaching the recorder, which is
    // told of presses and releases only.
    if (event->type() == QEvent::ShortcutOverride)
        return true;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Every key heard while recording is the recorder's: it reaches neither the sheet nor the guest.
    auto modifiers = guestModifiers(key->modifiers());
    // The modifiers reported with a modifier's own event may not yet reflect that key, so its bit
    // is set on press and cleared on release. With Control held, pressing Shift gives control and
    // shift; releasing it leaves control alone.
    if (uint8_t own = modifierOfKey(key->key())) {
        if (event->type() == QEvent::KeyPress)
            modifiers.rawValue |= own;
        else
            modifiers.rawValue &= uint8_t(~own);
        m_recorder->modifiersChanged(modifiers);
    } else if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) {
        // A key with no entry in the map is still handed to the recorder, as 0xFFFF, so it can
        // answer. Repeats of a held key and releases of ordinary keys never get this far, but are
        // swallowed all the same.
        auto code = qm::LinuxKeyMap::macKeyCodeForX11(key->nativeScanCode());
        if (m_recorder->keyDown(modifiers, code.value_or(0xFFFF)))
            QApplication::beep();
    }
    refresh();
    return true;
}

VMKeyboardSettingsSection::VMKeyboardSettingsSection(qm::GuestOS guest, std::function<qm::KeyboardOptions()> read,
    std::function<void(const qm::KeyboardOptions&)> write, QWidget* parent)
    : QWidget(parent)
    , m_guest(guest)
    , m_read(std::move(read))
    , m_write(std::move(write))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(header(QStringLiteral("Keyboard"), this));
    m_swap = titledToggle(
        column, QStringLiteral("Swap Super and Ctrl"), qs(qm::VMKeyboardSettings::swapSubtitle(guest)), this);
    m_swap->setAccessibleName(QStringLiteral("Swap Super and Ctrl"));
    m_iso = titledToggle(column, QStringLiteral("Fix ISO keyboard"), qs(qm::VMKeyboardSettings::isoSubtitle()), this);
    connect(m_swap, &QCheckBox::toggled, this, [this](bool on) {
        // Read at the moment of the click, so changes made elsewhere since the last reload() are
        // kept.
        auto options = m_read();
        qm::VMKeyboardSettings::setSwap(options, m_guest, on);
        m_write(options);
    });
    connect(m_iso, &QCheckBox::toggled, this, [this](bool on) {
        auto options = m_read();
        options.isoKeyFix = on;
        m_write(options);
    });

    column->addSpacing(10);
    column->addWidget(header(QStringLiteral("Send Keys"), this));
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(4);
    column->addLayout(m_rows);
    auto* addRow = new QHBoxLayout;
    m_addKeys = new tarnwell::SoftCapsuleButton(QStringLiteral("Add Keys…"),
        tarnwell::SoftCapsuleButton::Prominence::secondary, tarnwell::SoftCapsuleButton::Size::small, std::nullopt,
        this);
    connect(m_addKeys, &QAbstractButton::clicked, this, [this] { addKeys(); });
    addRow->addWidget(m_addKeys);
    addRow->addStretch(1);
    column->addLayout(addRow);
    column->addWidget(footnote(QStringLiteral("Your keys appear in Machine ▸ Send Keys."), this));
    reload();
}

void VMKeyboardSettingsSection::reload()
{
    auto options = m_read();
    {
        // Setting the switches would otherwise emit toggled and write the options just read
        // straight back. The blockers end with this scope, and the user's clicks count again.
        QSignalBlocker quietSwap(m_swap);
        QSignalBlocker quietISO(m_iso);
        m_swap->setChecked(qm::VMKeyboardSettings::swapShown(options, m_guest));
        m_iso->setChecked(options.isoKeyFix);
    }
    // Taking an item out makes it ours to delete, but not its widget. The widget goes with
    // deleteLater(), since reload() can run inside the click of a Remove button in one of these
    // rows.
    while (auto* item = m_rows->takeAt(0)) {
        if (auto* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (auto& combo : options.customCombos) {
        auto* row = new QWidget(this);
        row->setObjectName(qs("combo-" + combo.id()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* text = new QLabel(qs(combo.displayText(m_guest)), row);
        text->setAccessibleName(qs(combo.spokenText(m_guest)));
        line->addWidget(text);
        line->addStretch(1);
        line->addSpacing(8);
        auto* remove = new RemoveButton(row);
        remove->setAccessibleName(qs("Remove " + combo.spokenText(m_guest)));
        // The combination is captured by value because the list it comes from ends with this call.
        // The handler removes it from freshly read options, then rebuilds the rows.
        connect(remove, &QToolButton::clicked, this, [this, combo] {
            auto options = m_read();
            qm::VMKeyboardSettings::removeCombo(options, combo);
            m_write(options);
            reload();
        });
        line->addWidget(remove);
        m_rows->addWidget(row);
    }
}

// Returns at once with the sheet open. The sheet deletes itself on closing, so the pointer must
// not be kept beyond that. As a child of the section it cannot outlive the `this` its callback
// uses.
KeyComboRecorderSheet* VMKeyboardSettingsSection::addKeys()
{
    auto* sheet = new KeyComboRecorderSheet(
        m_guest, m_read(),
        [this](const qm::KeyboardOptions& options) {
            m_write(options);
            reload();
        },
        this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

}
