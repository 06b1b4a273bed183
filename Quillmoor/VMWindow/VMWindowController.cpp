/*
 * Runs one VM's window: it sizes and places the window, builds the toolbar, and turns clicks into
 * requests to the host. The requests' results come back through the runner's observation, which
 * calls refreshWindow() to redraw the title, subtitle and buttons from the runner's current state.
 * Closing can take several steps: closeEvent() asks shouldClose(), which may refuse and start a
 * question, a suspend or a shutdown, with progress kept in m_closing. A later refreshWindow() or a
 * prompt's answer then calls closeLater(), which closes without asking again. tearDown() ends both
 * the close path and the destructor and does its work once.
 */
#include "Quillmoor/VMWindow/VMWindowController.h"

#include "Quillmoor/Shell/QtText.h"
#include "Quillmoor/Shell/WindowFrame.h"
#include "Quillmoor/VMWindow/KeyboardCaptureController.h"
#include "Quillmoor/VMWindow/QEMUVMView.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/ToolbarIcon.h"
#include "Quillmoor/VMWindow/VMWindowContent.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "Quillmoor/VMWindow/VMWindowHost.h"
#include "QuillmoorKit/EngineDriver/GuestKeySending.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "QuillmoorKit/VMWindow/KeyboardCapture.h"
#include "QuillmoorKit/VMWindow/SendKeys.h"
#include "QuillmoorKit/VMWindow/WindowClosing.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <cmath>

namespace quillmoor {

namespace {

    QIcon symbolIcon(const QString& symbol, const QColor& color)
    {
        return toolbarSymbolIcon(symbol, color);
    }

    // The key is set to true on entering full screen and removed on leaving it, so a missing key
    // reads as windowed. present() reads it to bring the window back in the same mode.
    std::string fullScreenKey(const qm::UUID& id)
    {
        return "vmWindow.fullScreen." + id.text();
    }

}

// Scales the display down to 90% of the room, or to 1296 by 810 when the room is unknown. A macOS
// display of 3024 by 1964 at 226 pixels per inch counts as 1512 by 982; without a room the height
// limits it, 810 / 982 gives about 0.825, and the result is 1247 by 810. The minimum is applied
// last and to width and height separately, so a small or very narrow display can lose its
// proportions.
QSize VMWindowController::initialContentSize(const std::optional<qm::VMConfig>& config, std::optional<QSize> room)
{
    if (!config)
        return { 1280, 800 };
    double divisor = config->guest() == qm::GuestOS::macOS && config->display.pixelsPerInch >= 200 ? 2 : 1;
    double w = double(config->display.widthPixels) / divisor, h = double(config->display.heightPixels) / divisor;
    double roomW = room ? room->width() * 0.9 : 1296, roomH = room ? room->height() * 0.9 : 810;
    double factor = 1;
    // A zero width or height would divide by zero here. The factor then stays 1 and the minimum
    // below supplies the missing dimension.
    if (w > 0 && h > 0)
        factor = std::min({ roomW / w, roomH / h, 1.0 });
    return { std::max(640, int(std::round(w * factor))), std::max(400, int(std::round(h * factor))) };
}

VMWindowController::VMWindowController(
    std::shared_ptr<qm::VMItem> item, VMWindowHost& host, qm::Preferences& preferences, QWidget* parent)
    : QMainWindow(parent)
    , m_item(std::move(item))
    , m_host(host)
    , m_preferences(preferences)
{
    // Qt deletes the window after an accepted close, so callbacks that can arrive later hold it
    // through a QPointer and not a plain pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    // The name must be set before the frame is restored further down, because frameKey() is built
    // from it. It holds the VM's id, which gives every VM its own stored frame.
    setObjectName(QStringLiteral("QuillmoorVM-") + qs(m_item->id().text()));
    std::optional<QSize> room;
    if (auto* screen = QGuiApplication::primaryScreen())
        room = screen->availableGeometry().size();
    resize(initialContentSize(m_item->config(), room) + QSize(0, 40));
    setMinimumSize(640, 400);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);

    m_content = new VMWindowContent(m_item, m_host);
    m_capture = new KeyboardCaptureController(*this, m_preferences);
    m_content->onFocusChange = [this](bool focused) {
        m_keyboardCaptured = focused;
        m_capture->guestFocusChanged(focused);
    };
    // Runs when the content has made a new display view. The toolbar is refreshed because
    // canSendKeys() depends on m_guestView, and the system keys are applied again with the new
    // view in place.
    m_content->onViewCreated = [this](RFBDisplayView* view) {
        m_guestView = view;
        // The view asks for the remapper through this function, so it picks up the controller's
        // present one. The QPointer covers a view that outlives the capture controller; it then
        // gets a default remapper.
        view->setKeyRemapper(
            [capture = QPointer(m_capture)] { return capture ? capture->remapper() : qm::KeyRemapper {}; });
        m_capture->applySystemKeys();
        refreshToolbar();
    };
    setCentralWidget(m_content);
    buildToolbar();
    // Centred at first; the frame this VM's window had when it last closed wins.
    WindowFrame::restoreOrCentre(*this, m_preferences, frameKey().c_str());

    // Nothing in the runner changes as the uptime grows, so the timer redraws the subtitle every
    // 30 seconds. refreshWindow() starts it while the VM runs and stops it otherwise; hidden and
    // minimised windows skip the work.
    m_subtitleTimer.setInterval(subtitleIntervalMilliseconds);
    connect(&m_subtitleTimer, &QTimer::timeout, this, [this] {
        if (isVisible() && !isMinimized())
            refreshWindow();
    });
    m_hintTimer.setSingleShot(true);
    m_hintTimer.setInterval(hintMilliseconds);
    connect(&m_hintTimer, &QTimer::timeout, this, &VMWindowController::clearHint);
    m_observation = m_item->runner()->observe([this] { refreshWindow(); });
    // The observation reports later changes, so the first state is read here. This also moves
    // m_lastRefreshedState from its default, stopped, to the VM's real state, which later
    // refreshes compare against.
    refreshWindow();
}

VMWindowController::~VMWindowController()
{
    // Quitting takes open windows apart without closing them; their frames are kept all the same.
    if (isVisible() && !m_tornDown)
        WindowFrame::save(*this, m_preferences, frameKey().c_str());
    tearDown();
}

// Creates the toolbar's parts without icons or enabled states, which refreshToolbar() fills in.
// The device items come last, so they follow the fixed buttons on the bar.
void VMWindowController::buildToolbar()
{
    auto* bar = addToolBar(QStringLiteral("QuillmoorVMToolbar"));
    bar->setObjectName(QStringLiteral("QuillmoorVMToolbar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    bar->setIconSize(QSize(18, 18));

    m_subtitle = new QLabel;
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_subtitle->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::callout));
    m_subtitle->setContentsMargins(8, 0, 8, 0);
    bar->addWidget(m_subtitle);
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);

    m_playPause = bar->addAction(QStringLiteral("Start"), this, &VMWindowController::playPause);
    m_playPause->setObjectName(QStringLiteral("playPause"));

    auto* menu = new QMenu(this);
    m_restart = menu->addAction(QStringLiteral("Restart"), this, &VMWindowController::restart);
    m_suspend = menu->addAction(QStringLiteral("Suspend"), this, &VMWindowController::suspend);
    menu->addSeparator();
    m_forceStop = menu->addAction(QStringLiteral("Force Stop"), this, &VMWindowController::forceStop);
    // The entries also depend on the host, such as whether the VM is busy or disposable, and not
    // on the runner alone. They are read again just before the menu is seen.
    connect(menu, &QMenu::aboutToShow, this, &VMWindowController::refreshToolbar);
    m_shutDown = new QToolButton;
    m_shutDown->setObjectName(QStringLiteral("shutDown"));
    m_shutDown->setToolTip(QStringLiteral("Shut Down"));
    m_shutDown->setMenu(menu);
    // The button itself shuts down and its arrow opens the menu. The Send Keys button below uses
    // InstantPopup instead, as it has no action of its own.
    m_shutDown->setPopupMode(QToolButton::MenuButtonPopup);
    connect(m_shutDown, &QToolButton::clicked, this, &VMWindowController::shutDown);
    bar->addWidget(m_shutDown);

    m_snapshot = bar->addAction(QStringLiteral("Take Snapshot"), this, &VMWindowController::takeSnapshot);
    m_snapshot->setObjectName(QStringLiteral("snapshot"));

    auto* keys = new QMenu(QStringLiteral("Send Keys"), this);
    connect(keys, &QMenu::aboutToShow, this, [this, keys] { fillSendKeysMenu(keys); });
    m_sendKeys = new QToolButton;
    m_sendKeys->setObjectName(QStringLiteral("sendKeys"));
    m_sendKeys->setToolTip(QStringLiteral("Send Keys"));
    m_sendKeys->setAccessibleName(QStringLiteral("Send Keys"));
    m_sendKeys->setMenu(keys);
    m_sendKeys->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(m_sendKeys);
    m_deviceItems = new VMWindowDeviceItems(this, bar, m_item, m_host, m_preferences);
}

// Rebuilds the menu at every opening, so changes to the custom combinations and to the VM's state
// show up without any observation. A VM without a configuration is treated as a Linux guest with
// no custom combinations.
void VMWindowController::fillSendKeysMenu(QMenu* menu)
{
    menu->clear();
    bool canSend = canSendKeys();
    auto& config = m_item->config();
    auto guest = config ? config->guest() : qm::GuestOS::linux;
    auto model = qm::SendKeysMenuModel::make(
        guest, config ? config->keyboardOptions().customCombos : std::vector<qm::KeyCombo> {});
    auto add = [&](QMenu* target, const qm::KeyCombo& combo) {
        auto* action = target->addAction(qs(qm::SendKeysMenuModel::itemTitle(combo, guest)));
        action->setEnabled(canSend);
        action->setToolTip(qs(combo.spokenText(guest)));
        // The combination is captured by value because the model it comes from is gone when the
        // menu item is chosen. The VM can also stop while the menu is open, which is why
        // sendCombo() checks canSendKeys() again.
        connect(action, &QAction::triggered, this, [this, combo] { sendCombo(combo); });
    };
    for (auto& combo : model.builtIn)
        add(menu, combo);
    if (!model.consoles.empty()) {
        auto* consoles = menu->addMenu(QString::fromUtf8(qm::SendKeysMenuModel::consoleTitle));
        for (auto& combo : model.consoles)
            add(consoles, combo);
    }
    if (!model.custom.empty()) {
        menu->addSeparator();
        for (auto& combo : model.custom)
            add(menu, combo);
    }
    menu->addSeparator();
    menu->addAction(
        QString::fromUtf8(qm::SendKeysMenuModel::editTitle), this, [this] { m_host.openCustomKeys(m_item); });
}

// A paused VM takes no keys here. While it runs, one way in is enough: a display view to type
// into, or a driver that implements GuestKeySending.
bool VMWindowController::canSendKeys() const
{
    auto& runner = *m_item->runner();
    if (runner.state() != qm::VMState::running)
        return false;
    return m_guestView || dynamic_cast<qm::GuestKeySending*>(runner.driver().get());
}

void VMWindowController::sendCombo(const qm::KeyCombo& combo)
{
    if (!canSendKeys())
        return;
    auto driver = m_item->runner()->driver();
    auto* engine = dynamic_cast<qm::GuestKeySending*>(driver.get());
    // The engine is preferred when it has names for the combination's keys. Without such names the
    // keys are typed into the display, unless there is no display, in which case the engine is
    // asked anyway and any error it reports is shown.
    if (engine && (combo.qemuKeyNames() || !m_guestView)) {
        QPointer<VMWindowController> self = this;
        auto& host = m_host;
        auto id = m_item->id();
        // The completion may run after this window has closed, so it captures the host, the VM's
        // id and its own copy of the driver pointer, and does not touch the window.
        engine->sendKeys({ combo }, [driver, &host, id](std::exception_ptr error) {
            if (error)
                host.prompter().presentProblem(
                    qm::VMProblem(qm::SendKeysMenuModel::failureTitle, qm::SendKeysMenuModel::failureMessage(error)),
                    id);
        });
        return;
    }
    typeCombos({ combo });
}

// Flattens all combinations into one list of strokes and sends them one at a time with a pause
// between, driven by timers and not by a blocking loop. It returns after the first stroke; the
// rest follow from the event loop. Without a view that sits in a window it does nothing.
void VMWindowController::typeCombos(std::vector<qm::KeyCombo> combos)
{
    QPointer<RFBDisplayView> view = m_guestView;
    if (!view || !view->window())
        return;
    // Focus moves to the display only within a window that is already active, so typing does not
    // pull the keyboard away from another window.
    if (view->window()->isActiveWindow() && !view->hasFocus())
        view->setFocus(Qt::OtherFocusReason);
    auto strokes = std::make_shared<std::vector<qm::KeyStroke>>();
    for (auto& combo : combos)
        for (auto& stroke : combo.strokes())
            strokes->push_back(stroke);
    // The function captures the shared pointer that holds it, which keeps it alive between timer
    // shots after typeCombos() has returned.
    auto next = std::make_shared<std::function<void(size_t)>>();
    *next = [view, strokes, next](size_t index) {
        if (!view || index >= strokes->size()) {
            *next = nullptr;
            // Clearing the function has broken that cycle and destroyed the captures with it, so
            // nothing may use view, strokes or index past this point.
            return;
        }
        auto& stroke = (*strokes)[index];
        bool down = stroke.phase == qm::KeyStroke::Phase::keyDown;
        if (stroke.phase == qm::KeyStroke::Phase::flagsChanged) {
            // A modifier is down when the set after the stroke holds it.
            uint8_t member = stroke.keyCode == 59 ? qm::HotKeyModifiers::control
                : stroke.keyCode == 58            ? qm::HotKeyModifiers::option
                : stroke.keyCode == 56            ? qm::HotKeyModifiers::shift
                                                  : qm::HotKeyModifiers::command;
            // A flagsChanged stroke has no direction of its own. With key code 56, a set that
            // holds shift gives a press and a set without it a release. Any code other than 59, 58
            // and 56 is tested against command.
            down = stroke.modifiers.contains(member);
        }
        view->sendMacKey(stroke.keyCode, down);
        // The view is the timer's context, so a pending stroke is dropped when the view is
        // destroyed during the pause.
        QTimer::singleShot(qm::SendKeysMenuModel::strokePauseMilliseconds, view, [next, index] {
            if (*next)
                (*next)(index + 1);
        });
    };
    (*next)(0);
}

// A shutdown in progress wins over every other status, and a pending restart changes its wording.
// Otherwise the text is made from the item's install status and the uptime in seconds; both inputs
// stay empty when there is no install phase or no start time.
QString VMWindowController::subtitle() const
{
    auto& runner = *m_item->runner();
    if (runner.isShuttingDown())
        return runner.hasPendingRestart() ? QStringLiteral("Restarting…") : QStringLiteral("Shutting Down…");
    std::optional<qm::VMItem::InstallPhase> phase;
    if (auto installPhase = m_host.installPhase(m_item->id()))
        phase = qm::VMItem::InstallPhase { installPhase->progressFraction(),
            installPhase->kind == qm::InstallPhase::Kind::failed };
    std::optional<double> uptime;
    if (runner.startedAt())
        uptime = std::chrono::duration<double>(runner.now() - *runner.startedAt()).count();
    return qs(qm::VMFormat::statusText(m_item->installStatus(phase), uptime));
}

// Runs on runner changes, on the subtitle timer and once from the constructor. Beyond redrawing,
// it is where a close that was waiting for the VM to stop is carried out, so it must see the state
// changes in order.
void VMWindowController::refreshWindow()
{
    if (m_tornDown)
        return;
    setWindowTitle(qs(m_item->name()));
    setWindowFilePath(qs(m_item->bundle().url().string()));
    m_subtitle->setText(subtitle());
    refreshToolbar();
    auto& runner = *m_item->runner();
    if (runner.state() == qm::VMState::running) {
        if (!m_subtitleTimer.isActive())
            m_subtitleTimer.start();
    } else {
        m_subtitleTimer.stop();
    }
    // Stored before any of the returns below, so the next refresh compares with this state even
    // when this one ends early.
    auto previous = std::exchange(m_lastRefreshedState, runner.state());
    // The VM stopped while the person was asked how to close its window: there is nothing left to
    // ask, and the window closes as they wanted.
    if (m_closePrompt && (runner.state() == qm::VMState::stopped || runner.state() == qm::VMState::error)) {
        // The member is emptied before the prompt is closed, so an answer handler that runs from
        // within close() finds no prompt of its own left to clear.
        std::exchange(m_closePrompt, nullptr)->close();
        closeLater();
        return;
    }
    // The mark is the count of dropped shutdown requests to compare with: a mark of 2 and a count
    // of 3 mean the request was dropped in between. It is read before settle(), which works on the
    // same bookkeeping. If the VM is still running then, the person is asked about a force stop.
    bool lapsed = m_closing.closeWhenStopped && m_closing.shutDownMark
        && *m_closing.shutDownMark != runner.droppedShutDownCount();
    if (m_closing.settle(previous, runner.state(), runner.droppedShutDownCount()))
        closeLater();
    else if (lapsed && runner.state() == qm::VMState::running)
        askToForceStopAndClose();
}

// Derives every label, icon and enabled state from the runner and the host at the time of the
// call. In any state other than running or paused the first button reads Start, and the rules
// decide whether it can be pressed.
void VMWindowController::refreshToolbar()
{
    auto& runner = *m_item->runner();
    auto rules = runner.controlRules(m_host.isBusy(m_item->id()));
    auto state = runner.state();
    auto color = palette().color(QPalette::WindowText);
    bool paused = state == qm::VMState::paused, running = state == qm::VMState::running;
    m_playPause->setText(paused ? QStringLiteral("Resume")
            : running           ? QStringLiteral("Pause")
                                : QStringLiteral("Start"));
    m_playPause->setToolTip(m_playPause->text());
    m_playPause->setIcon(symbolIcon(running ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), color));
    m_playPause->setEnabled(rules.allows(paused ? qm::VMAction::resume
            : running                           ? qm::VMAction::pause
                                                : qm::VMAction::start));
    m_shutDown->setIcon(symbolIcon(QStringLiteral("power"), color));
    bool canShutDown = !rules.isBusy && !rules.isShuttingDown && (running || paused);
    // The button also carries the menu, and a disabled button cannot open it. It therefore stays
    // enabled when a shutdown is not possible but Force Stop is, for example during a shutdown
    // that the rules allow to be forced.
    m_shutDown->setEnabled(canShutDown || rules.allows(qm::VMAction::forceStop));
    m_restart->setEnabled(rules.allows(qm::VMAction::restart));
    m_suspend->setEnabled(rules.allows(qm::VMAction::suspend) && !m_host.isDisposable(m_item->id()));
    m_suspend->setToolTip(qs(runner.suspendUnavailableReason().value_or("")));
    m_forceStop->setEnabled(rules.allows(qm::VMAction::forceStop));
    m_snapshot->setIcon(symbolIcon(QStringLiteral("rectangle.stack"), color));
    // An empty blocker means a snapshot can be taken. Otherwise its text becomes the tooltip, so
    // the disabled button tells why.
    auto blocker = rules.snapshotBlocker();
    m_snapshot->setEnabled(!blocker);
    m_snapshot->setToolTip(blocker ? qs(*blocker) : QStringLiteral("Take Snapshot"));
    m_sendKeys->setIcon(symbolIcon(QStringLiteral("keyboard"), color));
    m_sendKeys->setEnabled(canSendKeys());
    if (m_deviceItems)
        m_deviceItems->refresh();
}

std::string VMWindowController::frameKey() const
{
    return "window." + objectName().toStdString();
}

// The window is shown before it goes full screen, and the stored mode is applied only if it is not
// full screen already, so calling this again just brings the window forward.
void VMWindowController::present()
{
    show();
    raise();
    activateWindow();
    if (m_preferences.boolValue(fullScreenKey(m_item->id()), false) && !isFullScreen())
        showFullScreen();
    m_capture->start();
}

void VMWindowController::showHint(const QString& text)
{
    m_hint = text;
    m_content->setHint(text);
    // Starting a running timer restarts it, so a hint that replaces another gets its full three
    // seconds.
    m_hintTimer.start();
}

void VMWindowController::clearHint()
{
    m_hintTimer.stop();
    m_hint.reset();
    m_content->setHint(std::nullopt);
}

// Chooses by the same states as refreshToolbar() does for the label, so the button does what it
// says. The two must be changed together.
void VMWindowController::playPause()
{
    switch (m_item->runner()->state()) {
    case qm::VMState::paused:
        m_host.perform(qm::VMAction::resume, m_item);
        break;
    case qm::VMState::running:
        m_host.perform(qm::VMAction::pause, m_item);
        break;
    default:
        m_host.perform(qm::VMAction::start, m_item);
        break;
    }
}

void VMWindowController::shutDown()
{
    m_host.perform(qm::VMAction::shutDown, m_item);
}

void VMWindowController::restart()
{
    m_host.perform(qm::VMAction::restart, m_item);
}

void VMWindowController::suspend()
{
    m_host.perform(qm::VMAction::suspend, m_item);
}

void VMWindowController::forceStop()
{
    m_host.perform(qm::VMAction::forceStop, m_item);
}

void VMWindowController::takeSnapshot()
{
    m_host.takeSnapshot(m_item);
}

void VMWindowController::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Toolbar glyphs are drawn in the window's text colour: again when the palette changes.
    if (event->type() == QEvent::PaletteChange && m_shutDown)
        refreshToolbar();
    if (event->type() == QEvent::ActivationChange) {
        // Another VM's window may claim the key window before this one hears that it lost
        // activation. The claim is therefore cleared only while it still names this VM; clearing
        // it blindly would wipe the other window's claim.
        if (isActiveWindow()) {
            m_host.setKeyWindowVM(m_item->id());
            // The preferences are read again first, so that windowDidBecomeKey() works with
            // settings changed while the window was inactive.
            m_capture->reloadPreferences();
            m_capture->windowDidBecomeKey();
        } else if (m_host.keyWindowVM() == m_item->id())
            m_host.setKeyWindowVM(std::nullopt);
    } else if (event->type() == QEvent::WindowStateChange) {
        m_capture->applySystemKeys();
        if (isFullScreen()) {
            m_preferences.setValue(fullScreenKey(m_item->id()), true);
            // In this mode entering full screen captures the keyboard, but only for an active
            // window with a running VM. Leaving full screen releases it again below.
            if (m_capture->captureMode() == qm::KeyboardCaptureMode::fullScreenOnly && isActiveWindow()
                && m_item->runner()->state() == qm::VMState::running)
                m_capture->capture();
        } else {
            // This branch also runs when the window is maximised or restored, where removing a key
            // that is not there changes nothing.
            m_preferences.remove(fullScreenKey(m_item->id()));
            if (m_capture->captureMode() == qm::KeyboardCaptureMode::fullScreenOnly && m_capture->isGuestFocused())
                m_capture->release();
        }
    }
}

void VMWindowController::closeEvent(QCloseEvent* event)
{
    // A forced or already decided close skips the question. The bookkeeping is reset so that no
    // later refresh acts on a close that was still pending.
    if (forceClose || m_closingNow)
        m_closing.reset();
    else if (!shouldClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        // The frame is saved before tearDown() sets m_tornDown; the destructor sees that flag and
        // does not save a second time.
        WindowFrame::save(*this, m_preferences, frameKey().c_str());
        tearDown();
    }
}

// Queues the close because callers are inside a runner notification or a prompt's answer, and
// closing tears down the very observation and prompt they run from.
void VMWindowController::closeLater()
{
    QPointer<VMWindowController> self = this;
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            // Makes closeEvent() skip shouldClose(). Without it, closing after Keep Running would
            // ask the same question again, as the VM is still running.
            self->m_closingNow = true;
            self->close();
        },
        Qt::QueuedConnection);
}

// Collects the facts, lets WindowClosing::decide() choose, and carries out the choice. True means
// the window may close at once. The other steps start a question, a suspend or a shutdown and
// return false; the window stays open until one of them leads to a close.
bool VMWindowController::shouldClose()
{
    auto& config = m_item->config();
    qm::WindowClosing::Facts facts;
    facts.state = m_item->runner()->state();
    facts.disposable = m_host.isDisposable(m_item->id());
    facts.runsInBackground = config && config->runsInBackground();
    facts.stage = m_host.installerStage(*m_item);
    facts.action = qm::AppPreferences::windowCloseAction(m_preferences);
    switch (qm::WindowClosing::decide(facts)) {
    case qm::WindowClosing::Step::close:
        return true;
    case qm::WindowClosing::Step::confirmDiscard:
        m_host.confirmStopAndDiscard(m_item);
        return false;
    case qm::WindowClosing::Step::askInstaller:
        askInstallerClose();
        return false;
    case qm::WindowClosing::Step::prompt:
        askHowToClose();
        return false;
    case qm::WindowClosing::Step::suspendAndClose:
        suspendAndClose();
        return false;
    case qm::WindowClosing::Step::shutDownAndClose:
        shutDownAndClose();
        return false;
    }
    return false;
}

void VMWindowController::askHowToClose()
{
    auto& runner = *m_item->runner();
    // The rules are asked as if the host were not busy, so passing work does not take Suspend out
    // of the question.
    auto rules = runner.controlRules(false);
    bool canSuspend = runner.driver() && (rules.state == qm::VMState::running || rules.state == qm::VMState::paused)
        && rules.canSaveState;
    auto prompt = qm::WindowClosing::closePrompt(m_item->name(), canSuspend);
    qm::Alert alert;
    alert.messageText = prompt.message;
    alert.informativeText = prompt.informative;
    for (auto& title : prompt.buttons)
        alert.buttons.push_back({ title });
    alert.checkbox = qm::Alert::Checkbox { prompt.checkbox, false };
    QPointer<VMWindowController> self = this;
    askToClose(alert, [self, canSuspend](qm::AlertResponse response) {
        // The button's index has a meaning only together with canSuspend, which also decided the
        // prompt's buttons. The value captured when the question was asked is used, not a fresh
        // one. askToClose() has already checked that self is alive.
        auto choice = qm::WindowClosing::choice(response.button, canSuspend);
        // The choice becomes the lasting setting only when the box is ticked and the choice has an
        // action that can be remembered.
        if (auto remembered = qm::WindowClosing::remembered(choice); remembered && response.checkboxChecked)
            qm::AppPreferences::setWindowCloseAction(self->m_preferences, *remembered);
        switch (choice) {
        case qm::WindowClosing::Choice::suspend:
            self->suspendAndClose();
            break;
        case qm::WindowClosing::Choice::shutDown:
            self->shutDownAndClose();
            break;
        case qm::WindowClosing::Choice::keepRunning:
            // Only the window closes; the VM is left running.
            self->closeLater();
            break;
        case qm::WindowClosing::Choice::cancel:
            break;
        }
    });
}

// Keeps at most one question open per window: a new one closes the one before it. The completion
// runs only while the window exists and when the prompt was answered rather than closed by code,
// so callers need no checks of their own for either.
void VMWindowController::askToClose(const qm::Alert& alert, std::function<void(qm::AlertResponse)> completion)
{
    auto closer = std::make_shared<qm::PromptCloser>();
    // The new closer is stored before the earlier one is closed. The earlier handler then finds a
    // closer that is not its own and leaves the new question in place.
    if (auto earlier = std::exchange(m_closePrompt, closer))
        earlier->close();
    QPointer<VMWindowController> self = this;
    m_host.prompter().runClosableSheet(
        alert, m_item->id(),
        [self, closer, completion = std::move(completion)](qm::AlertResponse response) {
            if (!self)
                return;
            if (self->m_closePrompt == closer)
                self->m_closePrompt.reset();
            // Closed because the run it asked about ended: there is nothing left to answer.
            if (!closer->isClosed())
                completion(response);
        },
        closer);
}

void VMWindowController::askInstallerClose()
{
    auto os = m_host.distributionName(*m_item);
    auto [title, message] = qm::InstallerSession::closePrompt(m_item->name(), os, m_host.hasTrayIcon());
    qm::Alert alert;
    alert.messageText = title;
    alert.informativeText = message;
    // The answer below goes by position: 0 keeps the VM running and closes the window, 1 shuts
    // down first, and Cancel does nothing. A change of order here needs the same change there.
    alert.buttons
        = { { qm::InstallerSession::keepRunningTitle }, { qm::InstallerSession::shutDownTitle }, { "Cancel" } };
    QPointer<VMWindowController> self = this;
    askToClose(alert, [self](qm::AlertResponse response) {
        if (response.button == 0)
            self->closeLater();
        else if (response.button == 1)
            self->shutDownAndClose();
    });
}

void VMWindowController::askToForceStopAndClose()
{
    auto prompt = qm::WindowClosing::didntShutDownPrompt(m_item->name());
    qm::Alert alert;
    alert.messageText = prompt.message;
    alert.informativeText = prompt.informative;
    alert.style = qm::Alert::Style::warning;
    for (auto& title : prompt.buttons)
        alert.buttons.push_back({ title });
    // The first button forces the stop and the second cancels, so the prompt must supply its
    // titles in that order and cannot be empty.
    alert.buttons.front().destructive = true;
    alert.cancelButton = 1;
    QPointer<VMWindowController> self = this;
    auto run = m_item->runner()->runNumber();
    askToClose(alert, [self, run](qm::AlertResponse response) {
        // Force Stop is for the run that ignored the request, not one started since.
        if (response.button != 0 || self->m_item->runner()->runNumber() != run
            || !qm::isActive(self->m_item->runner()->state()))
            return;
        // Set before the request, so a refresh that comes during perform() already sees them.
        // Clearing the mark also keeps refreshWindow() from treating the old request as dropped
        // once more and asking again.
        self->m_closing.closeWhenStopped = true;
        self->m_closing.shutDownMark.reset();
        self->m_host.perform(qm::VMAction::forceStop, self->m_item);
    });
}

void VMWindowController::suspendAndClose()
{
    auto& runner = *m_item->runner();
    auto rules = runner.controlRules(false);
    bool live = rules.state == qm::VMState::running || rules.state == qm::VMState::paused;
    // Suspending needs a driver, a running or paused VM, and a state that can be saved. If one of
    // these is missing, for example when Suspend is the remembered action, the VM is shut down
    // instead.
    if (!runner.driver() || !live || !rules.canSaveState) {
        shutDownAndClose();
        return;
    }
    // What may stand in the way of the suspend is noted before it is requested. Free space is
    // looked up only when there is a configuration. The window closes later, when settle() in
    // refreshWindow() says so.
    m_closing.markSuspend(m_host.isBusy(m_item->id()), m_item->config().has_value(),
        m_item->config() && m_host.hasSpaceToSuspend(*m_item));
    m_host.perform(qm::VMAction::suspend, m_item);
}

void VMWindowController::shutDownAndClose()
{
    auto& runner = *m_item->runner();
    // Taken before the request because the request can change the state, and shutDownAsked() needs
    // to know whether the VM was paused beforehand.
    auto before = runner.controlRules(false);
    // The count of dropped requests is also recorded first, so a request that is dropped later
    // shows up as a difference from it.
    m_closing.markShutDown(m_host.isBusy(m_item->id()), runner.droppedShutDownCount());
    m_host.shutDownToClose(m_item);
    m_closing.shutDownAsked(runner.isShuttingDown(), before.isPausedNotShuttingDown());
}

// Cuts the window's ties to the runner, the host and its content. It runs on an accepted close and
// again from the destructor, where the flag makes the second call return at once.
void VMWindowController::tearDown()
{
    if (m_tornDown)
        return;
    // Set first, so that a refresh set off by the steps below returns without touching the window.
    m_tornDown = true;
    // The content's views outlive this object's own part while Qt takes the window apart.
    m_content->onFocusChange = nullptr;
    m_content->onViewCreated = nullptr;
    m_subtitleTimer.stop();
    m_hintTimer.stop();
    m_observation.reset();
    // A question how to close this window has nothing left to ask.
    if (auto open = std::exchange(m_closePrompt, nullptr))
        open->close();
    m_capture->stop();
    if (m_host.keyWindowVM() == m_item->id())
        m_host.setKeyWindowVM(std::nullopt);
    // Taken out of the member before it is called, so it runs once, and called last, when the
    // window has already let go of everything else.
    if (auto close = std::exchange(onClose, nullptr))
        close();
}

}
