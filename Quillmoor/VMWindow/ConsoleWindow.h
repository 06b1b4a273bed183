#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/SerialConsole/ConsoleBuffer.h"

#include <QMainWindow>
#include <QPlainTextEdit>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {
class ConsoleLog;
class VMItem;
class VMProblem;
}

namespace quillmoor {

// The console text: read-only, monospaced; key presses and pastes become bytes for the guest.
class ConsoleTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ConsoleTextView(QWidget* parent = nullptr);

    std::function<void(std::string)> onInput;
    std::function<bool()> optionIsMeta;
    std::function<void()> onFind;
    std::function<void(bool backwards)> onFindAgain;

    // The Mac key code of a Qt key, for the keys the console gives sequences of; 0xFFFF for others.
    static uint16_t macKeyCode(int qtKey);
    // The bytes a key press sends, or none when it goes to the text view's own handling.
    std::optional<std::string> bytesFor(const QKeyEvent& event, bool optionIsMeta) const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Find, Find Next, Find Previous, Paste and Copy: Ctrl+Shift+F, G, H, V and C; true when handled.
    bool handleKeyEquivalent(const QKeyEvent& event);
    bool isKeyEquivalent(const QKeyEvent& event) const;
    void paste();
};

// One VM's serial console window.
class ConsoleWindowController : public QMainWindow {
    Q_OBJECT
public:
    ConsoleWindowController(std::shared_ptr<qm::VMItem> item, std::function<void(const qm::VMProblem&)> present,
        qm::Preferences& preferences = qm::Preferences::standard(), QWidget* parent = nullptr);
    ~ConsoleWindowController() override;

    static constexpr int contentWidth = 760;
    static constexpr int contentHeight = 480;
    static constexpr int autoScrollSlack = 24;

    ConsoleTextView* textView() const { return m_text; }
    QWidget* overlay() const { return m_overlay; }
    const std::shared_ptr<qm::VMItem>& item() const { return m_item; }

    void apply(const qm::ConsoleBuffer::Edit& edit);
    void showFind();
    void clearLog();
    void saveLog();
    // Writes the text as UTF-8, whole or not at all; the problem is shown on failure.
    void writeLog(const QString& path, const std::u16string& text);

    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildToolbar();
    void handBack();
    void applyLook();
    void refreshOverlay();
    void findNext(bool backwards);

    std::shared_ptr<qm::VMItem> m_item;
    std::shared_ptr<qm::ConsoleLog> m_log;
    std::function<void(const qm::VMProblem&)> m_present;
    qm::Preferences& m_preferences;
    ConsoleTextView* m_text = nullptr;
    QWidget* m_overlay = nullptr;
    QWidget* m_findBar = nullptr;
    QLineEdit* m_findField = nullptr;
    std::vector<qm::Subscription> m_observations;
    bool m_placed = false;
    bool m_handedBack = false;
    bool m_applyingLook = false;
    std::vector<QAction*> m_toolbarActions;
};

// The console windows, one per VM. Main thread only.
class ConsoleWindowManager {
public:
    static ConsoleWindowManager& shared();
    void show(const std::shared_ptr<qm::VMItem>& item);
    ConsoleWindowController* window(const qm::UUID& vm) const;

    // Where save failures are shown.
    std::function<void(const qm::VMProblem&, const qm::UUID&)> presentProblem;

private:
    std::map<qm::UUID, ConsoleWindowController*> m_controllers;
};

}
