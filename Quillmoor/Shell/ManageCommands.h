#pragma once

#include "QuillmoorKit/Shell/ManageMenu.h"

#include <QObject>
#include <functional>
#include <map>
#include <memory>

class QAction;
class QMenu;

namespace qm {
class AppModel;
class DisposableRuns;
}

namespace quillmoor {

// The management items of the Machine menu: run without saving changes, snapshot, clone, the
// template toggle, export and move, for the VM `item` gives when the menu is drawn and again
// when an item is chosen. The shelf's context menu reaches the same operations through
// `ManageMenu::perform`.
class ManageCommands : public QObject {
public:
    using ItemSource = std::function<std::shared_ptr<qm::VMItem>()>;
    using RunsSource = std::function<std::shared_ptr<qm::DisposableRuns>()>;

    // `runs` defaults to the application's registry of runs without saving changes.
    ManageCommands(QMenu* menu, qm::AppModel& model, ItemSource item, bool inMenuBar, RunsSource runs = {});

    void refresh();
    QAction* action(qm::ManageMenu::Command command) const;

private:
    void choose(qm::ManageMenu::Command command);

    qm::AppModel& m_model;
    ItemSource m_item;
    RunsSource m_runs;
    bool m_inMenuBar;
    std::map<qm::ManageMenu::Command, QAction*> m_actions;
};

}
