#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/AppModel/AppServices.h"
#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/AppModel/VMWindowManager.h"
#include "QuillmoorKit/Bundles/BundleStaging.h"
#include "QuillmoorKit/Bundles/LibraryVolumeInfo.h"
#include "QuillmoorKit/Bundles/LibraryWatcher.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Downloads/InstallCoordinator.h"
#include "QuillmoorKit/Library/SnapshotResumePlan.h"
#include "QuillmoorKit/Rules/HostInfo.h"
#include "QuillmoorKit/Runtime/LibraryModel.h"
#include "QuillmoorKit/Runtime/VMActivity.h"
#include "QuillmoorKit/Runtime/VirtualMachineDriver.h"
#include "QuillmoorKit/Snapshots/VMSnapshot.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

namespace qm {

class SleepCoordinator;
class VMDeletion;
class RunFactsRecord;
struct ListedRecord;

class VMCreationError : public Error {
public:
    using Error::Error;
};

// A request to open the new-VM assistant. Each request has its own id, so each one notifies.
struct NewVMRequest {
    UUID id = UUID::random();
    std::optional<GuestOS> guest;
    bool quickLinux = false;
    bool operator==(const NewVMRequest&) const = default;
};

// The application's one model of the VM library, and the road every user-level operation on a VM
// takes. Lives on its main queue; decides there, and runs long file work on background pools
// inside main-queue tasks that callers don't await (the returned tasks are for tests and for
// callers that must follow up).
class AppModel : public LibraryModel, public std::enable_shared_from_this<AppModel> {
public:
    struct Dependencies {
        Prompter& prompter;
        VMWindowManager& windows;
        Preferences& preferences = Preferences::standard();
        MainQueue& queue = MainQueue::shared();
        VMActivity& activity = VMActivity::shared();
        // A new coordinator of the application's downloads when none is given.
        std::shared_ptr<InstallCoordinator> installs;
        // The engines' drivers when none is given.
        std::shared_ptr<VirtualMachineDriverFactory> driverFactory;
        std::optional<HostInfo> host;
        // Where long file work and size measurements run; the shared pools when none is given.
        Executor* userInitiated = nullptr;
        Executor* utility = nullptr;
        // Started once the first reload is done; none leaves host sleep unwatched.
        SleepCoordinator* sleepCoordinator = nullptr;
        // Watches the library folders for changes made elsewhere.
        bool watchFolders = true;
        // Where the packages listed are kept for the next launch (`ListedIdentities`), so that a
        // copy made while the application was closed isn't taken for the VM it was copied from;
        // none keeps nothing.
        std::optional<std::filesystem::path> listedIdentities = std::nullopt;
        // Where what runs told waits for the next launch while a package can't take it
        // (`RunFactsRecord`); none keeps it only in the items.
        std::optional<std::filesystem::path> runFacts = std::nullopt;
    };

    // Made and started: the first reload, the watcher, pending installs and the sleep
    // coordinator follow on the queue (`ready` ends when they are done).
    static std::shared_ptr<AppModel> make(Dependencies dependencies);
    ~AppModel() override;

    // The application's model, once it has made one.
    static const std::shared_ptr<AppModel>& shared();
    static void setShared(std::shared_ptr<AppModel> model);

    Task<> ready;
    AppServices services;
    // Identifiers whose current start was asked for in Recovery; the VM window's badge reads it.
    Observable<std::set<UUID>> recoveryBoots;
    // Set by the library window to bring itself up.
    std::function<void()> openLibraryWindow;

    // Observed state.
    const std::vector<std::shared_ptr<VMItem>>& itemList() const { return m_items; }
    const LibraryVolumeInfo& volume() const { return m_volume.get(); }
    const std::filesystem::path& libraryRoot() const { return m_libraryRoot.get(); }
    const std::optional<UUID>& selection() const { return m_selection.get(); }
    void setSelection(std::optional<UUID> id) { m_selection.set(std::move(id)); }
    const std::optional<NewVMRequest>& newVMRequest() const { return m_newVMRequest.get(); }
    void setNewVMRequest(std::optional<NewVMRequest> request) { m_newVMRequest.set(std::move(request)); }
    const std::optional<UUID>& keyWindowVM() const { return m_keyWindowVM.get(); }
    void setKeyWindowVM(std::optional<UUID> id) { m_keyWindowVM.set(std::move(id)); }
    const std::optional<UUID>& keySettingsVM() const { return m_keySettingsVM.get(); }
    void setKeySettingsVM(std::optional<UUID> id) { m_keySettingsVM.set(std::move(id)); }
    // Told after any observed value changed; the item list tells on every write.
    [[nodiscard]] Subscription observeModel(std::function<void()> changed);

    const HostInfo& host() const { return m_host; }
    const std::shared_ptr<InstallCoordinator>& installs() const { return m_installs; }
    const VMLibrary& library() const { return m_library; }
    const std::vector<std::filesystem::path>& watchedFolders() const { return m_watchedFolders; }
    Date lastReload() const { return m_lastReload; }
    const std::map<std::string, UUID>& damagedIDs() const { return m_damagedIDs; }
    Prompter& prompter() const { return m_prompter; }
    VMWindowManager& windows() const { return m_windows; }
    VMActivity& activity() const { return m_activity; }
    Preferences& preferences() const { return m_preferences; }
    MainQueue& queue() const { return m_queue; }
    // Model tasks still running (tests wait for none).
    // Watches being set up count too: the check of the bundles they add follows them.
    int runningTasks() const { return m_runningTasks + m_pendingWatches; }

    // LibraryModel
    std::vector<std::shared_ptr<VMItem>> items() const override { return m_items; }
    std::vector<std::shared_ptr<VMItem>> disposableItems() const override;
    bool isDisposable(const UUID& id) const override;
    // The throw-away copy of a VM that runs without saving changes now, if any.
    std::shared_ptr<VMItem> activeCopy(const VMItem& original) const;
    void perform(VMAction action, const std::shared_ptr<VMItem>& item) override;
    std::optional<VMProblem> checkSpaceToSuspend(const VMItem& item) const override;
    std::vector<VMItem::InstallPhase> installPhases() const override;
    [[nodiscard]] Subscription observe(std::function<void()> changed) override;

    using LibraryModel::itemWithID;
    std::shared_ptr<VMItem> itemWithID(const std::optional<UUID>& id) const;
    // The key VM window's item, else the key settings window's, else the selection's.
    std::shared_ptr<VMItem> focusedItem() const;
    // A library item with its runner's hooks pointing back here; the caller adds it to the list.
    std::shared_ptr<VMItem> makeItem(
        const UUID& id, const LibraryEntry& entry, const VMItem::DiskFacts* facts = nullptr);
    // Tells, on the VM's window, that its engine holds its guest for room on the host's disk, and
    // closes that once the guest goes on or its run ends: a runner's `onHeldForRoom`.
    std::function<void(const std::optional<VMProblem>&)> heldForRoomNotice(std::weak_ptr<VMItem> item);
    void resumePendingInstalls();
    void startAfterInstall(const UUID& id);
    // A start was asked for and its launch hasn't begun yet (an automatic snapshot first, the next
    // turn of the queue): the VM is starting, though its runner is still at rest.
    bool startIsPending(const UUID& id) const { return m_pendingStarts.contains(id); }
    // Why the VM's install failed (empty where it gave no reason), or none while it hasn't.
    std::optional<std::string> installFailure(const VMItem& item) const;
    // What a VM whose install failed offers in place of its snapshots and copies.
    static constexpr const char* failedInstallReason = "Available once Try Again installs it";
    // Gives up a VM's install after asking: its task, its state in the coordinator, the download
    // only it used, then the VM itself.
    void cancelInstall(const std::shared_ptr<VMItem>& item);

    // Renames a stopped VM: its configuration, and its folder when it lies in the library folder.
    // A VM that is running, paused or busy keeps its name; a failure is shown, never thrown.
    void rename(const std::shared_ptr<VMItem>& item, std::string_view newName);

    // Creating a VM (VMCreation.cpp): the configuration a new-VM draft describes (none writes
    // nothing), a fresh bundle for it, then the caller's preparation step, which may throw and
    // then takes the bundle with it; last the item, selected, with its install started.
    // A file that finds no room on the library's disk fails with VMCreationError naming the file,
    // its folder and the room it needs.
    using PreparationStep = std::function<void(const VMBundle& bundle, const VMConfig& config)>;
    std::shared_ptr<VMItem> createVM(const std::optional<VMConfig>& config, const PreparationStep& prepare = {});

    // Loading. A reload scans away from the main queue and applies the result on it; reloads
    // asked for while one runs are folded into one more.
    Task<> reloadLibrary();
    // What the watcher saw: only the bundles it names are read again, unless it can't say what
    // changed or what it names no longer matches the item list, when the whole library is.
    Task<> reloadLibrary(LibraryChanges changes);
    // Applies a scan to the item list (the main-queue half of a reload). With `reread`, the
    // packages the scan read anew, an item whose package it took unchanged from what it read
    // before is left as it is. With `listedWhenRead`, the items listed when the scan began, an item
    // made since (a new VM, an import) stays: the scan may have read the folder before its package
    // was there.
    void applyScan(const std::vector<LibraryEntry>& entries,
        const std::optional<std::set<std::string>>& reread = std::nullopt,
        const std::optional<std::unordered_set<UUID>>& listedWhenRead = std::nullopt);
    // How long one turn of the main queue may spend making the items of a reload before the
    // window gets its turn; tests shorten it.
    std::chrono::microseconds itemMakingTurn { 4000 };
    // A copy given an identity of its own, the VM that kept the one it had, and the copy's new name.
    struct GivenIdentity {
        std::string bundle;
        std::string originalName;
        std::string name;
        bool operator==(const GivenIdentity&) const = default;
    };
    // What giving repeated configuration identifiers new identities did.
    struct IdentityRepair {
        bool repeated = false;
        // The copies left as they were, by bundle path, with why: the next reload tries again.
        std::map<std::string, std::string> failures;
        std::vector<GivenIdentity> given;
        // Some copy was still being written, and was left as it was for now.
        bool unsettled = false;
    };
    // Gives repeated configuration identifiers new identities. `known` are the bundles already
    // listed, with the identity each was listed under; `protectedPaths` are left alone for now, as
    // is a copy in which anything changed within `settling` (one still being made: what is
    // written into it after its new identity would be the original's), unless the application
    // `placed` it whole. A copy given one is named after its folder (one placed keeps its name),
    // made unique among the other VMs' names, in the same write.
    static IdentityRepair repairDuplicateIDs(const std::vector<LibraryEntry>& entries, const KnownIdentities& known,
        const std::set<std::string>& protectedPaths, std::chrono::nanoseconds settling = {},
        const std::set<std::string>& placed = {});
    void libraryDidChange(const LibraryChanges& changes = LibraryChanges::all());
    void setLibraryRoot(const std::filesystem::path& folder);
    void updateWatchedFolders();
    // Says, once each, which copies couldn't be given an identity of their own.
    void tellIdentityFailures(const std::map<std::string, std::string>& failures);
    // Says which copies were given an identity of their own, but for those `placedCopy` names.
    void tellGivenIdentities(const std::vector<GivenIdentity>& given);
    // A package the application itself put beside the VM it was made from (an archive imported
    // beside its original): it is whole when it appears, and the identity of its own that the
    // library gives it is no news to the person.
    void placedCopy(const std::filesystem::path& bundle);
    // How long nothing in a copy made outside the application must have changed before it is
    // given an identity of its own; tests of copies that are whole when read shorten it.
    std::chrono::nanoseconds copySettling = std::chrono::seconds(3);
    void forgetItem(const std::shared_ptr<VMItem>& item, const std::filesystem::path& bundle);
    // The outside bundles still worth keeping: those that exist, and those on a volume that is
    // absent right now.
    static std::vector<std::filesystem::path> prunedExternalBundles(const std::vector<std::filesystem::path>& bundles);

    // Starting and running.
    std::optional<VMProblem> launchProblem(const VMItem& item) const;
    int activeMacVMCount(const std::optional<UUID>& excluded) const;
    std::optional<VMProblem> macRestartProblem(const VMItem& item) const;
    bool isStartingMacOS(const UUID& id) const;
    void start(const std::shared_ptr<VMItem>& item, bool recovery);
    // `snapshotProblem` is recorded on the runner once its start went through.
    // `deferredSnapshot` is the keep count of an automatic snapshot still to take.
    Task<> startTask(std::shared_ptr<VMItem> item, bool resume, VMConfig config, bool recovery,
        std::optional<VMProblem> snapshotProblem = std::nullopt,
        std::optional<int64_t> deferredSnapshot = std::nullopt);
    static VMProblem problemForError(std::exception_ptr error);
    Task<> runReportingProblems(std::shared_ptr<VMItem> item, Task<> operation);
    Task<> resumeTask(std::shared_ptr<VMItem> item);
    Task<> shutDownPausedTask(std::shared_ptr<VMItem> item, bool sayIfIgnored = true);
    Task<> forceStopTask(std::shared_ptr<VMItem> item);
    Task<> pauseTask(std::shared_ptr<VMItem> item);
    Task<> suspendTask(std::shared_ptr<VMItem> item, VMConfig config);
    void restart(const std::shared_ptr<VMItem>& item, const VMConfig& config);
    // The shut down a VM's window asks for as it closes: the window itself says when the guest
    // ignores it, so the model doesn't.
    void shutDownToClose(const std::shared_ptr<VMItem>& item);
    // The guest ignored a request: when a person asked for it here, they are told where they
    // asked (the VM's window, else an alert of its own), with Force Stop offered. The question is
    // about that run: it closes when the run ends, and its Force Stop never reaches a later one.
    void shutDownLapsed(const std::shared_ptr<VMItem>& item);
    // The VM's run ended, a throw-away copy's included: the requests asked of it are forgotten and
    // a question still open about one it ignored closes.
    void runEnded(const UUID& vm);
    // The last task `perform` or `start` scheduled, for tests.
    const Task<>& lastScheduled() const { return m_lastScheduled; }

    // Run-state fan-out and row actions.
    void announceRunState(const std::shared_ptr<VMItem>& item, bool active);
    std::optional<VMAction> primaryAction(const VMItem& item) const;
    void finishInstallerSession(const std::shared_ptr<VMItem>& item);
    // Why a suspend is refused during an installer session, or none.
    std::optional<std::string> installerSessionReason(const VMItem& item) const;

    // Saved state and Recovery.
    bool canStartInRecovery(const std::shared_ptr<VMItem>& item) const;
    void startInRecovery(const std::shared_ptr<VMItem>& item);
    bool confirmRecoveryStart(const VMItem& item);
    Alert discardSavedStateAlert(
        const VMItem& item, const std::optional<std::string>& lead, const std::string& buttonTitle) const;
    bool confirmDiscardSavedState(
        const VMItem& item, const std::optional<std::string>& lead, const std::optional<std::string>& detail);
    void discardSavedState(const std::shared_ptr<VMItem>& item);
    void askToDiscardSavedState(const std::shared_ptr<VMItem>& item);
    void discardSavedStateAndStart(const std::shared_ptr<VMItem>& item);
    // Free bytes for important use on the volume of a path; replaced in tests.
    std::function<std::optional<int64_t>(const std::filesystem::path&)> availableCapacity;
    // Whether a path's volume clones files; none when it can't be asked. Replaced in tests.
    std::function<std::optional<bool>(const std::filesystem::path&)> volumeSupportsCloning;

    // Snapshots.
    std::optional<std::string> snapshotUnavailableReason(const VMItem& item) const;
    void takeSnapshot(const std::shared_ptr<VMItem>& item, const std::string& name);
    Task<std::optional<VMProblem>> resumeAfterSnapshot(
        std::shared_ptr<VMItem> item, SnapshotResumePlan mode, VMConfig config);
    Task<> waitForSnapshotPrunes(UUID id);
    std::optional<std::string> restoreUnavailableReason(const VMItem& item) const;
    void restoreSnapshot(const VMSnapshot& snapshot, const std::shared_ptr<VMItem>& item);
    void deleteSnapshot(const VMSnapshot& snapshot, const std::shared_ptr<VMItem>& item, std::optional<int64_t> bytes);
    void newVMFromSnapshot(const VMSnapshot& snapshot, const std::shared_ptr<VMItem>& item);
    std::optional<int64_t> automaticSnapshotKeep(const VMItem& item) const;
    // Returns the problem of a failed snapshot, for the start to record once its runner began.
    std::optional<VMProblem> automaticSnapshotBeforeStart(const std::shared_ptr<VMItem>& item);
    // The same for a start that found a prune of the VM still running: taken off the main queue
    // once the prunes are done, so that no prune deletes snapshots while it is taken.
    Task<std::optional<VMProblem>> deferredAutomaticSnapshot(std::shared_ptr<VMItem> item, int64_t keep);
    static const VMProblem& automaticSnapshotProblem();
    void scheduleSnapshotPrune(const std::shared_ptr<VMItem>& item, int64_t keep);
    const std::map<UUID, Task<>>& snapshotPrunes() const { return m_snapshotPrunes; }
    // Wraps every snapshot store call that runs in the background, so tests can watch them.
    std::function<void(const char* operation, bool begins)> storeCallObserver;

    // Confirmations shared by the operations.
    void presentErrorAlert(const std::string& title, std::exception_ptr error, const VMItem* item);
    // `copyBytes`: what the operation copies, as its own store measures it.
    bool confirmFullCopyClone(const std::string& verbPhrase, int64_t copyBytes);
    std::optional<bool> confirmRestoreSnapshot(const VMSnapshot& snapshot, const VMItem& item);
    bool confirmDeleteSnapshot(const VMSnapshot& snapshot, std::optional<int64_t> bytes);

    // The launch sweep of staging folders: once per process, only while `holdsInstanceLock`.
    void sweepStaging(int attempt);
    // The process start; replaced in tests.
    std::function<std::optional<Date>()> processStartDate = [] { return BundleStaging::processStartDate(); };
    // Whether this process is the user's one instance (the application sets it from its lock).
    bool holdsInstanceLock = false;
    bool sweepStarted() const { return m_sweepStarted; }

    // Where long work and measurements run.
    Executor& userInitiated() const { return *m_userInitiated; }
    Executor& utility() const { return *m_utility; }
    // Starts a model task on the main queue and keeps count of it. The task keeps the model
    // alive until it ends.
    Task<> spawn(Task<> task);
    // At the end of the application, before the main queue goes: stops watching the folders and
    // cancels the running tasks, which end at their next cancellable wait.
    void stopTasks();

    // The clock of stamps and snapshot dates; tests move it.
    std::function<Date()> now = [] { return std::chrono::system_clock::now(); };

    // Deleting VMs and the Trash ledger.
    VMDeletion& deletion() const { return *m_deletion; }

private:
    explicit AppModel(Dependencies dependencies);
    Task<> initialise();
    static Task<> tracked(std::shared_ptr<AppModel> self, Task<> task);
    // What one reload reads: everything, or some bundles, those `changed` whatever their stamps,
    // those to `check` only where their stamps moved.
    struct ReloadScope {
        bool everything = false;
        std::set<std::filesystem::path> changed, check;
        void merge(const ReloadScope& other);
    };
    Task<> reload(ReloadScope scope);
    Task<> reloadOnce(ReloadScope scope);
    Task<> reloadAfter(Task<> previous);
    Task<> reloadEverything();
    // Gives false, having changed nothing, where the bundles' reading calls for a full reload.
    Task<bool> reloadBundles(ReloadScope scope);
    // The watcher's answer to `updateWatchedFolders`, with the bundles watched anew.
    void watchedFoldersSet(
        uint64_t generation, const std::vector<std::filesystem::path>& unwatched, ReloadScope newlyWatched);
    // What a reload prepared for `applyScan` away from its one step: the disk facts of packages
    // read anew and the items made ahead for packages new to the list, each by entry.
    struct PreparedItems {
        std::vector<std::optional<VMItem::DiskFacts>> facts;
        std::vector<std::shared_ptr<VMItem>> made;
        // The packages that give up the identity they share: the one that keeps it is listed
        // under it, whichever comes first.
        std::unordered_set<std::string> yielding;
    };
    // An item saved or moved by this app since `readBegan` (VMItem::ownChangeClock when the scan
    // began) keeps what it has, and is read again after.
    void applyScan(const std::vector<LibraryEntry>& entries, const std::optional<std::set<std::string>>& reread,
        const std::optional<std::unordered_set<UUID>>& listedWhenRead, const PreparedItems* prepared,
        uint64_t readBegan);
    // Reads again, after what runs now, the packages of items changed since a scan began reading.
    void rereadChangedMeanwhile(const std::vector<std::shared_ptr<VMItem>>& items);
    Task<> makeItemsAhead(const std::vector<LibraryEntry>& entries, PreparedItems& prepared);
    void setItems(std::vector<std::shared_ptr<VMItem>> items);
    void changed()
    {
        if (m_changesHeld)
            m_changePending = true;
        else
            m_revision.set(m_revision.get() + 1);
    }
    // Observers hear of what changed meanwhile once, when the last hold ends.
    struct ChangeHold {
        explicit ChangeHold(AppModel& model)
            : model(model)
        {
            ++model.m_changesHeld;
        }
        ~ChangeHold()
        {
            if (--model.m_changesHeld == 0 && std::exchange(model.m_changePending, false))
                model.changed();
        }
        AppModel& model;
    };
    void measure(const std::shared_ptr<VMItem>& item);
    // In a main-queue turn of its own: a library's worth of them in a reload's step held it past
    // a frame.
    void measure(std::vector<std::shared_ptr<VMItem>> items);
    void markStartingMacOS(const UUID& id, int change);
    void requestShutDown(const std::shared_ptr<VMItem>& item, bool sayIfIgnored);
    // Remembers the runner's latest request as one a person made, to be told of if it lapses.
    void noteAskedRequest(const VMItem& item);
    Task<> launch(std::shared_ptr<VMItem> item, VMConfig config, bool recovery);
    Task<> recoveryCheck(std::weak_ptr<VMItem> item);
    Task<> takeSnapshotTask(
        std::shared_ptr<VMItem> item, SnapshotResumePlan mode, std::string name, VMBundle bundle, VMConfig config);
    Task<> restoreTask(std::shared_ptr<VMItem> item, VMSnapshot snapshot, VMBundle bundle, bool keepCurrent);
    Task<> deleteSnapshotTask(std::shared_ptr<VMItem> item, VMSnapshot snapshot, VMBundle bundle);
    Task<> newVMFromSnapshotTask(std::shared_ptr<VMItem> item, VMSnapshot snapshot, VMLibrary library, VMBundle bundle,
        std::string name, std::filesystem::path destination);
    Task<> pruneTask(Task<> earlier, VMBundle bundle, int64_t keep);
    Task<> pruneFollowUp(UUID id, Task<> prune, std::weak_ptr<VMItem> item);
    Task<> sweepRetry(int attempt);
    Task<> reloadOnceSettled();
    Task<> sweepTask(std::vector<std::filesystem::path> folders, Date launch);
    template <typename F> auto storeCall(const char* operation, F work);

    Prompter& m_prompter;
    VMWindowManager& m_windows;
    Preferences& m_preferences;
    MainQueue& m_queue;
    VMActivity& m_activity;
    HostInfo m_host;
    std::shared_ptr<InstallCoordinator> m_installs;
    std::shared_ptr<VirtualMachineDriverFactory> m_driverFactory;
    Executor* m_userInitiated;
    Executor* m_utility;
    SleepCoordinator* m_sleepCoordinator;
    bool m_watchFolders;

    std::vector<std::shared_ptr<VMItem>> m_items;
    Observable<LibraryVolumeInfo> m_volume;
    Observable<std::filesystem::path> m_libraryRoot;
    Observable<std::optional<UUID>> m_selection;
    Observable<std::optional<NewVMRequest>> m_newVMRequest;
    Observable<std::optional<UUID>> m_keyWindowVM;
    Observable<std::optional<UUID>> m_keySettingsVM;
    Observable<uint64_t> m_revision { 0 };
    int m_changesHeld = 0;
    bool m_changePending = false;
    std::vector<Subscription> m_forwarding;

    VMLibrary m_library;
    // Used by one reload at a time, away from the main queue.
    std::shared_ptr<LibraryScanCache> m_scanCache = std::make_shared<LibraryScanCache>();
    std::unique_ptr<LibraryWatcher> m_watcher;
    std::vector<std::filesystem::path> m_watchedFolders;
    // The bundles last asked for, to tell an unchanged list cheaply, and the same as text, which
    // only the watcher's queue touches.
    std::optional<std::vector<VMBundle>> m_watchedBundles;
    std::shared_ptr<std::unordered_set<std::string>> m_watchedBundlePaths
        = std::make_shared<std::unordered_set<std::string>>();
    // Watch requests not answered yet, of the watcher of this generation.
    int m_pendingWatches = 0;
    uint64_t m_watcherGeneration = 0;
    // Items' bundles the watcher couldn't watch: every reload of some bundles checks them too.
    PathSet m_unwatchedBundles;
    Date m_lastReload {};
    std::map<std::string, UUID> m_damagedIDs;
    // Copies whose failed new identity was told, by bundle path: told once, tried on every reload.
    std::set<std::string> m_toldIdentityFailures;
    // The packages `placedCopy` names, each with how many full reloads had begun by then: one
    // begun later that finds it sharing no identity has done with it.
    std::map<std::string, uint64_t> m_placedCopies;
    uint64_t m_fullReloadsBegun = 0;
    // The record of the packages listed, kept for the next launch and for those a reload doesn't
    // find (another library's, one on a volume that is away); none keeps none.
    std::shared_ptr<ListedRecord> m_listedRecord;
    uint64_t m_listedGeneration = 0;
    std::shared_ptr<RunFactsRecord> m_runFactsRecord;
    // A reload is due once the copies still being written have settled.
    bool m_settlingReload = false;
    // How many scheduled starts of each macOS VM have not ended yet.
    std::map<UUID, int> m_startingMacOS;
    std::set<UUID> m_pendingStarts;
    std::map<UUID, Task<>> m_snapshotPrunes;
    // By VM, the number of the shut down or restart request a person made through the model.
    std::map<UUID, int64_t> m_askedRequests;
    // By VM, the open question about a request its guest ignored.
    std::map<UUID, std::shared_ptr<PromptCloser>> m_lapsePrompts;
    Task<> m_reload;
    bool m_reloadAgain = false;
    ReloadScope m_nextReload;
    Task<> m_lastScheduled;
    int m_runningTasks = 0;
    std::vector<Task<>> m_tasks;
    bool m_stopped = false;
    bool m_sweepStarted = false;
    std::unique_ptr<VMDeletion> m_deletion;
};

}
