#pragma once

#include "Platform/Concurrency/Task.h"
#include "Platform/Core/Error.h"
#include "Platform/Text/LocalizedSort.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Control/ControlRequest.h"
#include "QuillmoorKit/Control/ControlResponse.h"
#include "QuillmoorKit/Control/SnapshotSummary.h"
#include "QuillmoorKit/Control/VMSummary.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// A refusal of a control command; its text is the reply's error.
class ControlFailure : public Error {
public:
    using Error::Error;
    const std::string& message() const noexcept { return text(); }
};

// The snapshot commands' bodies, as the dispatcher calls them.
class SnapshotControlling {
public:
    virtual ~SnapshotControlling() = default;
    virtual std::vector<SnapshotSummary> listSnapshots(std::shared_ptr<VMItem> item) = 0;
    virtual Task<SnapshotSummary> createSnapshot(std::shared_ptr<VMItem> item, std::optional<std::string> name) = 0;
    virtual Task<> restoreSnapshot(std::shared_ptr<VMItem> item, std::string reference) = 0;
    virtual Task<> deleteSnapshot(std::shared_ptr<VMItem> item, std::string reference) = 0;
};

// Carries out control requests against the library model: for the command-line tool (through the
// control server), for links and for the desktop's automation actions. Everything runs on the
// model's main queue; `handle` always answers and never throws.
class ControlDispatcher {
public:
    using Clock = std::chrono::steady_clock;

    // What the dispatcher needs of the application around it; unset hooks do nothing.
    struct ApplicationHooks {
        // Shows the application as a regular one (not only in the tray); with `activate` it also
        // comes to the front.
        std::function<void(bool activate)> present;
        // Whether the application is the active one now.
        std::function<bool()> isActive;
    };

    // `model` gives the library model at the time of each request (none while the application has
    // none yet).
    explicit ControlDispatcher(std::function<std::shared_ptr<AppModel>()> model);

    // The process's one dispatcher, over `AppModel::shared()`.
    static ControlDispatcher& shared();

    ApplicationHooks application;

    // The handler slots, empty until `configure` fills them; a command whose slot is empty is refused.
    std::function<Task<>(std::shared_ptr<VMItem>, bool headless)> disposableStartHandler;
    std::function<Task<std::shared_ptr<VMItem>>(std::shared_ptr<VMItem>, std::optional<std::string>)> cloneHandler;
    std::shared_ptr<SnapshotControlling> snapshotHandler;
    std::function<Task<std::optional<std::string>>(std::shared_ptr<VMItem>)> ipAddressHandler;
    // What the guest integration knows of a VM's address (agent, address tables, guest helper).
    std::function<std::optional<std::string>(const VMItem&)> guestAddress;
    // The installed engine's folder, for growing an engine VM's disk; none when not installed.
    std::function<std::optional<std::filesystem::path>()> engineRoot;

    // The library model's entry points for runs without saving changes and removal, filled where the
    // model has them.
    std::function<Task<>(std::shared_ptr<VMItem>)> startThrowawayCopy;
    struct RemovalOutcome {
        // The one-sentence headline of what was removed and the space it frees.
        std::string headline;
        // Bytes of the downloaded installers the plan lists (kept or removed).
        int64_t installerBytes = 0;
        int64_t installerCount = 0;
    };
    std::function<Task<RemovalOutcome>(std::shared_ptr<VMItem>, VMRemovalMode, bool deleteInstallers)> removalHandler;

    // Fills the four handler slots with this system's handlers.
    void configure();

    // Every request ends in a response.
    Task<ControlResponse> handle(ControlRequest request);
    // The reply to `list` at once, as `handle` gives it once the library is in: nothing in it
    // waits, so the control server answers it without a task. Never throws.
    ControlResponse listReply() const;
    // Whether the library is still being read at start: until it is in, a `list` goes through
    // `handle`, which waits for it.
    bool libraryLoading() const;
    // What a `list` reply is made of, VM by VM. While it still describes the library, the reply is
    // the same, so it can be kept. Items are told apart by their owners, which the weak
    // references keep from being reused.
    struct ListShape {
        struct Entry {
            std::weak_ptr<VMItem> item;
            uint64_t revision = 0;
            VMState state = VMState::stopped;
            std::optional<double> installFraction;
            bool hasInstallPhase = false;
            bool installFailed = false;
            bool headless = false;
            // The throw-away copy whose run the entry shows, if any.
            std::weak_ptr<VMItem> copy;
        };
        std::weak_ptr<AppModel> model;
        std::vector<Entry> entries;
    };
    // Cheap enough for every request: a few reads per VM, nothing allocated.
    bool listShapeMatches(const ListShape& shape) const;
    ListShape listShape() const;
    // Tells `changed`, at once and on the main queue, of every change the current list could show:
    // the item list and install phases, each item and its run state, and windows opening and
    // closing.
    std::vector<Subscription> observeListChanges(const std::function<void()>& changed) const;

    // Throws ControlFailure.
    std::shared_ptr<VMItem> findVM(const std::string& text) const;
    // The run a command about a VM reaches: the VM's own, or while the VM is at rest, that of its
    // throw-away copy running without saving changes.
    std::shared_ptr<VMItem> runOf(const std::shared_ptr<VMItem>& item) const;
    static std::string errorMessage(std::exception_ptr error);
    std::optional<VMSummary> summary(const VMItem& item) const;
    std::vector<VMSummary> allSummaries() const;

    // Activation tracking, told by the application.
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    const std::optional<Clock::time_point>& activeSince() const { return m_activeSince; }
    // The clock of activation tracking; tests move it.
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };

    // Handles one "quillmoor" link: parse, find the VM, judge, ask where needed, then dispatch
    // without waiting. Problems and questions go through the model's prompter.
    void openLink(const std::string& url);
    // The last command a link dispatched, for tests.
    const Task<>& lastLinkTask() const { return m_lastLinkTask; }

    // The command handlers, each giving the whole success reply or throwing.
    Task<ControlResponse> start(std::shared_ptr<VMItem> item, bool headless, bool disposable);
    Task<ControlResponse> stop(std::shared_ptr<VMItem> item, bool force);
    Task<ControlResponse> suspend(std::shared_ptr<VMItem> item);
    Task<ControlResponse> pause(std::shared_ptr<VMItem> item);
    Task<ControlResponse> resume(std::shared_ptr<VMItem> item, bool headless);
    Task<ControlResponse> deleteVM(
        std::shared_ptr<VMItem> item, std::optional<VMRemovalMode> removal, bool keepInstaller);
    Task<ControlResponse> ipAddress(std::shared_ptr<VMItem> item);
    ControlResponse applySettings(const std::shared_ptr<VMItem>& item, const ControlRequest& request);
    Task<ControlResponse> exportVM(std::shared_ptr<VMItem> item, std::optional<std::string> path);
    Task<ControlResponse> importVM(std::optional<std::string> path);

    // How long a gentle stop waits at most. It ends sooner, with the request it waits on: the guest
    // stops, or the request lapses (after a minute); this is for a request that can't lapse, its VM
    // paused meanwhile. Well within the tool's own wait for the reply.
    std::chrono::milliseconds shutdownWait { 120'000 };

    // The library model of this request; throws ControlFailure when the application has none.
    std::shared_ptr<AppModel> model() const;

private:
    Task<ControlResponse> run(ControlRequest request);
    Task<> dispatchLink(ControlRequest request);
    Task<ControlResponse> snapshotCommand(std::shared_ptr<VMItem> item, ControlRequest request);
    void show(const std::shared_ptr<VMItem>& item, bool activate);

    std::function<std::shared_ptr<AppModel>()> m_model;
    std::optional<Clock::time_point> m_activeSince;
    Task<> m_lastLinkTask;
    // The names' collation keys, kept from one `list` to the next.
    mutable Text::LocalizedSortKeys m_sortKeys;
};

inline bool isAtRest(VMState state)
{
    return state == VMState::stopped || state == VMState::error;
}
// "“<name>” is busy. Try again in a moment."
std::string busyText(const std::string& name);
// The same naming what the VM is busy with, where an operation holds it ("is busy cloning").
std::string busyText(const VMActivity& activity, const UUID& vm, const std::string& name);
// The same naming the change of state under way ("is stopping").
std::string busyText(const std::string& name, VMState state);
// A reason the VM can't be worked on made to follow a colon (VMFormat::clause), "Busy" naming what
// it is busy with ("busy cloning"), else the change of its run `state` under way ("it's starting").
std::string reasonClause(
    const VMActivity& activity, const UUID& vm, std::string reason, std::optional<VMState> state = std::nullopt);

}
