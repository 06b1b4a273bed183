/*
 * Keeps the list of remote machines in memory and in its file, and the two in step. Each change
 * works on a copy of the list and passes it to save, which writes the file first and publishes the
 * list only if that worked. Selection, reachability checks and clean-up follow only after a
 * successful save. Alerts, selection and windows are reached through hooks, each of which may be
 * empty and is tested before use.
 */
#include "Quillmoor/Library/RemoteMachinesModel.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Quillmoor/Library/RemoteReachability.h"

#include <algorithm>
#include <exception>

namespace quillmoor {

namespace {

    // Returns a reference to the one slot that shared reads and setShared replaces. It is created
    // at first use, so it doesn't depend on the start-up order of other globals.
    std::shared_ptr<RemoteMachines>& sharedMachines()
    {
        static std::shared_ptr<RemoteMachines> machines;
        return machines;
    }

    constexpr const char* saveFailedTitle = "Couldn't Save Remote Machines";

}

RemoteMachines::RemoteMachines(qm::RemoteMachineStore store, Hooks hooks)
    : m_store(std::move(store))
    , m_hooks(std::move(hooks))
{
    try {
        m_machines.set(m_store.load());
    } catch (const std::exception& error) {
        // Kept beyond the alert, because save refuses to write while it is set.
        m_readError = error.what();
        // Often first touched while a view is being built: the alert waits for the next turn.
        qm::MainQueue::shared().async([weak = std::weak_ptr<int>(m_alive), this, message = *m_readError] {
            // The block may run after this object is gone. The weak pointer to m_alive detects
            // that before any member is touched, and the message travels as a copy.
            if (weak.lock())
                present("Couldn't Read Remote Machines", message);
        });
    }
}

std::shared_ptr<RemoteMachines> RemoteMachines::shared()
{
    auto& machines = sharedMachines();
    // Makes a default instance only when the slot is empty, so one passed to setShared beforehand
    // is used as it is. After setShared with null, the next call creates a new one.
    if (!machines)
        machines = std::make_shared<RemoteMachines>();
    return machines;
}

void RemoteMachines::setShared(std::shared_ptr<RemoteMachines> machines)
{
    sharedMachines() = std::move(machines);
}

void RemoteMachines::present(const std::string& title, const std::string& message) const
{
    if (m_hooks.presentProblem)
        m_hooks.presentProblem(qm::VMProblem(title, message));
}

std::optional<qm::RemoteMachine> RemoteMachines::machineWithID(const std::optional<qm::UUID>& id) const
{
    if (!id)
        return std::nullopt;
    for (const auto& machine : machines())
        if (machine.id == *id)
            return machine;
    return std::nullopt;
}

// Returns true only when both the file and the published list hold the new machines. On false the
// user has been told, if there is a hook for it, and the old list stands.
bool RemoteMachines::save(std::vector<qm::RemoteMachine> list)
{
    // The list in memory lacks whatever the unreadable file holds, so writing it out would destroy
    // those entries.
    if (m_readError) {
        present(saveFailedTitle,
            std::string(qm::RemoteMachineStore::fileName) + " couldn't be read, so it wasn't changed. " + *m_readError);
        return false;
    }
    try {
        m_store.save(list);
    } catch (const std::exception& error) {
        present(saveFailedTitle, error.what());
        return false;
    }
    // Comes after the write, so observers never see a list the file failed to take.
    m_machines.set(std::move(list));
    return true;
}

// Changes an existing entry only; an unknown id is ignored. Unlike addOrUpdate, it leaves the
// selection and reachability alone.
void RemoteMachines::update(const qm::RemoteMachine& machine)
{
    auto list = machines();
    auto found = std::find_if(list.begin(), list.end(), [&](auto& each) { return each.id == machine.id; });
    if (found == list.end())
        return;
    *found = machine.normalized();
    save(std::move(list));
}

void RemoteMachines::addOrUpdate(const qm::RemoteMachine& machine)
{
    auto cleaned = machine.normalized();
    auto list = machines();
    auto found = std::find_if(list.begin(), list.end(), [&](auto& each) { return each.id == cleaned.id; });
    if (found == list.end())
        list.push_back(cleaned);
    else
        *found = cleaned;
    if (!save(std::move(list)))
        return;
    if (m_hooks.setSelection)
        m_hooks.setSelection(cleaned.id);
    auto& monitor = RemoteReachabilityMonitor::shared();
    // The address may have changed, so the old result is dropped before the new check starts.
    monitor.forget(cleaned.id);
    monitor.check(cleaned, true);
}

void RemoteMachines::addAll(const std::vector<qm::RemoteMachine>& added)
{
    if (added.empty())
        return;
    auto list = machines();
    std::vector<qm::RemoteMachine> cleaned;
    for (const auto& machine : added)
        cleaned.push_back(machine.normalized());
    // Appends without matching ids, unlike addOrUpdate, and saves the whole batch at once, so it
    // goes in completely or not at all.
    list.insert(list.end(), cleaned.begin(), cleaned.end());
    if (!save(std::move(list)))
        return;
    // front is valid because an empty batch returned at the top.
    if (m_hooks.setSelection)
        m_hooks.setSelection(cleaned.front().id);
    for (const auto& machine : cleaned)
        RemoteReachabilityMonitor::shared().check(machine, true);
}

void RemoteMachines::remove(const qm::UUID& id)
{
    std::vector<qm::RemoteMachine> list;
    for (const auto& machine : machines())
        if (machine.id != id)
            list.push_back(machine);
    if (!save(std::move(list)))
        return;
    RemoteReachabilityMonitor::shared().forget(id);
    if (m_hooks.forgetConnectionTest)
        m_hooks.forgetConnectionTest(id);
    // Clears the selection only if it was the removed machine, so removing another one leaves the
    // user's place alone.
    if (m_hooks.selection && m_hooks.setSelection && m_hooks.selection() == id)
        m_hooks.setSelection(std::nullopt);
}

void RemoteMachines::recordConnection(const qm::UUID& id)
{
    auto list = machines();
    auto found = std::find_if(list.begin(), list.end(), [&](auto& each) { return each.id == id; });
    if (found == list.end())
        return;
    // Whole seconds, as the file keeps it, so the list and the file agree.
    found->lastConnectedAt = std::chrono::time_point_cast<qm::Date::duration>(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    save(std::move(list));
}

bool RemoteMachines::confirmRemove(const qm::RemoteMachine& machine) const
{
    // With nobody to ask, the answer is no, so nothing is removed unconfirmed.
    if (!m_hooks.runModal)
        return false;
    qm::Alert alert;
    alert.messageText = "Remove \u201C" + machine.name + "\u201D?";
    alert.informativeText = "Quillmoor forgets this remote machine. Nothing changes on the server.";
    alert.buttons = { { "Remove", false }, { "Cancel", false } };
    // Compares with the position in the list above, where Remove is 0. Reordering the buttons
    // would turn Cancel into consent.
    return m_hooks.runModal(alert).button == 0;
}

void RemoteMachines::requestEditor(std::optional<qm::RemoteMachine> editing, bool startsWithImport)
{
    if (m_hooks.showLibraryWindow)
        m_hooks.showLibraryWindow();
    // The random id makes each request distinct, even two in a row for the same machine.
    editorRequest.set(RemoteEditorRequest { qm::UUID::random(), std::move(editing), startsWithImport });
}

}
