/*
 * Shows an onboarding in its own window, draws the rows of its permissions card and turns key
 * presses into page changes. The presenter marks the onboarding as shown, builds the window around
 * the view its factory returns, and watches for the window's close event so that it can delete the
 * window once that event has been delivered. Keyboard paging is separate: a monitor widget placed
 * in the paged view owns a coordinator, which filters the whole application's events and passes
 * the actions it accepts to a callback. Everything here runs on the application's thread.
 */
#include "TarnwellUI/Widgets/TarnwellOnboardingWindow.h"

#include "Platform/Core/Preferences.h"
#include "TarnwellUI/Theme/TarnwellOnboardingTheme.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellOnboardingShell.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabBar>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwell {

using Pager = TarnwellOnboardingPager;
using State = TarnwellOnboardingPermissionState;

// The preferences are kept by reference, so they must outlive the presenter. The factory is only
// stored here; show() calls it when it has to build a window.
TarnwellOnboardingPresenter::TarnwellOnboardingPresenter(
    QString defaultsKey, QString title, QSize size, MakeView makeView, qm::Preferences& defaults, QObject* parent)
    : QObject(parent)
    , m_defaultsKey(std::move(defaultsKey))
    , m_title(std::move(title))
    , m_size(size)
    , m_makeView(std::move(makeView))
    , m_defaults(defaults)
{
}

bool TarnwellOnboardingPresenter::hasBeenShown() const
{
    // A key that was never written reads as false, so a new user counts as not having seen the
    // onboarding.
    return m_defaults.boolValue(m_defaultsKey.toStdString(), false);
}

void TarnwellOnboardingPresenter::showIfNeeded()
{
    if (!hasBeenShown())
        show();
}

// Negative delays count as 0, and 1.5 seconds becomes 1500 ms. The timer has the presenter as its
// context, so it never fires once the presenter is gone. The second test when it fires keeps a
// show() made during the wait from being repeated.
void TarnwellOnboardingPresenter::showIfNeeded(double afterSeconds)
{
    if (hasBeenShown())
        return;
    QTimer::singleShot(int(std::max(afterSeconds, 0.0) * 1000), this, [this] {
        Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
        showIfNeeded();
    });
}

void TarnwellOnboardingPresenter::show()
{
    // The flag is set before anything is built, so showing counts as seen however the user leaves
    // the window, and a direct call to show() also ends later showIfNeeded() calls.
    m_defaults.setValue(m_defaultsKey.toStdString(), true);
    // One window at a time: an open or minimised one is brought to the front, and the factory
    // isn't called again.
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    // With CustomizeWindowHint the window gets just the hints listed, which leaves out a maximize
    // button.
    auto* window = new QWidget(nullptr,
        Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint
            | Qt::CustomizeWindowHint);
    window->setWindowTitle(m_title);
    // Deletion belongs to windowWillClose(). If Qt deleted the window as well, the two would have
    // to agree on who comes first.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->installEventFilter(this);
    // The view may keep the close action longer than the window lives; the weak pointer turns a
    // late call into a no-op.
    QPointer<QWidget> weak(window);
    auto close = [weak] {
        if (weak)
            weak->close();
    };
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the view to the layout makes it a child of the window, so it is deleted with it.
    // Without a factory, or when it returns null, the window stays empty.
    if (auto* view = m_makeView ? m_makeView(close) : nullptr)
        layout->addWidget(view);
    // The content's size again once the view is in, as it may have asked for more; a fixed size is
    // how a window says it can't be resized. Then centred on the screen the user is working on.
    window->setFixedSize(m_size);
    // The active window's screen comes first, then the one under the cursor, then the primary one,
    // as the cursor may be on no screen. For a 640 by 480 window on a free area of 1920 by 1080 at
    // the origin, the centre (959, 539) gives the position (639, 299).
    auto* active = QApplication::activeWindow();
    auto* screen = active ? active->screen() : QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        window->move(screen->availableGeometry().center() - QPoint(m_size.width() / 2, m_size.height() / 2));
    // From here on eventFilter() recognises the window's close event; one that arrived while the
    // window was being built would not match.
    m_window = window;
    window->show();
    window->raise();
    window->activateWindow();
}

// Only watches: the close event is passed on, so the window closes in the normal way.
bool TarnwellOnboardingPresenter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched == m_window.data())
        windowWillClose(m_window);
    return QObject::eventFilter(watched, event);
}

void TarnwellOnboardingPresenter::windowWillClose(QWidget* window)
{
    // The close event is still being delivered: the window and its view go once it returns.
    QPointer<QWidget> closing(window);
    // Either object may be gone when the timer fires, hence two weak pointers. The timer's context
    // is the application rather than the presenter, so the window is still deleted if the
    // presenter dies first.
    QPointer<TarnwellOnboardingPresenter> self(this);
    QTimer::singleShot(0, qApp, [closing, self] {
        // A show() between the close and this call has put the same window back on screen, so it
        // must be kept, and m_window with it.
        if (closing && closing->isVisible())
            return;
        if (self && self->m_window == closing)
            self->m_window = nullptr;
        // Nothing of the window is on the stack any more.
        delete closing.data();
    });
}

namespace {

    // The row's state: a symbol and a word in the state's colour, in the surrounding font.
    class PermissionStatus : public QWidget {
    public:
        PermissionStatus(State state, QWidget* parent)
            : QWidget(parent)
            , m_state(state)
        {
            // The word is painted rather than held by a label, so assistive tools learn it from
            // this name alone.
            setAccessibleName(PermissionRow::statusText(state));
            setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        }
        // A square symbol as high as the font, a gap of 4, the word and 1 spare pixel: with a
        // height of 16 and a word 50 wide this is 71 by 16. paintEvent() places the word by the
        // same sum, so change both together.
        QSize sizeHint() const override
        {
            auto metrics = fontMetrics();
            int glyph = metrics.height();
            return QSize(glyph + 4 + metrics.horizontalAdvance(PermissionRow::statusText(m_state)) + 1, glyph);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            // Theme and colours are looked up at each paint, so a repaint is enough to follow a
            // changed theme.
            auto theme = TarnwellOnboardingThemeKey::value(this);
            auto color = m_state == State::granted ? theme.success.resolve(this)
                : m_state == State::notYet         ? theme.warning.resolve(this)
                                                   : theme.secondaryText.resolve(this);
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            auto metrics = fontMetrics();
            int glyph = metrics.height();
            QRectF box(0, (height() - glyph) / 2.0, glyph, glyph);
            paintSymbol(painter, PermissionRow::statusSymbol(m_state), box.adjusted(1, 1, -1, -1), color, 1.3);
            painter.setPen(color);
            painter.drawText(QRectF(glyph + 4, 0, width() - glyph - 4, height()), Qt::AlignVCenter | Qt::AlignLeft,
                PermissionRow::statusText(m_state));
        }

    private:
        State m_state;
    };

}

QString PermissionRow::statusText(State state)
{
    switch (state) {
    case State::granted:
        return tr("Granted");
    case State::notYet:
        return tr("Not yet");
    case State::askedOnFirstUse:
        return tr("Asked on first use");
    }
    // Reached only by a value outside the cases above. A new state needs a case here and in
    // statusSymbol(), or its row shows no word and no symbol.
    return {};
}

QString PermissionRow::statusSymbol(State state)
{
    switch (state) {
    case State::granted:
        return QStringLiteral("checkmark.circle.fill");
    case State::notYet:
        return QStringLiteral("circle.dashed");
    case State::askedOnFirstUse:
        return QStringLiteral("clock");
    }
    return {};
}

// Reads all it needs from the permission while it is built and copies the action, so the row keeps
// no reference to it. A changed state therefore needs a new row.
PermissionRow::PermissionRow(
    const TarnwellOnboardingPermission& permission, TarnwellOnboardingModel& model, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);

    // Icon, texts and status share one widget so that they can carry one accessible name; the
    // button stays outside it as a control of its own.
    auto* inner = new QWidget(this);
    inner->setAccessibleName(permission.title + QStringLiteral(", ") + statusText(permission.state));
    auto* line = new QHBoxLayout(inner);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(
        new OnboardingIcon(permission.systemImage, TarnwellType::font(TarnwellType::Style::title2), 32, inner), 0,
        Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Texts shorter than the icon sit in the middle of the row.
    texts->addStretch(1);
    auto titleFont = systemFont(13, QFont::DemiBold);
    auto* title = new OnboardingText(permission.title, titleFont, {}, inner);
    // The title keeps to one line, and the Ignored width policy stops a long one from making the
    // whole row wider.
    title->setWordWrap(false);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    texts->addWidget(title);
    auto* detail = new OnboardingText(
        permission.detail, systemFont(12),
        [](const QWidget* w) { return TarnwellOnboardingThemeKey::value(w).secondaryText.resolve(w); }, inner);
    detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Its height is judged for a narrower line than it gets: keep the words under the title.
    detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    texts->addWidget(detail);
    texts->addStretch(1);
    line->addLayout(texts, 1);
    // The status keeps to the right edge, at least 8 points from the texts.
    line->addSpacing(8 - line->spacing());
    auto* status = new PermissionStatus(permission.state, inner);
    line->addWidget(status, 0, Qt::AlignVCenter);
    row->addWidget(inner, 1);

    // actionTitle is dereferenced in this block, so offersAction() may be true only for a
    // permission that has one. Otherwise m_action stays null.
    if (permission.offersAction()) {
        auto* button = new TarnwellButton(*permission.actionTitle, TarnwellButton::Kind::prominent);
        button->setToolTip(tr("%1 for %2").arg(*permission.actionTitle, permission.title));
        // The click goes through a weak pointer, so a button that outlives the model does nothing.
        QPointer<TarnwellOnboardingModel> target(&model);
        auto action = permission.action;
        connect(button, &QAbstractButton::clicked, this, [target, action] {
            if (target && action)
                action(*target);
        });
        m_action = button;
        row->addWidget(TarnwellOnboardingThemeKey::value(this).styleButton(button, true), 0, Qt::AlignVCenter);
    }
}

// Filters on the application object, since a key press goes to the focused widget and not to the
// monitor. The flag makes a repeated call leave the filter's place in the order alone.
void TarnwellOnboardingKeyCoordinator::install()
{
    if (m_installed)
        return;
    qApp->installEventFilter(this);
    m_installed = true;
}

void TarnwellOnboardingKeyCoordinator::uninstall()
{
    if (m_installed)
        qApp->removeEventFilter(this);
    m_installed = false;
}

// Returning true uses up the press, so the focused widget never gets it; any other event goes on
// unchanged.
bool TarnwellOnboardingKeyCoordinator::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
        if (handle(static_cast<QKeyEvent*>(event), watched))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

namespace {

    // A combo box takes typed text only when it is editable, so it is decided before the plain
    // text fields. Null gives false.
    bool isTextEditing(const QWidget* focus)
    {
        if (auto* combo = qobject_cast<const QComboBox*>(focus))
            return combo->isEditable();
        return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus)
            || qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus);
    }

    // Sliders, steppers, pop-ups, lists and tab strips use the arrows themselves.
    bool wantsArrows(const QWidget* focus)
    {
        // An editable combo box passes both this test and isTextEditing(); handle() looks at the
        // two together and treats it as a text field.
        return qobject_cast<const QAbstractSlider*>(focus) || qobject_cast<const QComboBox*>(focus)
            || qobject_cast<const QAbstractItemView*>(focus) || qobject_cast<const QTabBar*>(focus);
    }

    // Searches all descendants for a visible window that is a dialog, modal or not, or any other
    // modal window. Keys pause while one is open.
    bool hasSheet(const QWidget* window)
    {
        for (auto* child : window->findChildren<QWidget*>())
            if (child->isWindow() && child->isVisible()
                && (qobject_cast<QDialog*>(child) || child->windowModality() != Qt::NonModal))
                return true;
        return false;
    }

}

// Each test that fails returns false, which lets the press travel on to its widget. True comes
// only after an action was performed.
bool TarnwellOnboardingKeyCoordinator::handle(QKeyEvent* event, QObject* receiver)
{
    if (!isEnabled || !view)
        return false;
    auto* window = view->window();
    // The view needs a window around it; one that is itself top level has no pages to turn.
    if (!window || window == view || !window->isVisible())
        return false;
    auto* target = qobject_cast<QWidget*>(receiver);
    // Qt also delivers key presses to its native window objects, which aren't widgets; those pass
    // through here and the widget's own delivery is judged instead.
    if (!target || target->window() != window || QApplication::activeWindow() != window)
        return false;
    if (hasSheet(window))
        return false;
    // Shift+Left or Ctrl+Right is left to other handlers. The keypad modifier isn't in the mask,
    // because arrow keys can carry it.
    constexpr auto held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (event->modifiers() & held)
        return false;
    Pager::Key key;
    switch (event->key()) {
    case Qt::Key_Escape:
        if (!escapeDismisses)
            return false;
        key = Pager::Key::escape;
        break;
    case Qt::Key_Left:
        key = Pager::Key::leftArrow;
        break;
    case Qt::Key_Right:
        key = Pager::Key::rightArrow;
        break;
    default:
        return false;
    }
    auto* focus = window->focusWidget();
    // A focused slider keeps its arrows, but Escape goes on. A text field isn't stopped here: the
    // pager is told about it and decides.
    if (key != Pager::Key::escape && focus && wantsArrows(focus) && !isTextEditing(focus))
        return false;
    auto action = pager.monitorAction(key, focus && isTextEditing(focus));
    if (action == Pager::Action::none || !perform)
        return false;
    perform(action);
    return true;
}

// The filter goes in last, so the first key press it sees already meets a view, a pager and a
// callback. The coordinator's view is this monitor, whose window() is the window of the paged view
// around it.
TarnwellOnboardingKeyMonitor::TarnwellOnboardingKeyMonitor(
    const Pager& pager, bool isEnabled, bool escapeDismisses, Perform perform, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(std::make_unique<TarnwellOnboardingKeyCoordinator>())
{
    setFixedSize(0, 0);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_coordinator->view = this;
    refresh(pager, isEnabled, escapeDismisses, std::move(perform));
    m_coordinator->install();
}

TarnwellOnboardingKeyMonitor::~TarnwellOnboardingKeyMonitor()
{
    // The filter comes off before the coordinator it points to is freed.
    m_coordinator->uninstall();
}

// Replaces all four values and leaves the installed filter alone, so the next key press is judged
// by the new page.
void TarnwellOnboardingKeyMonitor::refresh(const Pager& pager, bool isEnabled, bool escapeDismisses, Perform perform)
{
    m_coordinator->pager = pager;
    m_coordinator->isEnabled = isEnabled;
    m_coordinator->escapeDismisses = escapeDismisses;
    m_coordinator->perform = std::move(perform);
}

TarnwellOnboardingKeyMonitor* tarnwellOnboardingKeys(QWidget* view, int page, int pageCount, bool isEnabled,
    bool escapeDismisses, TarnwellOnboardingKeyMonitor::Perform perform)
{
    // The pager takes the count first and the page second, the reverse of this function's order.
    Pager pager(pageCount, page);
    // Direct children only: a paged view nested inside this one has its own monitor, which must
    // not be taken over. A new monitor belongs to the view and goes with it.
    if (auto* monitor = view->findChild<TarnwellOnboardingKeyMonitor*>(QString(), Qt::FindDirectChildrenOnly)) {
        monitor->refresh(pager, isEnabled, escapeDismisses, std::move(perform));
        return monitor;
    }
    return new TarnwellOnboardingKeyMonitor(pager, isEnabled, escapeDismisses, std::move(perform), view);
}

}
