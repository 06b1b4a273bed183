#include "Quillmoor/Shell/PanelPlacement.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace quillmoor {

namespace {

    bool isOnScreen(const QWidget* window)
    {
        auto* handle = window->windowHandle();
        return window->isVisible() && handle && handle->isExposed();
    }

    // Waits until the window is first on screen, then centres and shows the panel once.
    class ExposeWatch : public QObject {
    public:
        ExposeWatch(QWidget* panel, QWidget* window, std::function<void()> show)
            : QObject(window)
            , m_panel(panel)
            , m_window(window)
            , m_show(std::move(show))
        {
            // The window's handle exists only once the widget is shown.
            window->installEventFilter(this);
            watchHandle();
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange))
                watchHandle();
            else if (watched == m_handle && event->type() == QEvent::Expose && !m_fired)
                // After the expose, out of the window's own event.
                QTimer::singleShot(0, this, [this] { fire(); });
            return false;
        }

    private:
        void watchHandle()
        {
            if (m_window && m_window->windowHandle() && m_handle != m_window->windowHandle()) {
                m_handle = m_window->windowHandle();
                m_handle->installEventFilter(this);
            }
        }

        void fire()
        {
            if (m_fired || !m_window || !isOnScreen(m_window))
                return;
            m_fired = true;
            if (m_panel) {
                centreOver(m_panel, m_window);
                m_show();
            }
            deleteLater();
        }

        QPointer<QWidget> m_panel;
        QPointer<QWidget> m_window;
        QPointer<QWindow> m_handle;
        std::function<void()> m_show;
        bool m_fired = false;
    };

}

void centreOver(QWidget* panel, const QWidget* window)
{
    // A window not shown yet takes its size only as it shows.
    if (!panel->isVisible() && !panel->testAttribute(Qt::WA_Resized))
        panel->adjustSize();
    auto frame = window->frameGeometry();
    // The panel's frame is not known before the desktop has framed it: the window's frame edges
    // stand in for it.
    auto edges = frame.size() - window->geometry().size();
    QSize size = panel->isVisible() ? panel->frameGeometry().size() : panel->size() + edges;
    QPoint topLeft = frame.center() - QPoint(size.width() / 2, size.height() / 2);
    if (auto* screen = window->screen()) {
        // A window that reaches past the screen keeps its panel over it all the same.
        auto room = screen->availableGeometry().united(frame);
        topLeft.setX(std::clamp(topLeft.x(), room.left(), std::max(room.left(), room.right() + 1 - size.width())));
        topLeft.setY(std::clamp(topLeft.y(), room.top(), std::max(room.top(), room.bottom() + 1 - size.height())));
    }
    panel->move(topLeft);
}

void keepOnScreen(QWidget* window, const QWidget* over)
{
    auto* screen = window->screen();
    if (!screen || !window->isWindow())
        return;
    auto room = screen->availableGeometry();
    // A sheet stays over its window: it doesn't hang past the window's foot.
    if (over && over->isVisible())
        if (auto inside = room.intersected(over->frameGeometry()); !inside.isEmpty())
            room = inside;
    // The frame's edges, which the desktop adds round the window, count too.
    auto frame = window->frameGeometry();
    frame.setSize(window->size() + (frame.size() - window->geometry().size()));
    QPoint topLeft = frame.topLeft();
    topLeft.setX(std::max(room.left(), std::min(topLeft.x(), room.right() + 1 - frame.width())));
    topLeft.setY(std::max(room.top(), std::min(topLeft.y(), room.bottom() + 1 - frame.height())));
    if (topLeft != frame.topLeft())
        window->move(topLeft);
}

void showCentredOver(QWidget* panel, QWidget* window, std::function<void()> show)
{
    if (!window || isOnScreen(window)) {
        if (window)
            centreOver(panel, window);
        show();
        return;
    }
    new ExposeWatch(panel, window, std::move(show));
}

}
