#include "Quillmoor/Shell/WindowFrame.h"

#include "Platform/Core/Preferences.h"

#include <QScreen>
#include <QShortcut>
#include <QWidget>
#include <vector>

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

void WindowFrame::bringForward(QWidget& window)
{
    if (window.isMinimized())
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

}
