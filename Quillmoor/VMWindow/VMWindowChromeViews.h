#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/UUID.h"

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>

namespace qm {
class VMActivity;
}

class QAbstractButton;
class QProgressBar;

namespace quillmoor {

// The border around a VM window's content, drawn inside its edges over whatever it shows. Both
// this and the activity panel sit beside the content, over it, in the content's parent.
class ChromeBorder : public QWidget {
    Q_OBJECT
public:
    explicit ChromeBorder(QWidget* content);
    void setColor(std::optional<QColor> color);
    std::optional<QColor> color() const { return m_color; }
    static constexpr double lineWidth = 3;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* m_content;
    std::optional<QColor> m_color;
};

// The orange "Disposable" capsule of a run that discards its changes.
class DisposableBadge : public QLabel {
    Q_OBJECT
public:
    explicit DisposableBadge(QWidget* parent = nullptr);
    static QColor orange() { return QColor(0xFF, 0x9F, 0x0A); }

protected:
    void paintEvent(QPaintEvent*) override;
};

// Over the whole content while the VM has a long operation: its title, its progress (a bar when
// it is known, else a spinner) and Cancel when it can stop. It fades in when the operation begins
// and out when it ends, and each change of the operation eases in over 0.15 s (at once under
// reduce motion); the panel itself plays the kit's appear once per operation and is updated in
// place after that.
class ActivityHUD : public QWidget {
    Q_OBJECT
public:
    ActivityHUD(QWidget* content, qm::VMActivity& activity, qm::UUID vm);
    static constexpr int barWidth = 120;
    static constexpr int changeMs = 150;
    // A widget of the content with this name (the stopped page's name and start button) stays
    // readable: the panel, centred otherwise, moves below it.
    static constexpr const char* keptClearName = "activityKeptClear";
    static constexpr int keptClearGap = 24;

    // The panel of the operation shown, or none.
    QWidget* panel() const { return m_panel; }
    // Whether it shows, or is fading in; false while it fades out.
    bool isShowing() const { return m_showing; }
    const QVariantAnimation& fade() const { return m_fade; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void refresh();
    void buildPanel();
    void placePanel();
    void fadeTo(bool showing);
    void vanish();
    void showFraction(std::optional<double> fraction);

    QWidget* m_content;
    qm::VMActivity& m_activity;
    qm::UUID m_vm;
    qm::Subscription m_observation;
    QWidget* m_panel = nullptr;
    QPointer<QWidget> m_keptClear;
    QProgressBar* m_bar = nullptr;
    QWidget* m_spinner = nullptr;
    QLabel* m_title = nullptr;
    QAbstractButton* m_cancel = nullptr;
    bool m_showing = false;
    QVariantAnimation m_fade;
    QVariantAnimation m_progress;
};

}
