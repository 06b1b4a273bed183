#pragma once

#include "QuillmoorKit/AppModel/DeletionToast.h"

#include <QTimer>
#include <QWidget>

class QLabel;

namespace tarnwell {
class TarnwellButton;
}

namespace quillmoor {

// The library window's notice after a deletion: what was freed, "Show in Trash" while the VM is
// in the Trash, and a close button. It floats at the bottom of the window's middle column and
// leaves by itself after a while, unless the pointer rests on it.
class DeletionNoticeView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds shownFor { 8 };

    // `host` is the column it floats over; the notice follows the toast's latest message.
    DeletionNoticeView(qm::DeletionToast& toast, QWidget* host);
    ~DeletionNoticeView() override;

    QString text() const;
    bool offersReveal() const;
    // Tells assistive technologies the text at once: the status's name and description change.
    void announce(const QString& text);
    QWidget* status() const;
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void present(const qm::DeletionToast::Message& message);
    void place();

    qm::DeletionToast& m_toast;
    qm::Subscription m_watching;
    std::optional<qm::DeletionToast::Message> m_message;
    QLabel* m_icon;
    QLabel* m_text;
    tarnwell::TarnwellButton* m_reveal;
    QWidget* m_close;
    QTimer m_timer;
};

}
