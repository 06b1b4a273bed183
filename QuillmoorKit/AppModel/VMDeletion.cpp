#include "QuillmoorKit/AppModel/VMDeletion.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Bundles/FreedesktopTrash.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Storage/VMDefaultsRules.h"

#include <set>

namespace qm {

namespace fs = std::filesystem;

VMDeletion::VMDeletion(AppModel& model)
    : m_model(model)
{
    environment.moveToTrash
        = [](const fs::path& url) -> std::optional<fs::path> { return FreedesktopTrash::moveToTrash(url); };
    environment.removeItem = [](const fs::path& url) {
        std::error_code error;
        fs::remove_all(url, error);
        if (error)
            throw FileError("remove", url, error.value());
    };
    environment.probe = std::make_shared<SystemProcessProbe>();
}

std::optional<VMProblem> VMDeletion::deleteProblem(const VMItem& item, std::string_view afterwards) const
{
    auto running = "\u201C" + item.name() + "\u201D Is Running";
    auto state = item.runner()->state();
    if (state != VMState::stopped && state != VMState::error)
        return VMProblem(running, "Shut it down first, then " + std::string(afterwards) + ".");
    if (item.config())
        for (auto& copy : m_model.disposableItems()) {
            auto copyState = copy->runner()->state();
            if (copy->config() && copy->config()->id == item.config()->id && copyState != VMState::stopped
                && copyState != VMState::error)
                return VMProblem(running, "A copy of it is running without saving changes. Stop that copy first.");
        }
    if (m_model.activity().isBusy(item.id()))
        return VMActivity::busyProblem();
    return std::nullopt;
}

void VMDeletion::confirmDelete(const std::shared_ptr<VMItem>& item)
{
    if (auto problem = deleteProblem(*item)) {
        m_model.prompter().presentProblem(*problem, item->id());
        return;
    }
    m_lastScheduled = m_model.spawn(confirmTask(item));
}

Task<> VMDeletion::confirmTask(std::shared_ptr<VMItem> item)
{
    auto planning = removalPlan(item);
    auto plan = co_await planning;
    auto choice = DeletePrompt::run(m_model.prompter(), plan);
    if (!choice)
        co_return;
    auto removing = removeAndReport(item, plan, *choice);
    co_await removing;
}

void VMDeletion::requestDelete(const std::shared_ptr<VMItem>& item, VMRemovalMode mode)
{
    if (deleteProblem(*item))
        return;
    m_lastScheduled = m_model.spawn(requestTask(item, mode));
}

Task<> VMDeletion::requestTask(std::shared_ptr<VMItem> item, VMRemovalMode mode)
{
    auto planning = removalPlan(item);
    auto plan = co_await planning;
    auto removing = removeAndReport(item, plan, { mode, true });
    co_await removing;
}

std::vector<VMNeighbor> VMDeletion::neighbors(const VMItem& item) const
{
    std::vector<VMNeighbor> list;
    auto add = [&](const std::vector<std::shared_ptr<VMItem>>& items) {
        for (auto& other : items)
            if (other->id() != item.id() && other->bundle().url() != item.bundle().url())
                list.push_back({ other->bundle(), other->config() });
    };
    add(m_model.itemList());
    add(m_model.disposableItems());
    return list;
}

Task<VMRemovalPlan> VMDeletion::removalPlan(std::shared_ptr<VMItem> item)
{
    auto building = background(m_model.userInitiated(),
        [bundle = item->bundle(), config = item->config(), others = neighbors(*item), locations = environment.locations,
            probe = environment.probe] { return VMRemovalPlan::build(bundle, config, others, locations, *probe); });
    auto plan = co_await building;
    co_return plan;
}

Task<> VMDeletion::removeAndReport(std::shared_ptr<VMItem> item, VMRemovalPlan plan, DeleteChoice choice)
{
    std::optional<VMProblem> problem;
    try {
        auto removing = performRemoval(item, plan, choice);
        co_await removing;
    } catch (const VMProblem& refusal) {
        problem = refusal;
    } catch (const std::exception& error) {
        auto title = choice.mode == VMRemovalMode::permanent
            ? "Couldn't Delete \u201C" + VMFormat::isolated(item->name()) + "\u201D"
            : "Couldn't Move \u201C" + VMFormat::isolated(item->name()) + "\u201D to the Trash";
        problem = VMProblem(title, error.what());
    }
    if (problem)
        m_model.prompter().presentProblem(*problem, item->id());
}

Task<VMRemovalResult> VMDeletion::performRemoval(std::shared_ptr<VMItem> item, VMRemovalPlan plan, DeleteChoice choice)
{
    if (auto problem = deleteProblem(*item))
        throw *problem;
    if (auto message = plan.dependentsMessage())
        throw VMRemovalError::inUse(*message);

    // The entry comes first: a refusal then leaves the install and the windows as they were, and
    // nothing that closing a window sets off can start another operation on the VM.
    auto id = item->id();
    auto& activity = m_model.activity();
    if (!activity.begin(
            id, choice.mode == VMRemovalMode::permanent ? "Deleting\u2026" : "Moving to Trash\u2026", false))
        throw VMActivity::busyProblem();
    auto& installs = *m_model.installs();
    bool wasPaused = installs.pausedIDs.get().contains(id);
    bool wasInstalling = false;
    if (auto task = installs.tasks.find(id); task != installs.tasks.end() && task->second) {
        task->second->cancel();
        wasInstalling = true;
    }
    installs.clear(id);
    installs.setPaused(id, false);
    m_model.windows().close(item, true);
    m_model.windows().closeSettings(id);

    auto removing = background(m_model.userInitiated(),
        [plan, choice, others = neighbors(*item), moveToTrash = environment.moveToTrash,
            removeItem = environment.removeItem] {
            return VMRemoval::perform(plan, choice.mode, choice.deleteInstallers, moveToTrash, removeItem, others);
        });
    std::optional<VMRemovalResult> result;
    std::exception_ptr failure;
    try {
        result = co_await removing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        item->refresh();
        // Nothing was removed that the install needs: take it up again as it stood.
        if (item->config() && item->config()->pendingInstall) {
            if (wasPaused)
                installs.setPaused(id, true);
            else if (wasInstalling)
                installs.start(item, m_model.host());
        }
        activity.end(id);
        std::rethrow_exception(failure);
    }
    finishRemoval(item, plan, *result);
    activity.end(id);
    co_return *result;
}

void VMDeletion::finishRemoval(
    const std::shared_ptr<VMItem>& item, const VMRemovalPlan& plan, const VMRemovalResult& result)
{
    m_model.forgetItem(item, plan.bundle.url());
    std::set<UUID> ids { item->id() };
    if (plan.vmID)
        ids.insert(*plan.vmID);
    // Its host keys stay in Quillmoor's known_hosts, which only ssh writes: ids are never used
    // again, and a package put back from the Trash keeps its disk and the keys' name with it.
    for (auto& id : ids)
        AppPreferences::cleanUpVMKeys(m_model.preferences(), id, result.removedPaths);
    if (result.mode == VMRemovalMode::trash && result.trashedURL)
        recordTrashedVM(
            { plan.name, *result.trashedURL, plan.bundle.url().string(), result.inTrashBytes, m_model.now() });
    if (!result.failures.empty()) {
        std::string failures;
        for (auto& failure : result.failures)
            failures += (failures.empty() ? "" : ", ") + failure;
        Logger("app.tarnwell.quillmoor", "runner")
            .error("delete %s: couldn't remove %s", plan.name.c_str(), failures.c_str());
    }
    toast.show(
        { UUID::random(), result.summary(), result.trashedURL, result.mode == VMRemovalMode::trash, std::nullopt });
    if (m_model.services.downloadsChanged)
        m_model.services.downloadsChanged();
}

void VMDeletion::updateTrashLedger(const TrashedVM& entry, void (TrashLedger::*change)(const TrashedVM&))
{
    auto url = environment.ledgerURL;
    m_ledgerQueue.async([url, entry, change] {
        auto ledger = TrashLedger::load(url);
        (ledger.*change)(entry);
        try {
            ledger.save(url);
        } catch (const std::exception&) {
            // The Trash stays the truth: the storage window still finds the VM there.
        }
    });
}

void VMDeletion::recordTrashedVM(const TrashedVM& entry)
{
    updateTrashLedger(entry, &TrashLedger::record);
}

void VMDeletion::forgetTrashedVM(const TrashedVM& entry)
{
    updateTrashLedger(entry, &TrashLedger::forget);
}

VMDeletion::TrashRows VMDeletion::loadTrashRows()
{
    TrashRows rows;
    auto url = environment.ledgerURL;
    auto folder = environment.trashFolder;
    m_ledgerQueue.sync([&] {
        auto ledger = TrashLedger::load(url);
        auto count = ledger.entries.size();
        auto pruned = ledger.pruned(TrashScan::probe);
        if (ledger.entries.size() != count) {
            try {
                ledger.save(url);
            } catch (const std::exception&) {
            }
        }
        rows.listing = TrashScan::list(folder);
        rows.rows = TrashLedger::reconciled(pruned, rows.listing, StorageMeasure::directoryBytes);
    });
    return rows;
}

}
