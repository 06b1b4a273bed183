#pragma once

#include <QApplication>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <functional>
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

}
