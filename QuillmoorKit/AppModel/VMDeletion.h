#pragma once

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Task.h"
#include "QuillmoorKit/AppModel/DeletePrompt.h"
#include "QuillmoorKit/AppModel/DeletionToast.h"
#include "QuillmoorKit/Engine/QEMUOrphanReaper.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/Storage/TrashLedger.h"
#include "QuillmoorKit/Storage/VMRemoval.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace qm {

class AppModel;

// The library model's deletion of a VM: the checks, the plan, the prompt, the removal with its
// activity entry, and what the model, the preferences, the Trash ledger and the notice are told
// afterwards. Three ways in: `confirmDelete` (asks), `requestDelete` (for callers that already
// have consent: installers included, for good unless told otherwise) and, for the control dispatcher,
// `deleteProblem` + `removalPlan` + `performRemoval` with a choice of its own. Main queue only.
class VMDeletion {
public:
    // Where the removal looks and what it calls; tests point it at their own folders.
    struct Environment {
        VMRemovalLocations locations = VMRemovalLocations::standard();
        std::filesystem::path ledgerURL = TrashLedger::defaultURL();
        std::filesystem::path trashFolder = TrashScan::userTrashURL();
        VMRemoval::MoveToTrash moveToTrash;
        VMRemoval::RemoveItem removeItem;
        std::shared_ptr<const QEMUProcessProbe> probe;
    };

    explicit VMDeletion(AppModel& model);

    Environment environment;
    DeletionToast toast;

    // Why the VM can't be deleted now: it runs, a copy of it runs, or it is busy. `afterwards` is
    // what to do once it is shut down, for a delete asked for with something else.
    std::optional<VMProblem> deleteProblem(const VMItem& item, std::string_view afterwards = "delete it") const;
    void confirmDelete(const std::shared_ptr<VMItem>& item);
    // Silent when refused.
    void requestDelete(const std::shared_ptr<VMItem>& item, VMRemovalMode mode = VMRemovalMode::permanent);
    // Built away from the main queue; never fails.
    Task<VMRemovalPlan> removalPlan(std::shared_ptr<VMItem> item);
    // A failure becomes an alert.
    Task<> removeAndReport(std::shared_ptr<VMItem> item, VMRemovalPlan plan, DeleteChoice choice);
    // Throws a VMProblem, a VMRemovalError or the file error; the install, the windows and the
    // files are as they were after a refusal.
    Task<VMRemovalResult> performRemoval(std::shared_ptr<VMItem> item, VMRemovalPlan plan, DeleteChoice choice);
    void finishRemoval(const std::shared_ptr<VMItem>& item, const VMRemovalPlan& plan, const VMRemovalResult& result);

    // The Trash ledger, read and written only on its own queue. Changes return at once.
    SerialQueue& trashLedgerQueue() { return m_ledgerQueue; }
    void recordTrashedVM(const TrashedVM& entry);
    void forgetTrashedVM(const TrashedVM& entry);
    struct TrashRows {
        std::vector<TrashRow> rows;
        TrashScan::Outcome listing;
    };
    // Prunes the ledger and merges it with the Trash; enters the ledger queue and waits, so call it
    // from background work, never from the main queue.
    TrashRows loadTrashRows();

    // The last task the entries scheduled, for tests.
    const Task<>& lastScheduled() const { return m_lastScheduled; }

private:
    Task<> confirmTask(std::shared_ptr<VMItem> item);
    Task<> requestTask(std::shared_ptr<VMItem> item, VMRemovalMode mode);
    std::vector<VMNeighbor> neighbors(const VMItem& item) const;
    void updateTrashLedger(const TrashedVM& entry, void (TrashLedger::*change)(const TrashedVM&));

    AppModel& m_model;
    SerialQueue m_ledgerQueue { "app.tarnwell.quillmoor.trash-ledger" };
    Task<> m_lastScheduled;
};

}
