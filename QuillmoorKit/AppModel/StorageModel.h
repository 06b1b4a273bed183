#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Concurrency/Task.h"
#include "QuillmoorKit/Storage/StorageMeasure.h"
#include "QuillmoorKit/Storage/TrashLedger.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace qm {

class AppModel;

// What each VM, the image cache and the Trash take of the library's volume, for the storage page.
// One scan at a time runs its file work in the background; requests made meanwhile fold into one
// more scan. Main queue only.
class StorageModel : public std::enable_shared_from_this<StorageModel> {
public:
    static std::shared_ptr<StorageModel> make(std::shared_ptr<AppModel> model);
    // The application's one model, over `AppModel::shared()`; made on first use.
    static std::shared_ptr<StorageModel> shared();

    Observable<std::optional<StorageOverview>> overview;
    Observable<bool> isScanning { false };
    Observable<std::vector<TrashRow>> trashed;
    Observable<bool> canListTrash { true };
    bool rescanRequested() const { return m_rescanRequested; }

    // The image cache measured; the standard one unless a test points elsewhere.
    std::filesystem::path imageCache;

    void scan();
    // Asks, then deletes the package from the Trash for good.
    void deletePermanently(const TrashedVM& entry);

    // The scan and the deletion in flight, for tests.
    const Task<>& scanning() const { return m_scanning; }
    const Task<>& deleting() const { return m_deleting; }
    // How many scans ran to the end.
    int finishedScans() const { return m_finishedScans; }

private:
    explicit StorageModel(std::shared_ptr<AppModel> model);
    static Task<> scanTask(
        std::weak_ptr<StorageModel> self, std::shared_ptr<AppModel> model, std::filesystem::path imageCache);
    Task<> deleteTask(TrashedVM entry);

    std::weak_ptr<AppModel> m_model;
    bool m_rescanRequested = false;
    int m_finishedScans = 0;
    Task<> m_scanning;
    Task<> m_deleting;
};

}
