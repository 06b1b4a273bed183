#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/Runtime/LibraryModel.h"
#include "QuillmoorKit/Runtime/VMActivity.h"
#include "QuillmoorKit/Shell/QuitStopRules.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qm {

// What quitting does while operations or VMs still run. Operations first (a copy, an export, an
// import, a move): it asks whether to wait for them or cancel them, and waits until they have
// ended. Then the VMs: it asks whether to suspend them or shut them down, stops them all at once,
// offers Force Stop for those that didn't stop, and then answers the quit that waits, once the
// failures shown meanwhile are answered. Each question closes when what it names has ended, and the
// quit goes on as asked. One question is open at a time. Main queue only.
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
        // Where the session's end keeps the operations it cut short, for the next launch to say.
        Preferences* preferences = nullptr;
    };

    explicit QuitFlow(Dependencies dependencies);
    // Its waits that are still under way end without touching it.
    ~QuitFlow();
    QuitFlow(const QuitFlow&) = delete;
    QuitFlow& operator=(const QuitFlow&) = delete;

    // The library's VMs, then the throw-away copies, that are neither stopped nor failed.
    static std::vector<std::shared_ptr<VMItem>> runningVMs(const LibraryModel& library);
    // An operation of the activity registry: a VM's (`vm`), or the library-wide import.
    struct Operation {
        std::optional<UUID> vm;
        QuitStopRules::BusyOperation described;
        // That operation's own: one begun later on the same VM is another.
        std::weak_ptr<CancelFlag> flag;
    };
    // The operations under way, but those of VMs that run: stopping those VMs is asked about.
    std::vector<Operation> runningOperations() const;
    // The runner has a driver and may save the VM's state now.
    static bool isSuspendable(const VMItem& item);

    // Asks when operations or VMs run. On `later` the waits and stops run and `reply` is called once
    // with whether to quit. Asked again while that quit waits, it offers to quit now (`now`, and
    // `reply` is never called) or not at all (`cancel`); `later` when the question closed as what
    // it named ended or the quit moved on. Asked while a question of its own is open, it asks
    // nothing more (`later`): that one stands.
    Decision shouldTerminate(std::function<void(bool)> reply);
    // Why a VM that is at rest can't start now: the quit has asked about the running VMs and
    // stops them, or the session ends. A VM begun then would be in none of its answers.
    std::optional<VMProblem> launchProblem(const VMItem& item) const;
    // The quit it let go on was held after all (a window kept its changes) and the application
    // stays: what the VMs it asked to stop ended with is for their windows to say, not the next
    // launch.
    void stays();
    // The quit that waits holds for the answer to a failure shown meanwhile, for tests.
    bool waitsForAnswers() const { return m_waitsForAnswers; }
    // What the last sessions' ends cut short (the operations they gave up, the VMs they stopped
    // that ended with an error instead), each notice with the entries it says. Kept until the
    // person has read it (`forgetNotice`): one a quit closes unread is said at the next launch.
    struct Notice {
        VMProblem problem { "", "" };
        std::vector<Json> entries;
    };
    static std::vector<Notice> givenUpNotices(const Preferences& preferences);
    static void forgetNotice(Preferences& preferences, const Notice& notice);

    // The session is ending: cancels the operations that can be, asks every running VM to shut
    // down without asking anyone, force-stops those still running after
    // `QuitStopRules::sessionEndLimit`, logs each operation still under way then, and calls `done`
    // once. The application really goes: what the VMs asked by it, or by the quit it ends, ended
    // with is kept for the next launch.
    void endSession(std::function<void()> done);
    const Task<>& ending() const { return m_ending; }

    // The waits and stops of the quit of `generation`: each ends without replying once a second
    // quit or the session's end has given that quit up. Each of these tasks is handed `alive`, the
    // flow's life, as it may begin or go on after the flow has gone, and then touches nothing of it.
    Task<> stopRunningVMs(std::shared_ptr<bool> alive, std::vector<std::shared_ptr<VMItem>> vms, bool suspend,
        std::function<void(bool)> reply, uint64_t generation);
    Task<> stopRunningVM(std::shared_ptr<bool> alive, std::shared_ptr<VMItem> vm, bool suspend, uint64_t generation);
    // The stopping started by the last `later`, for tests.
    const Task<>& stopping() const { return m_stopping; }

    // Waits for the operations (canceled first when `cancelling`), asks again about any that began
    // meanwhile, then goes on as a quit with no operation does.
    Task<> quitAfterOperations(std::shared_ptr<bool> alive, std::vector<Operation> operations, bool cancelling,
        std::function<void(bool)> reply, uint64_t generation);

private:
    QuitStopRules::RunningVM describe(const VMItem& item) const;
    // Asks with a warning alert of `texts` (its last button cancels, `destructive` is marked so);
    // the title of the button chosen, none for another answer.
    // It closes as soon as `stillAsked` is false, answered then with `lapsedAs`.
    std::optional<std::string> ask(const QuitStopRules::Alert& texts, const std::string& destructive,
        std::function<bool()> stillAsked, const std::string& lapsedAs);
    Decision askToQuitNow();
    // The quit's next question takes the place of the one a second quit asked, which is closed;
    // false once the flow has gone or the quit of `generation` was given up meanwhile.
    Task<bool> takeTurn(std::shared_ptr<bool> alive, uint64_t generation);
    // Waits while a failure shown since the quit was asked is open; false when the quit was given
    // up meanwhile.
    Task<bool> answersSeen(std::shared_ptr<bool> alive, uint64_t generation);
    void answer(const std::function<void(bool)>& reply, bool quit);
    void keepGivenUp(const std::vector<Operation>& operations);
    // The VMs it asked to stop that ended with an error meanwhile, kept for the next launch.
    void keepStoppedWithError();
    void keep(const std::vector<Json>& entries);
    // None when the person doesn't quit after all, else whether to cancel the operations.
    std::optional<bool> askAboutOperations(const std::vector<Operation>& operations);
    // None when the person cancels, else whether to suspend the VMs.
    std::optional<bool> askAboutRunningVMs(const std::vector<std::shared_ptr<VMItem>>& running);
    bool stillRuns(const Operation& operation) const;
    void cancel(const std::vector<Operation>& operations, const char* why);
    // Both end early once `wanted` is false.
    static Task<> waitWhile(std::shared_ptr<VMItem> vm, std::function<bool(VMState)> condition,
        QuitStopRules::Seconds limit, std::function<bool()> wanted);
    static Task<bool> suspendBounded(std::shared_ptr<VMItem> vm, VMConfig config, std::function<bool()> wanted);
    static Task<> forceStop(std::shared_ptr<VMItem> vm);
    Task<> endSessionTask(std::shared_ptr<bool> alive, std::function<void()> done);

    Dependencies m_deps;
    // A quit waits for its reply; the generation counts the quits given up by a second one, whose
    // waits then end without replying.
    bool m_quitWaits = false;
    // What the last quit that waited answered.
    bool m_answered = false;
    uint64_t m_generation = 0;
    // From the question about the running VMs until the quit is answered or given up, and from the
    // session's end on.
    bool m_stopsVMs = false;
    uint64_t m_problemsBefore = 0;
    bool m_waitsForAnswers = false;
    // The question open now, and whether it is the one a second quit asked.
    std::shared_ptr<PromptCloser> m_asking;
    bool m_askingToQuitNow = false;
    Task<> m_stopping;
    Task<> m_ending;
    // The VMs the quit asked to stop, with the problem each had then.
    struct Asked {
        std::weak_ptr<VMItem> vm;
        std::optional<VMProblem> problem;
    };
    std::vector<Asked> m_asked;
    // Held by its tasks, which may outlive it (a VM's stop waits its own bound).
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}
