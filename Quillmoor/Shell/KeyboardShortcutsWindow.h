#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

namespace qm {
class Preferences;
}

namespace quillmoor {

class SettingsPage;

// Every shortcut of the application in its groups, the ones that still work while a VM has the
// keyboard first. Made once and kept: closing only hides it.
class KeyboardShortcutsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize contentSize { 420, 600 };
    // Where its frame is kept between runs.
    static constexpr const char* frameKey = "window.QuillmoorKeyboardShortcuts";

    explicit KeyboardShortcutsWindow(qm::Preferences& store, QWidget* parent = nullptr);

    // Brings the window forward (the dock icon first), making it on the first call.
    static void showWindow(qm::Preferences& store, const std::function<void()>& showDockIcon);
    // The window `showWindow` made, if any.
    static KeyboardShortcutsWindow* existing();

    // Reads the release chord and the switcher's chord again; rebuilds when either changed.
    void refresh();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void rebuild();

    qm::Preferences& m_store;
    SettingsPage* m_page = nullptr;
    // What the page shows now: the stored release chord and switcher text.
    std::string m_shown;
    QTimer m_watch;
    bool m_placed = false;
};

}
