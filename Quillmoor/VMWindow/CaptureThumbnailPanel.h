#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>

class QScreen;
class QToolButton;

namespace quillmoor {

// The small floating preview of a new capture file in the bottom-right corner of the VM's screen:
// it stays 6 seconds (longer while the pointer rests on it); a click opens the file, dragging
// drops it elsewhere, and its two buttons show it in the file manager or close it. One at a time.
class CaptureThumbnailPanel : public QWidget {
    Q_OBJECT
public:
    // Replaces any preview that is showing. Without a screen, the primary one is used.
    static CaptureThumbnailPanel* show(
        const std::filesystem::path& url, const QImage& image, bool isMovie, QScreen* screen = nullptr);
    static void dismiss();
    static CaptureThumbnailPanel* current();
    // Shows a file selected in the file manager, else opens its folder (set by tests).
    static std::function<void(const std::filesystem::path&)>& revealHook();
    static std::function<void(const std::filesystem::path&)>& openHook();

    const std::filesystem::path& url() const { return m_url; }
    bool isMovie() const { return m_isMovie; }
    bool hovering() const { return m_hovering; }
    bool dismissScheduled() const { return m_dismissTimer.isActive(); }
    QToolButton* revealButton() const { return m_reveal; }
    QToolButton* closeButton() const { return m_close; }

    void hoverChanged(bool hovering);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    CaptureThumbnailPanel(const std::filesystem::path& url, const QImage& image, bool isMovie, QSize size);
    void scheduleDismiss();

    std::filesystem::path m_url;
    QImage m_image;
    bool m_isMovie = false;
    bool m_hovering = false;
    QTimer m_dismissTimer;
    QToolButton* m_reveal = nullptr;
    QToolButton* m_close = nullptr;
    QPoint m_pressedAt;
    bool m_pressed = false;
};

}
