#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/Rules/VMState.h"
#include "QuillmoorKit/VMWindow/CloseBookkeeping.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QToolButton;
class QAction;
class QMenu;

namespace qm {
struct Alert;
struct AlertResponse;
class PromptCloser;
struct KeyCombo;
class VMItem;
class VMProblem;
struct VMConfig;
}

namespace quillmoor {

class KeyboardCaptureController;
class RFBDisplayView;
class VMWindowContent;
class VMWindowDeviceItems;
class VMWindowHost;

// The window of one VM: its content, toolbar, title and the state subtitle, kept in step with the
// VM's runner.
class VMWindowController : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int subtitleIntervalMilliseconds = 30'000;
    static constexpr int hintMilliseconds = 3'000;

    VMWindowController(std::shared_ptr<qm::VMItem> item, VMWindowHost& host,
        qm::Preferences& preferences = qm::Preferences::standard(), QWidget* parent = nullptr);
    ~VMWindowController() override;

    // The content size a new window takes for the VM's display: fitted to `room`, never enlarged,
    // at least 640 by 400.
    static QSize initialContentSize(const std::optional<qm::VMConfig>& config, std::optional<QSize> room);

    const std::shared_ptr<qm::VMItem>& item() const { return m_item; }
    VMWindowContent* content() const { return m_content; }
    VMWindowDeviceItems* deviceItems() const { return m_deviceItems; }
    KeyboardCaptureController* keyboardCapture() const { return m_capture; }
    RFBDisplayView* guestView() const { return m_guestView; }
    bool keyboardCaptured() const { return m_keyboardCaptured; }
    QString subtitle() const;
    const std::optional<QString>& hint() const { return m_hint; }

    void present();
    // Where the window's frame is kept: "window." and its object name.
    std::string frameKey() const;
    void refreshWindow();
    void showHint(const QString& text);
    void clearHint();

    void playPause();
    void shutDown();
    void restart();
    void suspend();
    void forceStop();
    void takeSnapshot();

    // The VM runs and its keys can reach it, through the engine or typed into the display.
    bool canSendKeys() const;
    void sendCombo(const qm::KeyCombo& combo);
    // Types the combinations into the display, stroke by stroke.
    void typeCombos(std::vector<qm::KeyCombo> combos);

    // Closing while the VM runs: whether the window may close now. May ask, suspend or shut down
    // first and close later.
    bool shouldClose();
    void suspendAndClose();
    void shutDownAndClose();
    const qm::CloseBookkeeping& closeBookkeeping() const { return m_closing; }

    // Run once when the window closes.
    std::function<void()> onClose;
    // With `force`, the window closes without asking.
    bool forceClose = false;

protected:
    void closeEvent(QCloseEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void buildToolbar();
    void fillSendKeysMenu(QMenu* menu);
    void refreshToolbar();
    void tearDown();
    void askHowToClose();
    void askInstallerClose();
    void askToForceStopAndClose();
    // Closes without asking, after the current event.
    void closeLater();
    // Asks a question how to close the window, which closes unanswered when the VM stops.
    void askToClose(const qm::Alert& alert, std::function<void(qm::AlertResponse)> completion);

    std::shared_ptr<qm::VMItem> m_item;
    VMWindowHost& m_host;
    qm::Preferences& m_preferences;
    VMWindowContent* m_content = nullptr;
    KeyboardCaptureController* m_capture = nullptr;
    QPointer<RFBDisplayView> m_guestView;
    bool m_keyboardCaptured = false;
    std::optional<QString> m_hint;
    qm::Subscription m_observation;
    QTimer m_subtitleTimer;
    QTimer m_hintTimer;
    QLabel* m_subtitle = nullptr;
    QAction* m_playPause = nullptr;
    QToolButton* m_shutDown = nullptr;
    QAction* m_restart = nullptr;
    QAction* m_suspend = nullptr;
    QAction* m_forceStop = nullptr;
    QAction* m_snapshot = nullptr;
    QToolButton* m_sendKeys = nullptr;
    VMWindowDeviceItems* m_deviceItems = nullptr;
    bool m_tornDown = false;
    qm::CloseBookkeeping m_closing;
    qm::VMState m_lastRefreshedState = qm::VMState::stopped;
    bool m_closingNow = false;
    // The open question how to close the running VM's window; it goes when the VM stops.
    std::shared_ptr<qm::PromptCloser> m_closePrompt;
};

}
