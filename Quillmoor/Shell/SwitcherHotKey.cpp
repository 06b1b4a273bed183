#include "Quillmoor/Shell/SwitcherHotKey.h"

#include "Quillmoor/Shell/HotKeyEvents.h"
#include "Quillmoor/Shell/X11KeyGrab.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <chrono>

namespace quillmoor {

namespace {

    double uptime()
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }

    xcb_connection_t* x11Connection()
    {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!app)
            return nullptr;
        auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
        return x11 ? x11->connection() : nullptr;
    }

    xcb_window_t rootWindow(xcb_connection_t* connection)
    {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        return screens.rem > 0 ? screens.data->root : 0;
    }

}

SwitcherHotKey& SwitcherHotKey::shared()
{
    static auto* instance = new SwitcherHotKey;
    return *instance;
}

bool SwitcherHotKey::desktopTakesShortcuts()
{
    return x11Connection() != nullptr;
}

SwitcherHotKey::SwitcherHotKey()
    : now(uptime)
{
}

SwitcherHotKey::~SwitcherHotKey()
{
    if (m_filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    // The desktop's connection ends with the application, and the grabs with it.
    if (m_grab && !QCoreApplication::instance())
        m_grab->abandon();
}

void SwitcherHotKey::setSpec(const std::optional<qm::HotKeySpec>& spec)
{
    m_spec = spec;
}

void SwitcherHotKey::setRegistered(bool registered)
{
    if (m_registered == registered)
        return;
    m_registered = registered;
    Q_EMIT registrationChanged(registered);
}

bool SwitcherHotKey::isArmed() const
{
    return !m_suspended && m_spec && !m_spec->problem();
}

void SwitcherHotKey::unregisterHotKey()
{
    if (m_grab)
        m_grab->ungrab();
}

void SwitcherHotKey::registerHotKey()
{
    unregisterHotKey();
    if (!isArmed()) {
        setRegistered(false);
        return;
    }
    if (!m_grab) {
        xcb_connection_t* connection = x11Connection();
        xcb_window_t root = connection ? rootWindow(connection) : 0;
        if (!root) {
            setRegistered(false);
            return;
        }
        m_grab = std::make_unique<X11KeyGrab>(connection, root);
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
    setRegistered(m_grab->grab(*m_spec));
}

void SwitcherHotKey::installLocalMonitor()
{
    if (m_monitorInstalled || !QCoreApplication::instance())
        return;
    QCoreApplication::instance()->installEventFilter(this);
    m_monitorInstalled = true;
}

void SwitcherHotKey::fire()
{
    double time = now();
    if (time - m_lastFire <= debounceSeconds)
        return;
    m_lastFire = time;
    if (onFire)
        onFire();
}

bool SwitcherHotKey::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) || !isArmed())
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (hotKeyOf(*key) != m_spec)
        return QObject::eventFilter(watched, event);
    // Taking the override keeps a menu with the same chord from acting first; the press itself acts.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (!key->isAutoRepeat())
        fire();
    return true;
}

bool SwitcherHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !m_grab || !isArmed())
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if (!m_grab->matches(event))
        return false;
    // The desktop hands the event on to the main queue's next turn, like any press.
    QMetaObject::invokeMethod(
        this, [this] { fire(); }, Qt::QueuedConnection);
    // A press in one of our own windows goes on to it, where the local monitor takes it (once, by
    // the shared debounce); one reported on the root window is ours alone.
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    return press->event == press->root;
}

}
