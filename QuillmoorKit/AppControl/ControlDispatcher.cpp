// The request entry point, VM lookup, reply texts for failures, the summaries, "open", and the
// dispatcher's side of the clone and snapshot commands.
#include "QuillmoorKit/AppControl/ControlDispatcher.h"

#include "Platform/Text/LocalizedSort.h"
#include "QuillmoorKit/AppControl/ControlSnapshots.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Downloads/InstallCoordinator.h"
#include "QuillmoorKit/Library/VMMatcher.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Storage/StorageMeasure.h"

#include <algorithm>

namespace qm {

std::string busyText(const std::string& name)
{
    return "“" + name + "” is busy. Try again in a moment.";
}

// Activity text comes first and an empty one counts as none, so the sentence never ends up as "is
// busy ." With the activity "cloning" and the name "Dev" it reads "“Dev” is busy cloning. Try
// again in a moment."
std::string busyText(const VMActivity& activity, const UUID& vm, const std::string& name)
{
    if (auto doing = activity.doing(vm); doing && !doing->empty())
        return "“" + name + "” is busy " + *doing + ". Try again in a moment.";
    return busyText(name);
}

// A state that isn't a transition, such as stopped, falls back to the plain sentence, so callers
// may pass whatever state the run is in.
std::string busyText(const std::string& name, VMState state)
{
    if (!isTransitioning(state))
        return busyText(name);
    return "“" + name + "” is " + std::string(phrase(state)) + ". Try again in a moment.";
}

// Only the exact reason "Busy" is made more precise. An operation that holds the VM wins over the
// state of its run, and when neither says more, "Busy" goes through VMFormat::clause like other
// reasons.
std::string reasonClause(const VMActivity& activity, const UUID& vm, std::string reason, std::optional<VMState> state)
{
    if (reason == "Busy") {
        if (auto doing = activity.doing(vm); doing && !doing->empty())
            return "busy " + *doing;
        if (state && isTransitioning(*state))
            return "it's " + std::string(phrase(*state));
    }
    return VMFormat::clause(std::move(reason));
}

ControlDispatcher::ControlDispatcher(std::function<std::shared_ptr<AppModel>()> model)
    : m_model(std::move(model))
{
}

// The dispatcher is allocated once and never destroyed, so the handlers that capture `this` in
// `configure` stay valid until the process ends. Getting it here doesn't fill the handler slots;
// that takes a call to `configure`.
ControlDispatcher& ControlDispatcher::shared()
{
    static auto* dispatcher = new ControlDispatcher([] { return AppModel::shared(); });
    return *dispatcher;
}

// Both an empty function and a null result count as no model. Code that must not throw reads
// `m_model` directly instead of calling this.
std::shared_ptr<AppModel> ControlDispatcher::model() const
{
    auto model = m_model ? m_model() : nullptr;
    if (!model)
        throw ControlFailure("Quillmoor is still starting. Try again in a moment.");
    return model;
}

// `startThrowawayCopy` and `removalHandler` are filled only when empty, so a function set
// beforehand survives. The other slots are overwritten on each call.
void ControlDispatcher::configure()
{
    // `startThrowawayCopy` is read when the handler runs, not when it is made, so it makes no
    // difference that the default is assigned further down.
    disposableStartHandler = [this](std::shared_ptr<VMItem> item, bool headless) -> Task<> {
        if (headless)
            throw ControlFailure("A run without saving changes always opens its window. Leave out --headless.");
        if (!startThrowawayCopy)
            throw ControlFailure("Running without saving changes isn't available in this version of Quillmoor.");
        auto starting = startThrowawayCopy(item);
        co_await starting;
    };
    if (!startThrowawayCopy)
        startThrowawayCopy = [](std::shared_ptr<VMItem> item) -> Task<> {
            auto runs = DisposableRuns::shared();
            if (!runs)
                throw ControlFailure("Running without saving changes isn't available in this version of Quillmoor.");
            auto starting = runs->startThrowawayCopy(std::move(item));
            co_await starting;
        };
    if (!removalHandler)
        removalHandler
            = [this](std::shared_ptr<VMItem> item, VMRemovalMode mode, bool deleteInstallers) -> Task<RemovalOutcome> {
            auto model = this->model();
            auto& deletion = model->deletion();
            // A VM that can't be deleted is refused before any planning, and one that others
            // depend on before anything is removed. The second check needs the finished plan, so
            // it can't move ahead of the wait.
            if (auto problem = deletion.deleteProblem(*item))
                throw ControlFailure(problem->message());
            auto planning = deletion.removalPlan(item);
            auto plan = co_await planning;
            if (auto dependents = plan.dependentsMessage())
                throw ControlFailure(*dependents);
            // The removal carries out the very plan that was checked, and the outcome's byte and
            // installer counts come from it too. They are filled in whether or not
            // `deleteInstallers` is set.
            auto removing = deletion.performRemoval(item, plan, DeleteChoice { mode, deleteInstallers });
            auto result = co_await removing;
            co_return RemovalOutcome { result.headline(plan.name), plan.installerBytes(),
                int64_t(plan.installers.size()) };
        };
    // One ControlSnapshots serves three slots. Each holds a shared reference, so replacing one
    // slot leaves the object alive for the others.
    auto snapshots = std::make_shared<ControlSnapshots>(*this);
    cloneHandler = [snapshots](std::shared_ptr<VMItem> item, std::optional<std::string> name) {
        return snapshots->clone(std::move(item), std::move(name));
    };
    snapshotHandler = snapshots;
    ipAddressHandler = [snapshots](std::shared_ptr<VMItem> item) { return snapshots->knownIPAddress(std::move(item)); };
}

Task<ControlResponse> ControlDispatcher::handle(ControlRequest request)
{
    std::exception_ptr failure;
    // The wait has to stay inside the try block: an exception thrown after `run` has suspended
    // comes out at the `co_await`, and returning the task unawaited would let it escape.
    try {
        auto running = run(std::move(request));
        co_return co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return ControlResponse::failure(errorMessage(failure));
}

// Items are observed as they stand at the call, so a VM added later has no subscription of its own
// until the caller calls this again. Without a model the result is empty rather than an error.
std::vector<Subscription> ControlDispatcher::observeListChanges(const std::function<void()>& changed) const
{
    std::vector<Subscription> subscriptions;
    auto model = m_model ? m_model() : nullptr;
    if (!model)
        return subscriptions;
    // Two subscriptions per VM plus the two for the model and its windows: three VMs reserve 8.
    // Those for copies come on top and may make the vector grow.
    subscriptions.reserve(2 * model->itemList().size() + 2);
    // The item list and the install phases; whether a VM has a window (its "headless").
    subscriptions.push_back(model->observe(changed));
    subscriptions.push_back(model->windows().observeOpenWindows(changed));
    for (auto& item : model->itemList()) {
        subscriptions.push_back(item->observe(changed));
        subscriptions.push_back(item->runner()->observe(changed));
    }
    // A run without saving changes shows as its original's.
    if (model->services.observeCopies)
        for (auto& subscription : model->services.observeCopies(changed))
            subscriptions.push_back(std::move(subscription));
    return subscriptions;
}

// A missing model makes `allSummaries` throw, which becomes a failure reply with the same text
// `handle` would give.
ControlResponse ControlDispatcher::listReply() const
{
    try {
        ControlResponse response;
        response.ok = true;
        response.vms = allSummaries();
        return response;
    } catch (...) {
        return ControlResponse::failure(errorMessage(std::current_exception()));
    }
}

// Having no model counts as not loading, as does a `ready` task that was never set. A `list`
// answered directly then gets the "still starting" refusal instead of waiting.
bool ControlDispatcher::libraryLoading() const
{
    auto model = m_model ? m_model() : nullptr;
    return model && model->ready.isValid() && !model->ready.isDone();
}

// The order matters: version, library, commands that name no VM, then the VM lookup. Looking a VM
// up before the library is in would report an existing one as unknown.
Task<ControlResponse> ControlDispatcher::run(ControlRequest request)
{
    // Only a newer request is turned away; one with an older version number goes on as usual.
    if (request.version > ControlRequest::currentVersion)
        co_return ControlResponse::failure("This quillmoor tool is newer than the Quillmoor app. Update Quillmoor.");
    // The tool may ask the moment a start it made answers: its VMs are named once the library is in.
    if (auto model = this->model(); model && model->ready.isValid() && !model->ready.isDone()) {
        auto loading = model->ready;
        co_await loading;
    }
    if (request.command == ControlCommand::importVM) {
        auto importing = importVM(request.argument);
        co_return co_await importing;
    }
    if (request.command == ControlCommand::list)
        co_return listReply();
    if (!request.vm)
        throw ControlFailure("Name the VM.");
    // `item` is a shared reference held in the coroutine's frame, so the VM object outlives the
    // waits below even if it leaves the list meanwhile.
    auto item = findVM(*request.vm);
    switch (request.command) {
    case ControlCommand::start: {
        auto starting = start(item, request.headless, request.disposable);
        co_return co_await starting;
    }
    case ControlCommand::stop: {
        auto stopping = stop(item, request.force);
        co_return co_await stopping;
    }
    case ControlCommand::suspend: {
        auto suspending = suspend(item);
        co_return co_await suspending;
    }
    case ControlCommand::pause: {
        auto pausing = pause(item);
        co_return co_await pausing;
    }
    case ControlCommand::resume: {
        auto resuming = resume(item, request.headless);
        co_return co_await resuming;
    }
    case ControlCommand::open:
        show(item, true);
        co_return ControlResponse::success("Opened “" + item->name() + "”.", summary(*item));
    case ControlCommand::clone: {
        // Calling an empty std::function would throw std::bad_function_call, and the user would
        // get a generic problem text instead of this one.
        if (!cloneHandler)
            throw ControlFailure("Cloning isn't available in this version of Quillmoor.");
        auto cloning = cloneHandler(item, request.argument);
        // The name is read from the finished clone, not from the request, whose argument may be
        // absent. The handler must return a non-null item, since it is dereferenced here.
        auto clone = co_await cloning;
        co_return ControlResponse::success(
            "Cloned “" + item->name() + "” as “" + clone->name() + "”.", summary(*clone));
    }
    case ControlCommand::snapshotCreate:
    case ControlCommand::snapshotList:
    case ControlCommand::snapshotRestore:
    case ControlCommand::snapshotDelete: {
        auto working = snapshotCommand(item, request);
        co_return co_await working;
    }
    case ControlCommand::ip: {
        auto looking = ipAddress(item);
        co_return co_await looking;
    }
    case ControlCommand::set:
        co_return applySettings(item, request);
    case ControlCommand::exportVM: {
        auto exporting = exportVM(item, request.argument);
        co_return co_await exporting;
    }
    case ControlCommand::deleteVM: {
        auto deleting = deleteVM(item, request.removal, request.keepInstaller);
        co_return co_await deleting;
    }
    // Both were answered above and are listed to keep the switch complete. A command value outside
    // the listed cases also ends in the refusal below.
    case ControlCommand::list:
    case ControlCommand::importVM:
        break;
    }
    throw ControlFailure("Quillmoor didn't understand that request. Update the quillmoor tool.");
}

// Both parameters are taken by value because the coroutine's frame must own them across the waits;
// the request's argument is still read after them.
Task<ControlResponse> ControlDispatcher::snapshotCommand(std::shared_ptr<VMItem> item, ControlRequest request)
{
    if (!snapshotHandler)
        throw ControlFailure("Snapshots isn't available in this version of Quillmoor.");
    // The local reference keeps the handler alive during a wait even if the slot is replaced.
    auto handler = snapshotHandler;
    ControlResponse response;
    response.ok = true;
    switch (request.command) {
    case ControlCommand::snapshotCreate: {
        // The name may be absent here, while restoring and deleting refuse without one. The reply
        // therefore uses the name in the summary that comes back.
        auto taking = handler->createSnapshot(item, request.argument);
        auto taken = co_await taking;
        response.message = "Took snapshot “" + taken.name + "” of “" + item->name() + "”.";
        response.snapshots = std::vector<SnapshotSummary> { taken };
        break;
    }
    case ControlCommand::snapshotList:
        response.snapshots = handler->listSnapshots(item);
        break;
    case ControlCommand::snapshotRestore: {
        if (!request.argument)
            throw ControlFailure("Name the snapshot.");
        auto restoring = handler->restoreSnapshot(item, *request.argument);
        co_await restoring;
        response.message = "Restored “" + item->name() + "” to “" + *request.argument + "”.";
        // Taken after the restore has finished, so the reply describes the VM as it is afterwards.
        response.vm = summary(*item);
        break;
    }
    // This branch deletes. `run` sends only the four snapshot commands here, so a new one needs
    // its own case above, or it would delete the snapshot it names.
    default: {
        if (!request.argument)
            throw ControlFailure("Name the snapshot.");
        auto deleting = handler->deleteSnapshot(item, *request.argument);
        co_await deleting;
        response.message = "Deleted snapshot “" + *request.argument + "”.";
        break;
    }
    }
    co_return response;
}

std::shared_ptr<VMItem> ControlDispatcher::findVM(const std::string& text) const
{
    auto model = this->model();
    std::vector<VMReference> references;
    // A VM can be matched by its configured name or by its package's file name without the last
    // extension: "Dev.box" gives "Dev", "a.b.box" gives "a.b". Items without a configuration can't
    // be named at all.
    for (auto& item : model->itemList())
        if (item->config())
            references.push_back({ item->id(), item->config()->spec.name,
                item->bundle().url().filename().replace_extension().string() });
    auto match = VMMatcher::match(text, references);
    // The match carries only an ID, so the item is fetched from the model again, and a missing one
    // is reported as gone rather than unknown.
    if (auto* found = std::get_if<VMMatch::Found>(&match.value)) {
        if (auto item = model->itemWithID(found->id))
            return item;
        throw ControlFailure("“" + text + "” is gone.");
    }
    if (auto failure = VMMatcher::failureText(match))
        throw ControlFailure(*failure);
    throw ControlFailure("No VM is called “" + text + "”.");
}

namespace {

    // The throw-away copy whose run a command or a list reaches for `item`: one running while
    // `item` is at rest.
    std::shared_ptr<VMItem> shownCopy(AppModel& model, const VMItem& item)
    {
        // The VM's own run wins: once it is neither stopped nor in error, a copy is ignored even
        // if one is active.
        return isAtRest(item.runner()->state()) ? model.activeCopy(item) : nullptr;
    }

}

// Without a model there is no copy to look for, and the item itself is returned.
std::shared_ptr<VMItem> ControlDispatcher::runOf(const std::shared_ptr<VMItem>& item) const
{
    auto model = m_model ? m_model() : nullptr;
    auto copy = model ? shownCopy(*model, *item) : nullptr;
    return copy ? copy : item;
}

// The error is rethrown so that its type picks the text. `error` must not be null, because
// std::rethrow_exception has undefined behaviour on a null pointer.
std::string ControlDispatcher::errorMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ControlFailure& failure) {
        return failure.message();
    } catch (const VMProblem& problem) {
        return problem.message();
    } catch (const VMRemovalError& removal) {
        return removal.text();
    } catch (...) {
        return InstallCoordinator::problem(error).message();
    }
}

namespace {

    // The summary of `item` in `model` (none while the application has no model yet).
    ControlDispatcher::ListShape::Entry shapeEntry(AppModel& model, const std::shared_ptr<VMItem>& item)
    {
        // The fields filled here are the ones `listShapeMatches` compares, by the same rules. A
        // field added to one needs adding to the other, or kept replies go stale or never match.
        ControlDispatcher::ListShape::Entry entry;
        entry.item = item;
        entry.revision = item->revision();
        auto copy = shownCopy(model, *item);
        entry.copy = copy;
        auto& run = copy ? *copy : *item;
        entry.state = run.runner()->state();
        auto& phases = model.installs()->phases.get();
        // With no installs under way, the usual lookup per VM is skipped.
        if (!phases.empty())
            if (auto found = phases.find(item->id()); found != phases.end()) {
                entry.hasInstallPhase = true;
                entry.installFraction = found->second.progressFraction();
                entry.installFailed = found->second.kind == InstallPhase::Kind::failed;
            }
        // Windows are looked up by the ID of the run shown, so a copy's window counts under the
        // copy's ID. A running VM without a window is headless; a stopped one never is.
        entry.headless
            = entry.state != VMState::stopped && entry.state != VMState::error && !model.windows().hasWindow(run.id());
        return entry;
    }

    std::optional<VMSummary> summaryIn(AppModel* model, const VMItem& item)
    {
        // An item without a configuration gives no summary, and `allSummaries` leaves it out of
        // the list.
        auto& config = item.config();
        if (!config)
            return std::nullopt;
        std::optional<VMItem::InstallPhase> phase;
        if (model) {
            auto& phases = model->installs()->phases.get();
            if (auto found = phases.find(item.id()); found != phases.end())
                phase = VMItem::InstallPhase { found->second.progressFraction(),
                    found->second.kind == InstallPhase::Kind::failed };
        }
        // A VM at rest whose throw-away copy runs shows that run, said to be one.
        auto copy = model ? shownCopy(*model, item) : nullptr;
        auto& run = copy ? *copy : item;
        VMSummary summary;
        // ID, name and sizes stay those of the original even while a copy's run is shown; only the
        // status and `headless` come from the copy.
        summary.id = item.id();
        summary.name = config->spec.name;
        summary.os = std::string(toString(config->spec.guest));
        summary.osVersion = config->osVersion;
        // The install phase was looked up under the original's ID, so it isn't applied to a copy.
        auto status = copy ? copy->installStatus(std::nullopt) : item.installStatus(phase);
        // A start asked for whose launch hasn't begun (the one after an install, say) is starting
        // already: a script waiting for "stopped" is never told it stopped.
        if (!copy && model && model->startIsPending(item.id()) && isAtRest(item.runner()->state())
            && (status.kind() == VMStatus::Kind::stopped || status.kind() == VMStatus::Kind::suspended))
            status = VMStatus::starting();
        summary.state = VMSummary::stateWord(status);
        summary.withoutSavingChanges = copy != nullptr;
        summary.cpus = config->spec.cpuCount;
        summary.memoryMB = config->spec.memoryMB;
        summary.diskGB = config->spec.diskGB;
        // A size of zero or less leaves `diskBytes` unset instead of reporting an empty disk.
        if (auto bytes = StorageMeasure::configuredDiskBytes(item.bundle()); bytes > 0)
            summary.diskBytes = bytes;
        summary.path = item.bundle().url().string();
        auto state = run.runner()->state();
        summary.headless
            = state != VMState::stopped && state != VMState::error && model && !model->windows().hasWindow(run.id());
        return summary;
    }

}

std::optional<VMSummary> ControlDispatcher::summary(const VMItem& item) const
{
    auto model = m_model ? m_model() : nullptr;
    return summaryIn(model.get(), item);
}

std::vector<VMSummary> ControlDispatcher::allSummaries() const
{
    auto model = this->model();
    const auto& items = model->itemList();
    std::vector<VMSummary> summaries;
    summaries.reserve(items.size());
    for (auto& item : items)
        if (auto made = summaryIn(model.get(), *item))
            summaries.push_back(std::move(*made));
    // Sorting comes last, so the reply's order is by name and not the model's. The keys in
    // `m_sortKeys` are reused between calls, which is why the member is mutable.
    Text::sortLocalizedStandard(
        summaries, [](const VMSummary& summary) -> const std::string& { return summary.name; }, m_sortKeys);
    return summaries;
}

// Every input of a summary: the item's published fields (configuration, package, saved state)
// through its revision, the run state, the install phase and whether a window shows it.
bool ControlDispatcher::listShapeMatches(const ListShape& shape) const
{
    auto model = m_model ? m_model() : nullptr;
    // Compares ownership without locking the weak reference. It also works when the kept object is
    // gone: its control block still differs from that of any newer object.
    auto sameOwner
        = [](const auto& weak, const auto& strong) { return !weak.owner_before(strong) && !strong.owner_before(weak); };
    if (!model || !sameOwner(shape.model, model))
        return false;
    const auto& items = model->itemList();
    // Entries are compared by position, so the same VMs in another order count as a change too.
    if (items.size() != shape.entries.size())
        return false;
    auto& phases = model->installs()->phases.get();
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const auto& kept = shape.entries[i];
        // The copy is looked up afresh, so one that started or ended since the shape was kept is
        // noticed: kept with a copy and now without one is a mismatch, as is the reverse.
        auto copy = shownCopy(*model, *item);
        auto& run = copy ? *copy : *item;
        if (!sameOwner(kept.item, item) || item->revision() != kept.revision || run.runner()->state() != kept.state)
            return false;
        // An entry kept without a copy has no owner there.
        if (copy ? !sameOwner(kept.copy, copy) : std::weak_ptr<VMItem>().owner_before(kept.copy))
            return false;
        bool hasPhase = false;
        if (!phases.empty())
            if (auto found = phases.find(item->id()); found != phases.end()) {
                // Fractions are compared exactly, so a step from 0.40 to 0.41 is enough to make
                // the kept reply outdated.
                if (!kept.hasInstallPhase || found->second.progressFraction() != kept.installFraction
                    || (found->second.kind == InstallPhase::Kind::failed) != kept.installFailed)
                    return false;
                hasPhase = true;
            }
        // Catches an install phase that has ended: the entry has one, the model no longer does,
        // and the comparison above was never reached.
        if (hasPhase != kept.hasInstallPhase)
            return false;
        // `kept.state` can stand for the current state because the two were found equal above.
        bool headless
            = kept.state != VMState::stopped && kept.state != VMState::error && !model->windows().hasWindow(run.id());
        if (headless != kept.headless)
            return false;
    }
    return true;
}

// Without a model the shape keeps an empty owner, which `listShapeMatches` never accepts, so a
// reply made before the model existed isn't reused.
ControlDispatcher::ListShape ControlDispatcher::listShape() const
{
    ListShape shape;
    auto model = m_model ? m_model() : nullptr;
    if (!model)
        return shape;
    shape.model = model;
    shape.entries.reserve(model->itemList().size());
    for (auto& item : model->itemList())
        shape.entries.push_back(shapeEntry(*model, item));
    return shape;
}

// The application is presented before the window is asked for. If there is no model, `model()`
// throws after that step has already happened.
void ControlDispatcher::show(const std::shared_ptr<VMItem>& item, bool activate)
{
    if (application.present)
        application.present(activate);
    model()->windows().show(item);
}

// A second call without a resignation in between restarts the time. An empty `m_activeSince` means
// not active.
void ControlDispatcher::applicationDidBecomeActive()
{
    m_activeSince = clock();
}

void ControlDispatcher::applicationDidResignActive()
{
    m_activeSince.reset();
}

}
