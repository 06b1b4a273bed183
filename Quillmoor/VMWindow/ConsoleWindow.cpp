/*
 * Puts a VM's serial log in a window, with a status overlay on top and a find bar below. Output
 * comes from the shared log through onEdit into apply, which replays the edit on the text widget.
 * Key presses and pastes go the other way, as bytes through onInput to the serial console hub. The
 * log has one onEdit slot, so a closing window gives it back before a newer window of the same VM
 * can take it. The manager holds plain pointers to windows that delete themselves, and relies on
 * onClose to drop them.
 */
#include "Quillmoor/VMWindow/ConsoleWindow.h"

#include "Quillmoor/Shell/QtText.h"
#include "Quillmoor/VMWindow/ToolbarIcon.h"
#include "QuillmoorKit/Rules/VMProblem.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/SerialConsole/ConsoleOverlay.h"
#include "QuillmoorKit/SerialConsole/SerialConsoleHub.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmoor {

using namespace tarnwell;

namespace {

    // An unset preference counts as off, and Alt+B then sends a plain "b".
    constexpr const char* optionIsMetaKey = "console.optionIsMeta";

    // The label is made without a parent; the layout it is added to takes ownership.
    QLabel* overlayLabel(const QString& text, TarnwellType::Style style, const QColor& color)
    {
        auto* label = new QLabel(text);
        label->setFont(TarnwellType::font(style));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
        return label;
    }

    // Starting, stopping and other in-between states count as active, since just stopped and error
    // are ruled out.
    bool isActive(const qm::VMItem& item)
    {
        auto state = item.runner()->state();
        return state != qm::VMState::stopped && state != qm::VMState::error;
    }

}

ConsoleTextView::ConsoleTextView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    // setReadOnly chooses interaction flags of its own, so the wanted ones have to be set after
    // it.
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // With undo on, the document would keep a history of all the output inserted into it.
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFocusPolicy(Qt::StrongFocus);
    document()->setDocumentMargin(8);
}

// bytesFor works on these codes, both for the sequence lookup and in its switch. Keys outside the
// table get 0xFFFF, which no case of that switch matches, so they go on to the control and text
// branches.
uint16_t ConsoleTextView::macKeyCode(int qtKey)
{
    static const std::map<int, uint16_t> codes {
        { Qt::Key_Return, 36 },
        { Qt::Key_Enter, 76 },
        { Qt::Key_Tab, 48 },
        { Qt::Key_Backspace, 51 },
        { Qt::Key_Escape, 53 },
        { Qt::Key_Left, 123 },
        { Qt::Key_Right, 124 },
        { Qt::Key_Down, 125 },
        { Qt::Key_Up, 126 },
        { Qt::Key_Insert, 114 },
        { Qt::Key_Help, 114 },
        { Qt::Key_Home, 115 },
        { Qt::Key_PageUp, 116 },
        { Qt::Key_Delete, 117 },
        { Qt::Key_End, 119 },
        { Qt::Key_PageDown, 121 },
        { Qt::Key_F1, 122 },
        { Qt::Key_F2, 120 },
        { Qt::Key_F3, 99 },
        { Qt::Key_F4, 118 },
        { Qt::Key_F5, 96 },
        { Qt::Key_F6, 97 },
        { Qt::Key_F7, 98 },
        { Qt::Key_F8, 100 },
        { Qt::Key_F9, 101 },
        { Qt::Key_F10, 109 },
        { Qt::Key_F11, 103 },
        { Qt::Key_F12, 111 },
    };
    auto found = codes.find(qtKey);
    return found == codes.end() ? 0xFFFF : found->second;
}

// Tries the sequence table first, then the named keys, then Ctrl with a character, then plain
// text. An empty string differs from none: the key is taken but sends nothing, while none leaves
// it to the text view.
std::optional<std::string> ConsoleTextView::bytesFor(const QKeyEvent& event, bool optionIsMeta) const
{
    using Key = qm::ConsoleInput::Key;
    auto modifiers = event.modifiers();
    // The Command key is Super here; what it does stays the text view's.
    if (modifiers & Qt::MetaModifier)
        return std::nullopt;
    bool meta = optionIsMeta && (modifiers & Qt::AltModifier);
    // Applied to whichever branch yields the bytes, so Alt works as meta for sequences, named keys
    // and text alike.
    auto finish = [meta](std::string bytes) { return meta ? qm::ConsoleKeySequences::metaPrefixed(bytes) : bytes; };
    uint16_t code = macKeyCode(event.key());
    if (auto sequence = qm::ConsoleKeySequences::sequence(code))
        return finish(*sequence);
    // Stays empty for a code without a case below, and the character branches then decide. Because
    // a named key wins over them, Ctrl+Left is sent as a plain left.
    std::optional<Key::Kind> kind;
    switch (code) {
    case 36:
    case 76:
        kind = Key::Kind::returnKey;
        break;
    case 48:
        kind = Key::Kind::tab;
        break;
    case 51:
        kind = Key::Kind::deleteKey;
        break;
    case 53:
        kind = Key::Kind::escape;
        break;
    case 123:
        kind = Key::Kind::left;
        break;
    case 124:
        kind = Key::Kind::right;
        break;
    case 125:
        kind = Key::Kind::down;
        break;
    case 126:
        kind = Key::Kind::up;
        break;
    }
    Key key;
    if (kind) {
        // Qt's key values from 0x20 to 0x7E equal ASCII, with letters in upper case. Ctrl+C
        // therefore passes on "C" (0x43), not the 0x03 that the event's text may hold. This has to
        // come before the text branch.
        key.kind = *kind;
    } else if ((modifiers & Qt::ControlModifier) && event.key() >= 0x20 && event.key() <= 0x7E) {
        // The character the key gives without modifiers.
        key = { Key::Kind::control, std::string(1, static_cast<char>(event.key())) };
    } else if (!event.text().isEmpty() && event.text().at(0).unicode() >= 0x20) {
        // The test for 0x20 keeps control characters in the event's text from being sent as typed
        // text. A lone Shift has no text at all and ends up as none.
        key = { Key::Kind::text, event.text().toStdString() };
    } else {
        return std::nullopt;
    }
    auto bytes = qm::ConsoleInput::bytes(key);
    return finish(bytes);
}

// Modifiers outside the four in the mask, such as the keypad flag, are ignored. The four must
// match exactly, so Ctrl+Shift+Alt+C is not one of these chords.
bool ConsoleTextView::isKeyEquivalent(const QKeyEvent& event) const
{
    // Ctrl+Shift, as terminals have them: Ctrl with a letter is the guest's, and the desktop
    // keeps Super chords for itself.
    auto modifiers = event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (modifiers != (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    switch (event.key()) {
    case Qt::Key_F:
    case Qt::Key_G:
    case Qt::Key_H:
    case Qt::Key_V:
    case Qt::Key_C:
        return true;
    default:
        return false;
    }
}

// Returns true for a known chord even when its callback is unset, so that the key is not then sent
// to the guest.
bool ConsoleTextView::handleKeyEquivalent(const QKeyEvent& event)
{
    if (!isKeyEquivalent(event))
        return false;
    switch (event.key()) {
    case Qt::Key_F:
        if (onFind)
            onFind();
        break;
    case Qt::Key_G:
    case Qt::Key_H:
        // G searches forwards and H backwards.
        if (onFindAgain)
            onFindAgain(event.key() == Qt::Key_H);
        break;
    case Qt::Key_V:
        paste();
        break;
    // Just C gets here, as isKeyEquivalent has turned other keys away. A key added there needs a
    // case of its own here, or it will copy.
    default:
        copy();
        break;
    }
    return true;
}

void ConsoleTextView::paste()
{
    auto text = QApplication::clipboard()->text();
    if (text.isEmpty() || !onInput)
        return;
    // The Return key sends a carriage return, so pasted line ends become the same: "ls\nexit\n"
    // goes out as "ls\rexit\r".
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    onInput(text.toStdString());
}

// Qt asks with ShortcutOverride before it matches shortcuts; accepting it makes the key arrive as
// a normal key press. Keys for which bytesFor gives none, such as Super chords, are left to the
// base class and can still be shortcuts.
bool ConsoleTextView::event(QEvent* event)
{
    // Keys the guest gets must not fire the application's shortcuts first.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        bool meta = optionIsMeta && optionIsMeta();
        if (isKeyEquivalent(*key) || bytesFor(*key, meta)) {
            // Handled again as a key press, where it acts.
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void ConsoleTextView::keyPressEvent(QKeyEvent* event)
{
    // Must come before bytesFor, which ignores Shift in its Ctrl branch: Ctrl+Shift+C would
    // otherwise reach the guest as Ctrl+C instead of copying.
    if (handleKeyEquivalent(*event))
        return;
    bool meta = optionIsMeta && optionIsMeta();
    auto bytes = bytesFor(*event, meta);
    if (!bytes) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Empty bytes still use up the key: nothing is sent, and the text view does not see it either.
    if (onInput && !bytes->empty())
        onInput(*bytes);
}

// The log is looked up through m_item because the parameter has been moved from by then. This
// needs m_item to stay declared before m_log, as members are initialised in that order.
ConsoleWindowController::ConsoleWindowController(std::shared_ptr<qm::VMItem> item,
    std::function<void(const qm::VMProblem&)> present, qm::Preferences& preferences, QWidget* parent)
    : QMainWindow(parent)
    , m_item(std::move(item))
    , m_log(qm::SerialConsoleHub::shared().log(m_item->id()))
    , m_present(std::move(present))
    , m_preferences(preferences)
{
    // Windows made by the manager have no parent, so this is what frees them. Such a window has to
    // be created with new if it is going to be closed.
    setAttribute(Qt::WA_DeleteOnClose);
    // showEvent and closeEvent build the preference key of the window's frame from this name. The
    // id in it gives each VM its own frame, and a changed name would lose the saved ones.
    setObjectName(QStringLiteral("QuillmoorConsole-") + qs(m_item->id().text()));
    // The title is set once: a rename later leaves it.
    setWindowTitle(qs(qm::ConsoleOverlay::windowTitle(m_item->name())));
    resize(contentWidth, contentHeight);
    setMinimumSize(480, 280);

    m_text = new ConsoleTextView;
    m_text->setObjectName(QStringLiteral("consoleText"));
    m_text->setFont(TarnwellType::font(TarnwellType::Style::mono));
    m_text->setAccessibleName(qs(qm::ConsoleOverlay::accessibilityLabel(m_item->name())));
    // The input callback holds no share in the item, so it cannot keep the item alive by itself.
    std::weak_ptr<qm::VMItem> weakItem = m_item;
    m_text->onInput = [weakItem](std::string bytes) {
        if (auto item = weakItem.lock())
            qm::SerialConsoleHub::shared().send(std::move(bytes), item->id());
    };
    // Read again for each key, so a changed preference works in windows that are already open.
    m_text->optionIsMeta = [this] { return m_preferences.boolValue(optionIsMetaKey, false); };
    m_text->onFind = [this] { showFind(); };
    m_text->onFindAgain = [this](bool backwards) { findNext(backwards); };
    // Edits are relative to the text already shown, so the whole text is loaded before onEdit is
    // set below. No event loop runs in between, so main-thread output cannot slip past.
    m_text->setPlainText(QString::fromStdU16String(m_log->buffer().text()));
    m_text->moveCursor(QTextCursor::End);

    m_findBar = new QWidget;
    m_findBar->setObjectName(QStringLiteral("findBar"));
    auto* findRow = new QHBoxLayout(m_findBar);
    findRow->setContentsMargins(8, 4, 8, 4);
    m_findField = new QLineEdit;
    m_findField->setPlaceholderText(QStringLiteral("Find"));
    m_findField->setClearButtonEnabled(true);
    findRow->addWidget(m_findField, 1);
    auto* previous = new QToolButton;
    previous->setText(QStringLiteral("‹"));
    previous->setToolTip(QStringLiteral("Find Previous"));
    auto* next = new QToolButton;
    next->setText(QStringLiteral("›"));
    next->setToolTip(QStringLiteral("Find Next"));
    auto* done = new QToolButton;
    done->setText(QStringLiteral("Done"));
    findRow->addWidget(previous);
    findRow->addWidget(next);
    findRow->addWidget(done);
    m_findBar->hide();
    // Typing "bo" and then "boo" starts again where "bo" was matched, so the same place can match
    // the longer text. Searching from the end of the selection would skip it.
    connect(m_findField, &QLineEdit::textEdited, this, [this] {
        // Incremental: from the start of the current selection.
        auto cursor = m_text->textCursor();
        cursor.setPosition(cursor.selectionStart());
        m_text->setTextCursor(cursor);
        findNext(false);
    });
    connect(m_findField, &QLineEdit::returnPressed, this, [this] { findNext(false); });
    connect(previous, &QToolButton::clicked, this, [this] { findNext(true); });
    connect(next, &QToolButton::clicked, this, [this] { findNext(false); });
    connect(done, &QToolButton::clicked, this, [this] {
        m_findBar->hide();
        m_text->setFocus();
    });

    // Text and overlay share cell 0,0. The overlay is added second and so lies on top, while the
    // find bar gets a row of its own and covers no text.
    auto* container = new QWidget;
    auto* grid = new QGridLayout(container);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(m_text, 0, 0);
    m_overlay = new QWidget;
    m_overlay->setObjectName(QStringLiteral("consoleOverlay"));
    m_overlay->setMaximumWidth(contentWidth - 48);
    // The layout installs itself on the overlay; refreshOverlay fetches it from there and refills
    // it.
    new QVBoxLayout(m_overlay);
    m_overlay->layout()->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_overlay, 0, 0, Qt::AlignCenter);
    grid->addWidget(m_findBar, 1, 0);
    setCentralWidget(container);
    // The toolbar's actions must exist before applyLook, which draws their icons. applyLook also
    // refreshes the overlay, so that has to be built by now too.
    buildToolbar();
    applyLook();
    m_text->setFocus();

    // The log is shared and can outlive this window, so this callback, which holds a bare this,
    // has to be removed in handBack.
    m_log->onEdit = [this](const qm::ConsoleBuffer::Edit& edit) { apply(edit); };
    m_observations.push_back(m_item->observe([this] { refreshOverlay(); }));
    m_observations.push_back(m_item->runner()->observe([this] { refreshOverlay(); }));
    m_observations.push_back(m_log->observeConnected([this] { refreshOverlay(); }));
    m_observations.push_back(m_log->observeBuffer([this] { refreshOverlay(); }));
    refreshOverlay();
}

// The subscriptions go first, as their callbacks use members that are about to be destroyed.
// handBack covers a window that is destroyed without having been closed.
ConsoleWindowController::~ConsoleWindowController()
{
    m_observations.clear();
    handBack();
}

void ConsoleWindowController::handBack()
{
    // Once: a window that closed has handed the log back already, and a newer window may hold it.
    if (std::exchange(m_handedBack, true))
        return;
    m_log->onEdit = nullptr;
    // Moved out before the call, so the callback runs once at most and is not changed while it
    // runs.
    if (auto close = std::exchange(onClose, nullptr))
        close();
}

void ConsoleWindowController::buildToolbar()
{
    auto* bar = addToolBar(QStringLiteral("QuillmoorConsoleToolbar"));
    bar->setObjectName(QStringLiteral("QuillmoorConsoleToolbar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    // Keeps a right click from reaching the main window's own menu, which could hide the toolbar.
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    bar->setIconSize(QSize(18, 18));
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    struct Item {
        const char* identifier;
        const char* label;
        const char* toolTip;
        const char* symbol;
        void (ConsoleWindowController::*action)();
    };
    const Item items[] = {
        { "clear", "Clear", "Clear", "clear", &ConsoleWindowController::clearLog },
        { "save", "Save Log", "Save Log…", "square.and.arrow.down", &ConsoleWindowController::saveLog },
        { "find", "Find", "Find (Ctrl+Shift+F)", "magnifyingglass", &ConsoleWindowController::showFind },
    };
    for (auto& item : items) {
        auto* action = bar->addAction(QString::fromUtf8(item.label), this, item.action);
        action->setObjectName(QString::fromUtf8(item.identifier));
        action->setToolTip(QString::fromUtf8(item.toolTip));
        // The symbol's name is kept with the action because the icon depends on the theme's
        // colour; applyLook draws it again from this name.
        action->setData(QString::fromUtf8(item.symbol));
        m_toolbarActions.push_back(action);
    }
}

void ConsoleWindowController::applyLook()
{
    // Colours come from the theme of the window the console sits in, so they are set again
    // whenever its palette changes.
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Base, themeColor(this, ThemeToken::elevated));
    palette.setColor(QPalette::Text, themeColor(this, ThemeToken::text));
    m_text->setPalette(palette);
    auto color = this->palette().color(QPalette::WindowText);
    for (auto* action : m_toolbarActions)
        action->setIcon(toolbarSymbolIcon(action->data().toString(), color));
    // The overlay's labels got their colours when they were built, so a new theme means building
    // them again.
    refreshOverlay();
}

void ConsoleWindowController::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The flag keeps a palette or style change that arrives while applyLook is running from
    // starting it a second time.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && !m_applyingLook) {
        m_applyingLook = true;
        applyLook();
        m_applyingLook = false;
    }
}

// Replays an edit in a fixed order: delete at the end, append, then trim the start. With "abc"
// shown, one deleted, "de" appended and two trimmed, the text goes "ab", "abde", "de". Trimming
// earlier would count against the wrong text.
void ConsoleWindowController::apply(const qm::ConsoleBuffer::Edit& edit)
{
    auto* document = m_text->document();
    if (!document)
        return;
    // There are no steps to replay, so the view takes the buffer's whole text instead.
    if (edit.isEmpty()) {
        m_text->setPlainText(QString::fromStdU16String(m_log->buffer().text()));
        return;
    }
    auto* scroll = m_text->verticalScrollBar();
    // At the end, or within 24 points of it: follow the output.
    bool atEnd = scroll->maximum() - scroll->value() <= autoScrollSlack / std::max(1, m_text->fontMetrics().height())
        || scroll->value() >= scroll->maximum();
    // A cursor of its own leaves the user's selection and place in the view's cursor alone. The
    // edit block joins the steps into one change of the document.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // characterCount includes the paragraph end that a document always has, hence one less. The
    // counts below are limited to this length.
    int length = document->characterCount() - 1;
    if (edit.deletedFromEnd > 0) {
        int count = static_cast<int>(std::min<int64_t>(length, edit.deletedFromEnd));
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, count);
        cursor.removeSelectedText();
    }
    if (!edit.appended.empty()) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QString::fromStdU16String(edit.appended));
    }
    if (edit.trimmedFromStart > 0) {
        // Measured again, since the deletion and the append have changed the length.
        length = document->characterCount() - 1;
        int count = static_cast<int>(std::min<int64_t>(length, edit.trimmedFromStart));
        cursor.movePosition(QTextCursor::Start);
        cursor.setPosition(count, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
    if (atEnd)
        scroll->setValue(scroll->maximum());
}

// Gathers the facts, lets ConsoleOverlay decide what to show, and builds the widgets from scratch.
// It holds no state between calls, so the observers can call it at any time and in any order.
void ConsoleWindowController::refreshOverlay()
{
    auto& config = m_item->config();
    qm::ConsoleOverlay::Facts facts;
    facts.configLoaded = config.has_value();
    facts.serialConsoleOn = config && config->serialConsole();
    facts.active = isActive(*m_item);
    facts.connected = m_log->isConnected();
    facts.hasText = m_log->buffer().utf16Count() > 0;
    auto kind = qm::ConsoleOverlay::decide(facts);
    auto name = m_item->name();
    auto* layout = m_overlay->layout();
    // takeAt hands over the layout item but not the widget's deletion, so both are deleted here.
    while (auto* child = layout->takeAt(0)) {
        delete child->widget();
        delete child;
    }
    auto secondary = themeColor(this, ThemeToken::textSecondary);
    using Kind = qm::ConsoleOverlay::Kind;
    // The panel alone has a button. The other kinds let the mouse through, so the text under them
    // can still be selected.
    m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents, kind != Kind::panel);
    m_overlay->setVisible(kind != Kind::none);
    switch (kind) {
    case Kind::none:
        break;
    case Kind::restartHint: {
        auto* capsule = new SoftGlassPanel(16, SoftElevation::panel, SoftGlassMaterial::regular);
        capsule->contentLayout()->setContentsMargins(16, 8, 16, 8);
        capsule->contentLayout()->addWidget(
            overlayLabel(qs(qm::ConsoleOverlay::restartHint(name)), TarnwellType::Style::callout, secondary));
        layout->addWidget(capsule);
        break;
    }
    case Kind::waiting:
    case Kind::waitingUntilStarted:
        layout->addWidget(overlayLabel(kind == Kind::waiting ? QString::fromUtf8(qm::ConsoleOverlay::waitingText)
                                                             : qs(qm::ConsoleOverlay::waitingUntilStartedText(name)),
            TarnwellType::Style::callout, secondary));
        break;
    case Kind::panel: {
        auto* panel = new SoftGlassPanel(12, SoftElevation::panel, SoftGlassMaterial::regular);
        panel->setObjectName(QStringLiteral("noSerialConsole"));
        auto* rows = panel->contentLayout();
        rows->setContentsMargins(24, 24, 24, 24);
        rows->setSpacing(8);
        rows->addWidget(overlayLabel(QString::fromUtf8(qm::ConsoleOverlay::panelTitle), TarnwellType::Style::headline,
            themeColor(this, ThemeToken::text)));
        rows->addWidget(overlayLabel(
            qs(qm::ConsoleOverlay::panelMessage(name, facts.active)), TarnwellType::Style::callout, secondary));
        rows->addSpacing(4);
        auto* attach = new SoftCapsuleButton(QString::fromUtf8(qm::ConsoleOverlay::attachTitle),
            SoftCapsuleButton::Prominence::accent, SoftCapsuleButton::Size::regular);
        attach->setObjectName(QStringLiteral("attachSerialConsole"));
        connect(attach, &QAbstractButton::clicked, this, [this] {
            // Works on a copy, which saveConfig then receives. The configuration is checked again
            // at the click because it may have changed since the panel was drawn.
            std::optional<qm::VMConfig> config = m_item->config();
            if (!config || config->serialConsole())
                return;
            config->setSerialConsole(true);
            m_item->saveConfig(*config);
        });
        rows->addWidget(attach, 0, Qt::AlignHCenter);
        rows->addWidget(overlayLabel(qs(qm::ConsoleOverlay::kernelHint()), TarnwellType::Style::footnote,
            themeColor(this, ThemeToken::textTertiary)));
        layout->addWidget(panel);
        break;
    }
    }
}

void ConsoleWindowController::showFind()
{
    m_text->setFocus();
    m_findBar->show();
    m_findField->setFocus();
    // Typing replaces the previous search text straight away.
    m_findField->selectAll();
}

// Searches from the view's cursor, which a match turns into a selection, so repeated calls step
// from match to match. Case is ignored, as the flag for it is not set. If the second try after
// wrapping fails too, the cursor stays at the end it was moved to, with nothing selected.
void ConsoleWindowController::findNext(bool backwards)
{
    auto text = m_findField->text();
    if (text.isEmpty())
        return;
    QTextDocument::FindFlags flags;
    if (backwards)
        flags |= QTextDocument::FindBackward;
    if (!m_text->find(text, flags)) {
        // Wrap around once.
        auto cursor = m_text->textCursor();
        cursor.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
        m_text->setTextCursor(cursor);
        m_text->find(text, flags);
    }
}

void ConsoleWindowController::clearLog()
{
    // The text view is not touched here; it follows through the log's edit callback.
    m_log->clear();
}

void ConsoleWindowController::saveLog()
{
    // The text as it is now, whatever arrives while the panel is up.
    auto text = m_log->buffer().text();
    auto* dialog = new QFileDialog(this, QString(), QString(), QStringLiteral("Log Files (*.log)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("log"));
    dialog->selectFile(qs(qm::ConsoleOverlay::logFileName(m_item->name())));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this, text](const QString& path) {
        if (!path.isEmpty())
            writeLog(path, text);
    });
    // open returns at once, so output goes on arriving behind the dialog. That is why the text was
    // copied beforehand.
    dialog->open();
}

void ConsoleWindowController::writeLog(const QString& path, const std::u16string& text)
{
    QSaveFile file(path);
    QByteArray bytes = QString::fromStdU16String(text).toUtf8();
    // The chain stops at the first step that fails. Without a commit QSaveFile leaves an existing
    // file at the path as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return;
    if (m_present)
        m_present(qm::VMProblem(qm::ConsoleOverlay::saveFailedTitle, file.errorString().toStdString()));
}

void ConsoleWindowController::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A window that is hidden and shown again stays where the user put it.
    if (std::exchange(m_placed, true))
        return;
    // Centred the first time; a frame kept from an earlier window wins.
    auto key = "window." + objectName().toStdString();
    auto saved = QByteArray::fromBase64(QByteArray::fromStdString(m_preferences.stringValue(key, "")));
    // A missing preference decodes to nothing, and a frame Qt cannot restore returns false; both
    // lead to centring. On a 1920 by 1080 area, the centres (959, 539) and (379, 239) of a 760 by
    // 480 window give the position (580, 300).
    if (saved.isEmpty() || !restoreGeometry(saved))
        if (auto* screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
}

// The object outlives the close for a moment, as its deletion is deferred. Handing back now lets
// the manager open a new window for the VM in the meantime.
void ConsoleWindowController::closeEvent(QCloseEvent* event)
{
    m_preferences.setValue("window." + objectName().toStdString(), saveGeometry().toBase64().toStdString());
    handBack();
    QMainWindow::closeEvent(event);
}

ConsoleWindowManager& ConsoleWindowManager::shared()
{
    static ConsoleWindowManager manager;
    return manager;
}

// The pointer is good until that window closes, so callers should not keep it.
ConsoleWindowController* ConsoleWindowManager::window(const qm::UUID& vm) const
{
    auto found = m_controllers.find(vm);
    return found == m_controllers.end() ? nullptr : found->second;
}

void ConsoleWindowManager::show(const std::shared_ptr<qm::VMItem>& item)
{
    if (!item)
        return;
    auto* controller = window(item->id());
    if (!controller) {
        auto id = item->id();
        // presentProblem is looked up when a problem occurs, so it may be set after the window was
        // opened. Capturing this is fine because the shared manager lives until the program ends.
        controller = new ConsoleWindowController(item, [this, id](const qm::VMProblem& problem) {
            if (presentProblem)
                presentProblem(problem, id);
        });
        // Without this the map would keep a pointer to a deleted window, and the next show would
        // use it.
        controller->onClose = [this, id] { m_controllers.erase(id); };
        m_controllers[id] = controller;
    }
    controller->show();
    controller->raise();
    controller->activateWindow();
}

}
