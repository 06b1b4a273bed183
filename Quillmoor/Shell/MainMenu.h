#pragma once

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
    // Commands that belong to the model and other screens; each item stays disabled while unset.
    std::function<void()> newVM;
    std::function<void()> newRemoteMachine;
    std::function<void()> importVMs;
    std::function<void()> showAbout;
    // Adds the Machine menu between View and Help.
    std::function<void(QMenuBar*)> addMachineMenu;
    // Edit > Find…: the library's search field.
    std::function<void()> find;
};

// The main menu of the library window. Commands that need the library model stay disabled until it
// is there; the layout choice is stored under "library.layout".
void buildMainMenu(QMenuBar* bar, qm::Preferences& store, const MainMenuActions& actions);

}
