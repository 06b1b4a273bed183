#pragma once

#include "Platform/Concurrency/Observable.h"

#include <functional>
#include <memory>

class QMenu;

namespace qm {
class AppModel;
}

namespace quillmoor {

class AppDelegate;
class RemoteMachines;

// Puts the remote machines into the running application: their list over RemoteMachines.json,
// the library window's shelf and "New Remote Machine…", the launchers' alerts and the
// reachability checks. Undone when it goes.
class RemoteMachinesWiring {
public:
    RemoteMachinesWiring(AppDelegate& delegate, qm::AppModel& model, std::function<void()> showLibrary);
    ~RemoteMachinesWiring();
    RemoteMachinesWiring(const RemoteMachinesWiring&) = delete;
    RemoteMachinesWiring& operator=(const RemoteMachinesWiring&) = delete;

    // The status menu's section, after the VMs.
    void addStatusMenuItems(QMenu* menu);
    // The library window was shown: its visibility drives the periodic checks.
    void libraryWindowShown();

private:
    AppDelegate& m_delegate;
    qm::AppModel& m_model;
    std::function<void()> m_showLibrary;
    std::shared_ptr<RemoteMachines> m_machines;
    qm::Subscription m_changes;
};

}
