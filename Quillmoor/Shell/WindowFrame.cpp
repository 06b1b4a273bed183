#include "Quillmoor/Shell/WindowFrame.h"

#include "Platform/Core/Preferences.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QWidget>
#include <vector>
#include <xcb/xcb.h>

namespace quillmoor {

void WindowFrame::restoreOrCentre(QWidget& window, const qm::Preferences& store, const char* key)
{
    auto saved = QByteArray::fromBase64(QByteArray::fromStdString(store.stringValue(key, "")));
    if (saved.isEmpty() || !window.restoreGeometry(saved)) {
        if (auto* screen = window.screen())
            window.move(screen->availableGeometry().center() - window.rect().center());
    }
}

void WindowFrame::save(const QWidget& window, qm::Preferences& store, const char* key)
{
    store.setValue(key, window.saveGeometry().toBase64().toStdString());
}

void WindowFrame::closesWithKeys(QWidget& window, bool escapeToo)
{
    std::vector<QKeySequence> keys { QKeySequence(Qt::CTRL | Qt::Key_W) };
    if (escapeToo)
        keys.push_back(QKeySequence(Qt::Key_Escape));
    for (const auto& key : keys) {
        auto* shortcut = new QShortcut(key, &window);
        QObject::connect(shortcut, &QShortcut::activated, &window, [target = &window] { target->close(); });
    }
}

void WindowFrame::restore(QWidget& window)
{
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    // The toolkit doesn't always know what the window manager iconified; mapping the window again
    // is how a client asks for it back (a window that shows already is left as it is).
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (auto* connection = x11 ? x11->connection() : nullptr; connection && window.isVisible()) {
        xcb_map_window(connection, xcb_window_t(window.winId()));
        xcb_flush(connection);
    }
}

void WindowFrame::bringForward(QWidget& window)
{
    restore(window);
    window.show();
    window.raise();
    window.activateWindow();
}

}
