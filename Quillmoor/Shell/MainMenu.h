#pragma once

#include "QuillmoorKit/Shell/ManageMenu.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"

#include <QKeySequence>
#include <QObject>
#include <functional>

class QMenuBar;

namespace qm {
class Preferences;
}

namespace quillmoor {

// What the menu's commands call in the rest of the application.
struct MainMenuActions {
    std::function<void()> showSettings;
    std::function<void()> quit;
    std::function<void()> showTroubleshooting;
    std::function<void()> showProblemReport;
    // Window > VM Switcher, with the switcher's chord as its shortcut when a menu can show it.
    std::function<void()> showSwitcher;
    std::function<QKeySequence()> switcherShortcut;
    // Commands that belong to the model and other screens; each item stays disabled while unset.
    std::function<void()> newVM;
    std::function<void()> newRemoteMachine;
    std::function<void()> importVMs;
    std::function<void()> showAbout;
    // "Check for Updates…" after About, disabled while the updater can't start a check.
    std::function<void()> checkForUpdates;
    std::function<bool()> canCheckForUpdates;
    // Adds the Machine menu between View and Help.
    std::function<void(QMenuBar*)> addMachineMenu;
    // Edit > Find…: the library's search field.
    std::function<void()> find;
    // "Import Archive…" in File and "Welcome to Quillmoor" in Help.
    std::function<void()> importArchive;
    std::function<void()> showWelcome;
    // Screenshot and recording of the key window's VM: their entries are asked for each time the
    // File menu opens, and again when chosen. Disabled while unset.
    std::function<qm::ExtrasMenu::CaptureEntry()> screenshotEntry;
    std::function<qm::ExtrasMenu::CaptureEntry()> recordingEntry;
    std::function<void()> takeScreenshot;
    std::function<void()> toggleRecording;
    // Help > Keyboard Shortcuts.
    std::function<void()> showKeyboardShortcuts;
    // Window > Library: brings the library window back, opened again when it was closed.
    std::function<void()> showLibrary;
};

// The shelf layout that every window's View menu and the library window's switch share: a choice
// is stored under "library.layout" and shown by all of them at once.
class ShelfLayoutChoice : public QObject {
    Q_OBJECT
public:
    static ShelfLayoutChoice& shared();
    void choose(qm::Preferences& store, qm::ShelfLayout layout);

Q_SIGNALS:
    void chosen(qm::ShelfLayout layout);
};

// The main menu of the library window and of each VM and VM settings window. Commands that need the
// library model stay disabled until it is there. Its window commands (full screen, minimise, close,
// the list of open windows) act on the window that carries the bar.
void buildMainMenu(QMenuBar* bar, qm::Preferences& store, const MainMenuActions& actions);

}
