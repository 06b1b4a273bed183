#pragma once

#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/Shell/MachineMenu.h"

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;

namespace qm {
class AppModel;
struct KeyCombo;
}

namespace quillmoor {

class ManageCommands;

// What the Machine menu hands to other screens; an entry whose hook is unset stays disabled.
struct MachineMenuHooks {
    using ItemHook = std::function<void(const std::shared_ptr<qm::VMItem>&)>;
    ItemHook showSettings;
    ItemHook showConsole;
    ItemHook quickLook;
    ItemHook rename;
    ItemHook requestDelete;
    // Whether the library window is in front and offers its rename and preview actions.
    std::function<bool()> hasShelfActions;
    // Send Keys: whether a combination can reach the VM now, sending one, and the custom keys' editor.
    std::function<bool(const std::shared_ptr<qm::VMItem>&)> canSendKeys;
    std::function<void(const std::shared_ptr<qm::VMItem>&, const qm::KeyCombo&)> sendCombo;
    ItemHook editCustomKeys;
};

// Keeps the Machine menu's titles and enabled states current for the focused VM: on every change
// of the model, the VM, the focus and the text being edited, so a shortcut never acts on a stale
// state, and again when an entry is chosen.
class MachineMenuController : public QObject {
public:
    MachineMenuController(QMenu* menu, qm::AppModel& model, MachineMenuHooks hooks);
    ~MachineMenuController() override;
    void refresh();
    QAction* action(qm::MachineMenu::Command command) const;
    // The management items between the run actions and "Open Window".
    ManageCommands* manageCommands() const { return m_manage; }

    static QMenu* addTo(QMenuBar* bar, qm::AppModel& model, MachineMenuHooks hooks);

private:
    std::vector<qm::MachineMenu::Entry> currentEntries() const;
    void choose(qm::MachineMenu::Command command);
    void scheduleRefresh();
    bool hookIsSet(qm::MachineMenu::Command command) const;
    void fillSendKeys(QMenu* menu);

    QMenu* m_menu;
    qm::AppModel& m_model;
    MachineMenuHooks m_hooks;
    std::map<qm::MachineMenu::Command, QAction*> m_actions;
    qm::Subscription m_modelChanges;
    std::vector<qm::Subscription> m_itemChanges;
    bool m_refreshQueued = false;
    ManageCommands* m_manage = nullptr;
};

}
