#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/Date.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/SharedVMConfig.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Library/RestartRequest.h"
#include "QuillmoorKit/Rules/ShutDownRequest.h"
#include "QuillmoorKit/Rules/VMControlRules.h"
#include "QuillmoorKit/Rules/VMErrorExplainer.h"
#include "QuillmoorKit/Rules/VMProblem.h"
#include "QuillmoorKit/Rules/VMState.h"
#include "QuillmoorKit/Runtime/VirtualMachineDriver.h"

#include <functional>
#include <memory>
#include <optional>

namespace qm {

// The run ended because the machine reported an error and nothing more.
class VMRunnerFailure : public Error {
public:
    enum class Kind { machineError };
    VMRunnerFailure()
        : Error("The virtual machine stopped because of an internal error.")
    {
    }
    Kind kind() const { return Kind::machineError; }
    bool operator==(const VMRunnerFailure&) const { return true; }
};

// The state machine that runs one VM through the driver of its current run. Lives on the main
// queue; asynchronous operations complete there with no error, a VMControlError refusal, or the
// VMProblem the runner has already stored in `problem`.
class VMRunner : public std::enable_shared_from_this<VMRunner> {
public:
    using Completion = std::function<void(std::exception_ptr)>;
    using ConfigProvider = std::function<VMConfig()>;
    struct RestartPayload {
        VMBundle bundle;
        ConfigProvider provider;
    };
    // An error's domain, code and text, as the explainer wants them.
    struct ErrorFacts {
        std::string domain;
        int64_t code = 0;
        std::string description;
    };
    static ErrorFacts describe(std::exception_ptr error);
    static std::string_view contextName(VMErrorExplainer::Context context);

    // Without a factory, EngineDriverFactory.
    static std::shared_ptr<VMRunner> make(
        std::shared_ptr<VirtualMachineDriverFactory> factory = nullptr, MainQueue& queue = MainQueue::shared());

    // Observed fields. `observe` is told after any of them really changed.
    VMState state() const { return m_state; }
    const std::optional<Date>& startedAt() const { return m_startedAt; }
    const std::optional<VMProblem>& problem() const { return m_problem; }
    void setProblem(std::optional<VMProblem> problem);
    bool isShuttingDown() const { return m_isShuttingDown; }
    int64_t droppedShutDownCount() const { return m_droppedShutDownCount; }
    const std::shared_ptr<VirtualMachine>& displayMachine() const { return m_displayMachine; }
    const std::shared_ptr<QEMUSession>& engineSession() const { return m_engineSession; }
    [[nodiscard]] Subscription observe(std::function<void()> changed);

    const std::shared_ptr<VirtualMachineDriver>& driver() const { return m_driver; }
    const SharedVMConfig& runningConfig() const { return m_runningConfig; }
    const ShutDownRequest& shutDownRequest() const { return m_shutDownRequest; }
    bool hasPendingRestart() const { return m_restartRequest.isPending(); }
    // Counts the runs begun, a restart's included: names the current run, or the last one.
    uint64_t runNumber() const { return m_runNumber; }
    // While the run's end is told (onActivityChange): whether its guest powered itself off, as
    // asked or on its own, rather than being stopped from here or failing.
    bool isEndingByItsGuest() const { return m_endingByItsGuest; }

    // Hooks; unset ones are skipped.
    std::function<void()> onGuestStopped;
    std::function<void(bool)> onActivityChange;
    std::function<bool()> gracefulShutdown;
    std::function<void(const VMProblem&)> onShutDownFailed;
    // The engine holds the guest paused on a full host disk (the problem says which), and lets it
    // go on once there is room (none then, or when the run ends first).
    std::function<void(const std::optional<VMProblem>&)> onHeldForRoom;
    // The guest let a shut down or restart request lapse; `hasPendingRestart` tells which it was.
    std::function<void()> onShutDownLapsed;
    std::function<std::optional<VMProblem>()> restartBlocked;
    std::function<void(const VMProblem&)> onRestartFailed;
    std::function<std::optional<std::string>()> installerSessionReason;
    std::function<std::optional<std::string>()> discInMachine;
    // A start that succeeded, with the settings its run has: the name its guest's host keys are
    // kept under (given to a disk that hasn't booted its seed), and when it last ran as the caller
    // set it. Not called for a run that ended while it was starting.
    std::function<void(const VMConfig&)> onLaunched;
    // The guest of the run numbered `run` opened the signal port `port` of its machine.
    std::function<void(uint64_t run, const std::string& port)> onGuestSignal;

    // The clock of requests, records and start times; tests move it with the main queue's.
    std::function<Date()> now = [] { return std::chrono::system_clock::now(); };
    // The host's feature level recorded with a saved state.
    int64_t hostMajorVersion;

    void start(const VMBundle& bundle, const VMConfig& config, VMStartOptions options, bool resumeAfterRestore,
        Completion completion);
    void pause(Completion completion);
    void resume(Completion completion);
    void suspend(const VMBundle& bundle, const VMConfig& config, Completion completion);
    // Throws VMControlError when not allowed. The request lapses after `lapseAfter` seconds, the
    // request's default when none, unless the guest has stopped by then.
    void shutDown(std::optional<double> lapseAfter = std::nullopt);
    void forceStop(Completion completion);
    // Throws VMControlError when not allowed.
    void restart(const VMBundle& bundle, ConfigProvider provider);
    // A restart under way becomes a shut down: its request stays, and the guest's stop ends the run.
    void dropPendingRestart();

    VMControlRules controlRules(bool busy) const;
    std::optional<std::string> suspendUnavailableReason() const;
    void reportProblem(const VMProblem& problem);

    // Seconds a shutdown request waits, and the grace for a stop error after an error report.
    static constexpr std::chrono::milliseconds stopErrorGrace { 500 };
    // How often a shut down or restart request the guest hasn't acted on presses its power button
    // again. Linux ignores a press while it shuts down already.
    static constexpr std::chrono::seconds askAgainInterval { 10 };

private:
    VMRunner(std::shared_ptr<VirtualMachineDriverFactory> factory, MainQueue& queue);
    template <typename T> void publish(T& field, T value);

    void ensureAllowed(VMAction action) const;
    // Answers the completion with the refusal when the action can't reach a driver now.
    bool admitDriverAction(VMAction action, const Completion& completion) const;
    void setState(VMState state);
    void attach(const std::shared_ptr<VirtualMachineDriver>& driver);
    void releaseDriver();
    void finishRun();
    void refreshDisplayHandles();
    void adoptDriverState(const std::shared_ptr<VirtualMachineDriver>& driver);
    std::exception_ptr recordFailure(
        std::exception_ptr error, VMErrorExplainer::Context context, std::optional<GuestOS> guest);
    void startFailed(const std::shared_ptr<VirtualMachineDriver>& driver, std::exception_ptr error,
        VMErrorExplainer::Context context, const VMConfig& runConfig, Completion completion);
    void sendShutDownRequest(std::optional<double> lapseAfter = std::nullopt);
    // While the request waits, asks the guest again: one still starting when first asked ignores a
    // press of its power button.
    void askAgainLater(int64_t generation);
    void clearShutDownRequest();
    void dropShutDownRequest(bool keepRestart);
    void driverReported(VMState reported);
    void driverHeldForRoom(const std::optional<std::filesystem::path>& folder);
    void awaitStopError(const std::shared_ptr<VirtualMachineDriver>& driver);
    void runEnded(const VMStopReason& reason);
    void performRestart(RestartPayload payload);

    MainQueue& m_queue;
    std::shared_ptr<VirtualMachineDriverFactory> m_factory;
    VMState m_state = VMState::stopped;
    std::optional<Date> m_startedAt;
    std::optional<VMProblem> m_problem;
    bool m_isShuttingDown = false;
    ShutDownRequest m_shutDownRequest;
    int64_t m_droppedShutDownCount = 0;
    std::shared_ptr<VirtualMachineDriver> m_driver;
    SharedVMConfig m_runningConfig;
    RestartRequest<RestartPayload> m_restartRequest;
    bool m_hostStopping = false;
    uint64_t m_runNumber = 0;
    bool m_endingByItsGuest = false;
    bool m_heldForRoom = false;
    std::shared_ptr<VirtualMachine> m_displayMachine;
    std::shared_ptr<QEMUSession> m_engineSession;
    Observable<uint64_t> m_revision { 0 };
};

}
