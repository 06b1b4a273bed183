#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Core/Error.h"
#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/Bundles/DisposableClones.h"
#include "QuillmoorKit/Rules/VMProblem.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qm {

class AppModel;

// Why a run without saving changes couldn't start, in words for the control client.
class DisposableRunError : public Error {
public:
    using Error::Error;
};

// Runs without saving changes: a throw-away copy of a VM's package in its own UUID folder under
// the Disposable cache folder, run under a new item id with its own window and runner, and
// deleted as soon as its runner stops being active. Nothing flows back to the original.
// Main queue only.
class DisposableRuns : public std::enable_shared_from_this<DisposableRuns> {
public:
    // Removes every copy an earlier process left behind (when the model holds the instance lock),
    // answers the model's questions about copies from then on, and schedules the model's launch
    // sweep of staging folders.
    static std::shared_ptr<DisposableRuns> make(AppModel& model, const std::filesystem::path& root);
    // The application's registry: made the first time, over the model the application made.
    static std::shared_ptr<DisposableRuns> launch(AppModel& model);
    static const std::shared_ptr<DisposableRuns>& shared();

    const std::vector<std::shared_ptr<VMItem>>& items() const { return m_items; }
    const std::map<UUID, UUID>& originals() const { return m_originals; }
    const DisposableClones& clones() const { return m_clones; }
    // Told when `items` changed.
    [[nodiscard]] Subscription observe(std::function<void()> changed);

    bool isDisposable(const UUID& id) const { return m_originals.count(id) != 0; }
    std::shared_ptr<VMItem> original(const VMItem& copy) const;
    std::shared_ptr<VMItem> runningCopy(const VMItem& original) const;
    std::optional<VMProblem> launchProblem(const VMItem& item) const;

    // The Start button: with Option held a start runs without saving changes.
    void startOrRunWithoutSaving(VMAction action, const std::shared_ptr<VMItem>& item, bool optionHeld);
    // The interactive way in; problems are shown. The task is for callers that follow up.
    Task<> runWithoutSaving(const std::shared_ptr<VMItem>& item);
    // The control command's way in: no questions, failures thrown (DisposableRunError, VMProblem
    // or the copy's own error).
    Task<> startThrowawayCopy(std::shared_ptr<VMItem> item);
    // Registers the copy and starts it; throws as the control command's way does.
    Task<> startCopy(std::filesystem::path copy, std::shared_ptr<VMItem> original);

    void copyActivityChanged(const std::shared_ptr<VMItem>& copy, bool active);
    std::optional<VMProblem> restartBlocked(const std::shared_ptr<VMItem>& copy) const;
    void announceRunState(const std::shared_ptr<VMItem>& copy, bool active);
    // Ends a run and deletes the copy; a run already ended is left alone.
    void endRun(const std::shared_ptr<VMItem>& copy);

    // The VM window asks before it closes on an active copy, as a sheet; true stops and discards.
    void confirmStopAndDiscard(const VMItem& copy, std::function<void(bool)> completion);
    static Alert stopAndDiscardAlert(const VMItem& copy);
    // The answer of that question.
    Task<> stopAfterWindowClose(bool confirmed, const std::shared_ptr<VMItem>& copy);

private:
    DisposableRuns(AppModel& model, const std::filesystem::path& root);
    int macOSCount(const std::optional<UUID>& excluded) const;
    Task<> startCopyTask(std::filesystem::path copy, std::shared_ptr<VMItem> original);
    Task<> interactiveRun(std::shared_ptr<VMItem> item);
    Task<std::filesystem::path> makeClone(std::shared_ptr<VMItem> item);
    void changed() { m_revision.set(m_revision.get() + 1); }

    std::weak_ptr<AppModel> m_model;
    std::vector<std::shared_ptr<VMItem>> m_items;
    std::map<UUID, UUID> m_originals;
    DisposableClones m_clones;
    Observable<uint64_t> m_revision { 0 };
};

}
