#pragma once

#include <QWidget>
#include <functional>

namespace quillmoor {

// Lies over the screen of a VM that was paused to save energy; a click anywhere on it resumes.
class AutoPausedOverlayView : public QWidget {
    Q_OBJECT
public:
    explicit AutoPausedOverlayView(std::function<void()> resume, QWidget* parent = nullptr);
    // What a click and the accessible press do.
    void press();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    std::function<void()> m_resume;
    bool m_pressed = false;
};

}
