#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Quillmoor/Library/WatchInTurns.h"
#include "QuillmoorKit/Control/DockPresence.h"

#include <QObject>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qm {
class LibraryModel;
class Preferences;
class VMItem;
}

namespace quillmoor {

class StatusMenuController;

// What keeps working while no window is open: the status item, the launcher badge and the
// decision whether the application shows in the dock, all kept in step with the running VMs.
class BackgroundServices : public QObject {
public:
    struct Dependencies {
        qm::LibraryModel& library;
        qm::Preferences& preferences;
        StatusMenuController& status;
        // Rebuilds the switcher's list when its panel is visible; nothing when unset.
        std::function<void()> refreshSwitcher;
        // Shows the count on the launcher; none removes it. Sent over the session bus when unset.
        std::function<void(std::optional<int64_t>)> setBadge;
    };

    explicit BackgroundServices(Dependencies dependencies, QObject* parent = nullptr);
    ~BackgroundServices() override;

    // Once: the status item, the observation of the VMs (the throw-away runs too) and of the
    // windows, then a first count.
    void start();
    void refresh();
    void updateDockPolicy();
    void showDockIcon(bool activate);
    // Called as the application quits.
    void stop();

    int runningCount() const;
    qm::DockPresence::Policy policy() const { return m_policy; }
    int lastActiveCount() const { return m_lastActiveCount; }
    bool isStarted() const { return m_started; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void observe();
    void observeItems();
    void updateDockPolicy(int running);
    void scheduleRefresh();

    Dependencies m_deps;
    bool m_started = false;
    bool m_refreshQueued = false;
    // The throw-away runs when last looked at, and the subscriptions to each VM of the lists.
    struct ItemObservers {
        qm::Subscription changes, runner;
    };
    std::vector<std::weak_ptr<qm::VMItem>> m_observedDisposable;
    bool m_listsChanged = false;
    bool m_observePending = false;
    WatchedItems<ItemObservers> m_itemObservers;
    bool m_policyQueued = false;
    qm::DockPresence::Policy m_policy = qm::DockPresence::Policy::regular;
    int m_lastActiveCount = -1;
    qm::Subscription m_libraryChanges;
};

}
