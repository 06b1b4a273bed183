/*
 * Builds the application's model and connects it to the library, the install coordinator, the VM
 * runners and the prompts. make constructs the object, installs the callbacks that need a weak
 * pointer and spawns initialise, which loads the library before it starts watching folders and
 * resuming installs. makeItem wires each VM's runner back to the model. Callbacks given to runners
 * and the coordinator hold weak pointers and do nothing, or give an empty answer, once their
 * target is gone. Coroutines started through spawn are recorded so that stopTasks can cancel them.
 */
#include "QuillmoorKit/AppModel/AppModel.h"

#include "Platform/Concurrency/QueueRelay.h"
#include "Platform/Core/Logger.h"
#include "Platform/Virtualization/VirtualMachine.h"
#include "QuillmoorKit/AppModel/InstallerSessions.h"
#include "QuillmoorKit/AppModel/VMCopies.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Bundles/ListedIdentities.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Downloads/InstallPolicies.h"
#include "QuillmoorKit/Downloads/InstallerSession.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/LinuxCatalog.h"
#include "QuillmoorKit/Runtime/HostCapacity.h"
#include "QuillmoorKit/Runtime/LiveDiscs.h"
#include "QuillmoorKit/Runtime/RunFactsRecord.h"
#include "QuillmoorKit/Runtime/SleepCoordinator.h"

namespace qm {

namespace {
    // A function-local static is built on first use, so it doesn't depend on the order in which
    // globals are initialised.
    std::shared_ptr<AppModel>& sharedModel()
    {
        static std::shared_ptr<AppModel> model;
        return model;
    }
}

// The reference is to the slot itself, so a later setShared changes what it shows. Copy the
// pointer to keep a particular model alive.
const std::shared_ptr<AppModel>& AppModel::shared()
{
    return sharedModel();
}
void AppModel::setShared(std::shared_ptr<AppModel> model)
{
    sharedModel() = std::move(model);
}

// A null host, coordinator or thread pool is replaced by a default here. A null identity list or
// run-facts record stays null and turns that record keeping off, as makeItem does for run facts.
AppModel::AppModel(Dependencies dependencies)
    : m_prompter(dependencies.prompter)
    , m_windows(dependencies.windows)
    , m_preferences(dependencies.preferences)
    , m_queue(dependencies.queue)
    , m_activity(dependencies.activity)
    , m_host(dependencies.host ? *dependencies.host : HostCapacity::forVirtualization())
    , m_installs(dependencies.installs ? dependencies.installs : InstallCoordinator::make())
    , m_driverFactory(std::move(dependencies.driverFactory))
    , m_userInitiated(
          dependencies.userInitiated ? dependencies.userInitiated : &ThreadPool::shared(TaskPriority::userInitiated))
    , m_utility(dependencies.utility ? dependencies.utility : &ThreadPool::shared(TaskPriority::utility))
    , m_sleepCoordinator(dependencies.sleepCoordinator)
    , m_watchFolders(dependencies.watchFolders)
{
    if (dependencies.listedIdentities)
        m_listedRecord = std::make_shared<ListedRecord>(*dependencies.listedIdentities);
    if (dependencies.runFacts)
        m_runFactsRecord = std::make_shared<RunFactsRecord>(*dependencies.runFacts);
    // Both lambdas read the volume on each call, so the answers follow its current state.
    availableCapacity = [](const std::filesystem::path& path) { return LibraryVolumeInfo::read(path).availableBytes; };
    volumeSupportsCloning
        = [](const std::filesystem::path& path) { return LibraryVolumeInfo::read(path).supportsCloning; };
    // Must exist before requestDelete can be called, as the lambda below uses it through `this`.
    m_deletion = std::make_unique<VMDeletion>(*this);
    services.requestDelete
        = [this](const std::shared_ptr<VMItem>& item, VMRemovalMode mode) { m_deletion->requestDelete(item, mode); };
}

// The watcher is null if folders aren't watched, if loading hasn't got that far or if stopTasks
// has dropped it.
AppModel::~AppModel()
{
    if (m_watcher)
        m_watcher->stop();
}

// The wiring is done here and not in the constructor because weak_from_this and shared_from_this
// work only once a shared_ptr owns the object.
std::shared_ptr<AppModel> AppModel::make(Dependencies dependencies)
{
    auto model = std::shared_ptr<AppModel>(new AppModel(std::move(dependencies)));
    // The lambdas can use a raw pointer because the subscriptions are kept in the model's own
    // m_forwarding.
    for (auto* observable : { &model->m_selection, &model->m_keyWindowVM, &model->m_keySettingsVM })
        model->m_forwarding.push_back(observable->subscribe([raw = model.get()](auto&) { raw->changed(); }));
    model->m_forwarding.push_back(model->m_volume.subscribe([raw = model.get()](auto&) { raw->changed(); }));
    model->m_forwarding.push_back(model->m_libraryRoot.subscribe([raw = model.get()](auto&) { raw->changed(); }));
    model->m_forwarding.push_back(model->m_newVMRequest.subscribe([raw = model.get()](auto&) { raw->changed(); }));

    model->m_libraryRoot.set(AppPreferences::libraryPath(model->m_preferences));
    model->m_library.root = VMBundle::standardized(model->libraryRoot());
    try {
        QuillmoorPaths::createDirectory(model->m_library.root);
    } catch (const std::exception&) {
        // The reload then finds an empty library; outside bundles still show.
    }

    std::weak_ptr<AppModel> weak = model;
    model->m_installs->onReady = [weak](const UUID& id) {
        if (auto self = weak.lock())
            self->startAfterInstall(id);
    };
    // Reports zero slots in use once the model is gone.
    model->m_installs->macOSSlotsInUseElsewhere = [weak] {
        auto self = weak.lock();
        return self ? self->activeMacVMCount(std::nullopt) : 0;
    };
    // Items without a config are left out, so the list can be shorter than the library.
    model->m_installs->allConfigs = [weak] {
        std::vector<VMConfig> configs;
        if (auto self = weak.lock())
            for (auto& item : self->m_items)
                if (item->config())
                    configs.push_back(*item->config());
        return configs;
    };
    model->services.startTemplate = [weak](const std::shared_ptr<VMItem>& item, bool startNow, bool recovery) {
        if (auto self = weak.lock())
            VMCopies::startTemplate(*self, item, startNow, recovery);
    };
    // Started last, when the library root and the callbacks that loading and resumed installs rely
    // on are in place. `ready` completes when initialise has finished or failed.
    model->ready = model->spawn(model->initialise());
    return model;
}

Task<> AppModel::initialise()
{
    co_await reloadLibrary();
    // m_stopped is read after the reload because stopTasks may have run while it was suspended;
    // without the check a new watcher would be made during teardown.
    if (m_watchFolders && !m_stopped) {
        // Changes are relayed to m_queue with a weak pointer to the model, so libraryDidChange
        // isn't run on the watcher's own thread.
        m_watcher = std::make_unique<LibraryWatcher>(std::chrono::duration<double>(0.3),
            relayTo(m_queue, weak_from_this(),
                [](AppModel& self, const LibraryChanges& changes) { self.libraryDidChange(changes); }));
    }
    updateWatchedFolders();
    // Needs the items the reload has just listed.
    resumePendingInstalls();
    if (m_sleepCoordinator)
        m_sleepCoordinator->start();
}

Subscription AppModel::observeModel(std::function<void()> changed)
{
    return m_revision.subscribe([changed = std::move(changed)](const uint64_t&) { changed(); });
}

// Joins the model's revision and the install phases into one handle. The returned closure owns
// both subscriptions through the shared vector, and ending the handle clears them together.
Subscription AppModel::observe(std::function<void()> changed)
{
    std::vector<Subscription> subscriptions;
    subscriptions.push_back(observeModel(changed));
    subscriptions.push_back(m_installs->phases.subscribe([changed](auto&) { changed(); }));
    auto shared = std::make_shared<std::vector<Subscription>>(std::move(subscriptions));
    return Subscription([shared] { shared->clear(); });
}

void AppModel::setItems(std::vector<std::shared_ptr<VMItem>> items)
{
    m_items = std::move(items);
    changed();
}

// Until the hook is set there are no disposable items, and isDisposable is then false for every
// id.
std::vector<std::shared_ptr<VMItem>> AppModel::disposableItems() const
{
    return services.disposableItems ? services.disposableItems() : std::vector<std::shared_ptr<VMItem>> {};
}

std::shared_ptr<VMItem> AppModel::activeCopy(const VMItem& original) const
{
    return services.activeCopy ? services.activeCopy(original) : nullptr;
}

bool AppModel::isDisposable(const UUID& id) const
{
    for (auto& item : disposableItems())
        if (item->id() == id)
            return true;
    return false;
}

std::vector<VMItem::InstallPhase> AppModel::installPhases() const
{
    std::vector<VMItem::InstallPhase> phases;
    for (auto& [id, phase] : m_installs->phases.get())
        phases.push_back({ phase.progressFraction(), phase.kind == InstallPhase::Kind::failed });
    return phases;
}

// The qualified call goes to LibraryModel's lookup instead of back into this overload.
std::shared_ptr<VMItem> AppModel::itemWithID(const std::optional<UUID>& id) const
{
    return id ? LibraryModel::itemWithID(*id) : nullptr;
}

// The key window's VM comes first, then the key settings window's, then the selection. An id that
// no longer names an item is passed over: if the key window's VM has been removed, the selected
// one can still be returned.
std::shared_ptr<VMItem> AppModel::focusedItem() const
{
    for (auto* id : { &keyWindowVM(), &keySettingsVM(), &selection() })
        if (auto item = itemWithID(*id))
            return item;
    return nullptr;
}

namespace {

    // Whether the run's guest can show that its disk booted its seed (VMItem::keepLaunchFacts): a
    // seed disc whose first stage says so on the machine's signal port, or, on a disc made before
    // its seed did, one that installs the agent, on a machine the agent reaches. Without a seed
    // disc nothing can be given again: the launch counts.
    bool seedBootCanBeSeen(const VMItem& item, const VMConfig& launched)
    {
        const auto& url = item.bundle().url();
        if (!CloudInitSeed::hasDisc(url))
            return false;
        // Without a machine to look at, or with a guest other than Linux, no sign can be expected.
        const auto& machine = item.runner()->displayMachine();
        if (!machine || launched.guest() != GuestOS::linux)
            return false;
        const auto& ports = machine->configuration().signalPorts;
        // Both halves are needed: a machine with the port but a disc that doesn't signal falls
        // through to the agent test, which asks for at least one socket device.
        if (std::find(ports.begin(), ports.end(), CloudInitSeed::signalPortName) != ports.end()
            && CloudInitSeed::signalsItsReading(url))
            return true;
        return machine->configuration().socketDevices > 0 && CloudInitSeed::installsAgent(url);
    }

}

// Makes an item with its own runner and points the runner's callbacks at the model. They hold the
// item weakly because the item owns the runner: a strong pointer would form a cycle and neither
// would be freed.
std::shared_ptr<VMItem> AppModel::makeItem(const UUID& id, const LibraryEntry& entry, const VMItem::DiskFacts* facts)
{
    auto item = VMItem::make(id, entry, VMRunner::make(m_driverFactory, m_queue), m_queue, m_utility, facts);
    // A library's item, listed under its own identifier; a throw-away copy's run is never kept.
    if (m_runFactsRecord && (!entry.config || entry.config->id == id))
        item->keepRunFactsIn(m_runFactsRecord);
    auto& runner = *item->runner();
    std::weak_ptr<AppModel> model = weak_from_this();
    std::weak_ptr<VMItem> weakItem = item;
    runner.onGuestStopped = [model, weakItem] {
        auto self = model.lock();
        auto item = weakItem.lock();
        if (!self || !item)
            return;
        // The hook is asked whatever the guest is, but its answer ends the matter only for a
        // Windows config. Without the hook the installer rules apply directly.
        bool taken = self->services.promptToEjectWindowsInstaller && self->services.promptToEjectWindowsInstaller(item);
        // The Windows question also claims the stop of every engine VM; a Linux install there
        // must still reach its own rules.
        if (taken && item->config() && item->config()->guest() == GuestOS::windows)
            return;
        InstallerSessions::installerGuestStopped(*self, item);
    };
    runner.onActivityChange = [model, weakItem](bool active) {
        auto self = model.lock();
        auto item = weakItem.lock();
        if (self && item)
            self->announceRunState(item, active);
    };
    // Signals on other ports are ignored. The run number is passed on so the item knows which run
    // the sign belongs to.
    runner.onGuestSignal = [weakItem](uint64_t run, const std::string& port) {
        if (auto item = weakItem.lock(); item && port == CloudInitSeed::signalPortName)
            item->keepBootedSeed(run);
    };
    runner.onLaunched = [weakItem](const VMConfig& launched) {
        auto item = weakItem.lock();
        if (!item)
            return;
        // Only a disk that hasn't booted its seed waits for a sign: its disc is read for that alone.
        bool awaits = item->config() && !item->config()->hasBootedSeed();
        // The flag is false for a disk that has booted its seed, and false for one whose guest can
        // still show it, as that sign arrives through onGuestSignal. It is true only for an
        // unbooted disk with no sign to wait for, where the launch itself counts.
        item->keepLaunchFacts(launched, awaits && !seedBootCanBeSeen(*item, launched));
    };
    auto present = [model, weakItem](const VMProblem& problem) {
        auto self = model.lock();
        auto item = weakItem.lock();
        if (self && item)
            self->m_prompter.presentProblem(problem, item->id());
    };
    runner.onShutDownFailed = present;
    runner.onRestartFailed = present;
    runner.onHeldForRoom = heldForRoomNotice(weakItem);
    runner.onShutDownLapsed = [model, weakItem] {
        auto self = model.lock();
        auto item = weakItem.lock();
        if (self && item)
            self->shutDownLapsed(item);
    };
    // nullopt means that nothing stands in the way of a restart; it is also the answer when the
    // model or the item is gone.
    runner.restartBlocked = [model, weakItem]() -> std::optional<VMProblem> {
        auto self = model.lock();
        auto item = weakItem.lock();
        if (!self || !item)
            return std::nullopt;
        return self->macRestartProblem(*item);
    };
    runner.installerSessionReason = [model, weakItem]() -> std::optional<std::string> {
        auto self = model.lock();
        auto item = weakItem.lock();
        if (!self || !item)
            return std::nullopt;
        return self->installerSessionReason(*item);
    };
    runner.discInMachine = [model, weakItem]() -> std::optional<std::string> {
        auto self = model.lock();
        auto item = weakItem.lock();
        if (!self || !item)
            return std::nullopt;
        // When the hook is set its answer is final, nullopt included; LiveDiscs is asked only
        // without it.
        if (self->services.liveDiscPath)
            return self->services.liveDiscPath(*item);
        return LiveDiscs::discPath(*item->runner(), item->id());
    };
    return item;
}

// The installer's stage is refreshed on every call, so the answer follows the install's progress.
// nullopt means that suspending isn't blocked.
std::optional<std::string> AppModel::installerSessionReason(const VMItem& item) const
{
    if (!InstallerSession::blocksSuspend(InstallerSessions::refreshInstallerStage(item)))
        return std::nullopt;
    return InstallerSession::cannotSuspendMessage(InstallerSessions::distributionName(item));
}

std::function<void(const std::optional<VMProblem>&)> AppModel::heldForRoomNotice(std::weak_ptr<VMItem> item)
{
    // A std::function can be copied, so the slot is shared: each copy of the callback finds the
    // same open sheet.
    auto open = std::make_shared<std::shared_ptr<PromptCloser>>();
    return [model = weak_from_this(), item = std::move(item), open](const std::optional<VMProblem>& problem) {
        // Every call closes the earlier sheet first, so at most one is up: a first problem opens a
        // sheet, a second replaces it, and nullopt just closes it. The slot is emptied before
        // close, so a call made from within close finds nothing to close again.
        if (auto shown = std::exchange(*open, nullptr))
            shown->close();
        auto self = model.lock();
        auto vm = item.lock();
        if (!problem || !self || !vm)
            return;
        Alert alert;
        alert.style = Alert::Style::warning;
        alert.messageText = problem->title();
        alert.informativeText = problem->message();
        alert.buttons = { { "OK", false } };
        *open = std::make_shared<PromptCloser>();
        // The closer is stored before the sheet runs, so a later notice can already reach it.
        self->m_prompter.runClosableSheet(
            alert, vm->id(), [](AlertResponse) {}, *open);
    };
}

void AppModel::resumePendingInstalls()
{
    for (auto& item : m_items) {
        if (!item->config() || !item->config()->pendingInstall)
            continue;
        // An install that ended in an error isn't retried by itself: its kept failure is shown, or
        // the recorded error is enough to skip it.
        if (m_installs->showKeptFailure(item) || item->config()->pendingInstall->lastError)
            continue;
        // A download the user paused stays paused after a relaunch.
        if (m_installs->isPaused(item->id()))
            continue;
        m_installs->start(item, m_host);
    }
}

void AppModel::startAfterInstall(const UUID& id)
{
    auto item = itemWithID(id);
    if (!item)
        return;
    // Reads the bundle again before starting, as the install has changed it since it was listed.
    item->refresh();
    measure(item);
    start(item, false);
}

void AppModel::cancelInstall(const std::shared_ptr<VMItem>& item)
{
    if (!item->config() || !item->config()->pendingInstall)
        return;
    const auto& pending = *item->config()->pendingInstall;
    // The other VMs' pending installs are collected so that the choice of what to discard can take
    // account of a download they still wait for.
    std::vector<PendingInstall> others;
    for (auto& other : m_items)
        if (other->id() != item->id() && other->config() && other->config()->pendingInstall)
            others.push_back(*other->config()->pendingInstall);
    auto discardable = InstallCancellation::discardableDownload(pending, others);
    // The partial file has ".download" after the image's name, and its companion ".json" after
    // that: "a.iso" gives "a.iso.download" and "a.iso.download.json". With nothing to discard the
    // path is empty, and later steps test `discardable` before using it.
    auto unfinished = discardable ? m_installs->cache().root / (ImageCache::fileName(*discardable) + ".download")
                                  : std::filesystem::path();
    // The error_code overloads report through this variable instead of throwing, so a file that is
    // already gone doesn't stop the cancellation.
    std::error_code ignored;
    bool hasDownload = discardable && std::filesystem::exists(unfinished, ignored);

    auto texts = InstallCancellation::prompt(item->name(), hasDownload);
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.messageText = texts.title;
    alert.informativeText = texts.message;
    alert.buttons = { { texts.cancelTitle, false }, { texts.actionTitle, true } };
    // Return and Escape both pick button 0, which leaves the install alone; only button 1 goes on
    // to delete.
    alert.returnButton = 0;
    alert.cancelButton = 0;
    if (m_prompter.runModal(alert).button != 1)
        return;

    auto id = item->id();
    // The running task is told to stop before its state is cleared and its partial file removed.
    // The entry can be absent or null.
    if (auto task = m_installs->tasks.find(id); task != m_installs->tasks.end() && task->second)
        task->second->cancel();
    m_installs->clear(id);
    m_installs->setPaused(id, false);
    // The stored list must lose the id even when it drifted from the coordinator's.
    auto stored = AppPreferences::pausedDownloads(m_preferences);
    // erase returns how many ids it removed, so the preference is written only when the stored
    // list held this one.
    if (stored.erase(id))
        AppPreferences::setPausedDownloads(m_preferences, stored);
    if (discardable) {
        std::filesystem::remove(unfinished, ignored);
        std::filesystem::remove(unfinished.string() + ".json", ignored);
    }
    if (services.requestDelete)
        services.requestDelete(item, VMRemovalMode::permanent);
    if (services.downloadsChanged)
        services.downloadsChanged();
}

void AppModel::measure(const std::shared_ptr<VMItem>& item)
{
    item->refreshAllocatedBytes();
}

void AppModel::measure(std::vector<std::shared_ptr<VMItem>> items)
{
    if (items.empty())
        return;
    // Measuring waits for a later turn of the queue, and the closure owns the list, which keeps
    // the items alive until then.
    m_queue.async([items = std::move(items)] { VMItem::refreshAllocatedBytes(items); });
}

// Taking the model as a shared_ptr parameter puts it in the coroutine's frame, so it lives until
// the bookkeeping at the end is done.
Task<> AppModel::tracked(std::shared_ptr<AppModel> self, Task<> task)
{
    try {
        co_await task;
    } catch (const std::exception& error) {
        // A failure is logged and not passed on, so the task is still removed from the list and
        // the count still drops.
        Logger("app.tarnwell.quillmoor", "model").error("task failed: %s", error.what());
    }
    std::erase(self->m_tasks, task);
    --self->m_runningTasks;
}

// The task is counted and listed before it starts, because it may finish quickly and tracked then
// undoes both. m_tasks holds the inner task, not the wrapper, so cancelling it still lets the
// wrapper clean up.
Task<> AppModel::spawn(Task<> task)
{
    ++m_runningTasks;
    m_tasks.push_back(task);
    auto running = tracked(shared_from_this(), std::move(task));
    running.start(m_queue);
    return running;
}

void AppModel::stopTasks()
{
    // Set first, so an initialise still waiting for its reload makes no new watcher.
    m_stopped = true;
    // Its thread posts to the main queue, which may go before the model does.
    m_watcher.reset();
    // A watcher gone answers no more.
    ++m_watcherGeneration;
    m_pendingWatches = 0;
    // Loops over a copy because a cancelled task may end at once, and tracked then erases it from
    // m_tasks, which would invalidate the iteration.
    for (auto& task : std::vector(m_tasks))
        task.cancel();
}

}
