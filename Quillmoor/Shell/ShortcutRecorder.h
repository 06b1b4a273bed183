#pragma once

#include "QuillmoorKit/Configuration/HotKeySpec.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace quillmoor {

class SwitcherHotKey;

// Sets the switcher's shortcut: the button shows it and, clicked, takes the next chord that the
// shortcut rules allow; Escape alone cancels, and the small button removes the shortcut. While it
// records, the hot key is let go so that its own chord reaches the recorder.
class ShortcutRecorder : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutRecorder(SwitcherHotKey& hotKey, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    const std::optional<qm::HotKeySpec>& spec() const { return m_spec; }
    // Shows a shortcut without telling anyone.
    void setSpec(const std::optional<qm::HotKeySpec>& spec);
    bool isRecording() const { return m_recording; }
    // The refusal text of the last chord that wasn't taken.
    QString problem() const;

    void startRecording();
    void stopRecording();
    // The button's text: "Type Shortcut…", "None" or the chord.
    QString buttonText() const;
    QPushButton* button() const { return m_button; }
    QToolButton* clearButton() const { return m_clear; }

    // The desktop's bell; tests count it.
    std::function<void()> beep;

signals:
    // The user chose a shortcut or removed it.
    void specEdited(const std::optional<qm::HotKeySpec>& spec);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void take(const QKeyEvent& event);

    SwitcherHotKey& m_hotKey;
    std::optional<qm::HotKeySpec> m_spec;
    bool m_recording = false;
    QPushButton* m_button;
    QToolButton* m_clear;
    QLabel* m_problem;
};

}
