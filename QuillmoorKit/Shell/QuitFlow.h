#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/Runtime/LibraryModel.h"
#include "QuillmoorKit/Runtime/VMActivity.h"
#include "QuillmoorKit/Shell/QuitStopRules.h"

#include <functional>
#include <memory>
#include <vector>

namespace qm {

// What quitting does while VMs still run: it asks whether to suspend them or shut them down,
// stops them all at once, offers Force Stop for those that didn't stop, and then answers the
// quit that waits. Main queue only.
class QuitFlow {
public:
    enum class Decision { now, cancel, later };
    struct Dependencies {
        LibraryModel& library;
        Prompter& prompter;
        VMActivity& activity = VMActivity::shared();
        MainQueue& queue = MainQueue::shared();
        // Takes a last picture of a VM's screen before it is suspended; nothing when unset.
        std::function<void(const std::shared_ptr<VMItem>&)> captureThumbnail;
    };

    explicit QuitFlow(Dependencies dependencies);

    // The library's VMs, then the throw-away copies, that are neither stopped nor failed.
    static std::vector<std::shared_ptr<VMItem>> runningVMs(const LibraryModel& library);
    // The runner has a driver and may save the VM's state now.
    static bool isSuspendable(const VMItem& item);

    // Asks when VMs run. On `later` the stops run and `reply` is called once with whether to quit.
    Decision shouldTerminate(std::function<void(bool)> reply);

    // The session is ending: asks every running VM to shut down without asking anyone, force-stops
    // those still running after `QuitStopRules::sessionEndLimit`, then calls `done` once.
    void endSession(std::function<void()> done);
    const Task<>& ending() const { return m_ending; }

    Task<> stopRunningVMs(std::vector<std::shared_ptr<VMItem>> vms, bool suspend, std::function<void(bool)> reply);
    Task<> stopRunningVM(std::shared_ptr<VMItem> vm, bool suspend);
    // The stopping started by the last `later`, for tests.
    const Task<>& stopping() const { return m_stopping; }

private:
    QuitStopRules::RunningVM describe(const VMItem& item) const;
    Task<> waitWhile(std::shared_ptr<VMItem> vm, std::function<bool(VMState)> condition, QuitStopRules::Seconds limit);
    Task<bool> suspendBounded(std::shared_ptr<VMItem> vm, VMConfig config);
    static Task<> forceStop(std::shared_ptr<VMItem> vm);
    Task<> endSessionTask(std::function<void()> done);

    Dependencies m_deps;
    Task<> m_stopping;
    Task<> m_ending;
};

}
