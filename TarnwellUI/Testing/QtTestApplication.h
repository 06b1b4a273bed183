#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace tarnwell {

// The one application object of a test program, on the off-screen platform unless one is named.
inline QApplication& testApplication()
{
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = { name, nullptr };
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Counts, while it lives, the painters Qt refused: a widget whose painter was refused draws nothing,
// or half of itself, and says so only on the console.
class PainterWarnings {
public:
    PainterWarnings()
    {
        s_count = 0;
        s_previous = qInstallMessageHandler(&PainterWarnings::handle);
    }
    ~PainterWarnings() { qInstallMessageHandler(s_previous); }
    PainterWarnings(const PainterWarnings&) = delete;
    PainterWarnings& operator=(const PainterWarnings&) = delete;
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (message.startsWith(QLatin1String("QPainter::")))
            ++s_count;
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline int s_count = 0;
    static inline QtMessageHandler s_previous = nullptr;
};

// Runs the event loop until `done` holds or `timeout` has passed; whether it held.
inline bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs the event loop until the layouts in `root` are at rest: a whole turn of the loop asks for no
// layout in it and moves, resizes, shows or hides nothing in it. Whether they came to rest within
// `timeout`. Work other threads will send later isn't waited for: wait first for what ends it, or
// a layout read at rest is read before that work changes it.
inline bool runEventsUntilLaidOut(QWidget* root, std::chrono::milliseconds timeout)
{
    struct Steps : QObject {
        QWidget* root = nullptr;
        uint64_t count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            switch (event->type()) {
            case QEvent::LayoutRequest:
            case QEvent::Resize:
            case QEvent::Move:
            case QEvent::Show:
            case QEvent::Hide:
                if (watched->isWidgetType() && (watched == root || root->isAncestorOf(static_cast<QWidget*>(watched))))
                    ++count;
                break;
            default:
                break;
            }
            return false;
        }
    } steps;
    steps.root = root;
    QCoreApplication::instance()->installEventFilter(&steps);
    // Not at rest before a turn has run.
    std::optional<uint64_t> seen;
    bool rest = runEventsUntil(
        [&] {
            bool quiet = seen == steps.count;
            seen = steps.count;
            return quiet;
        },
        timeout);
    QCoreApplication::instance()->removeEventFilter(&steps);
    return rest;
}

}
