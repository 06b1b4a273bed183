#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Concurrency/Task.h"
#include "QuillmoorKit/Storage/LeftoverScan.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qm {

class AppModel;
class QEMUProcessProbe;

// Finds and cleans up what the system kept for VMs that no longer exist, for the Leftovers section
// and the storage page. The preferences are judged and changed here on the main queue; the file
// work runs in the background. Main queue only.
class LeftoverCleanupModel : public std::enable_shared_from_this<LeftoverCleanupModel> {
public:
    static std::shared_ptr<LeftoverCleanupModel> make(std::shared_ptr<AppModel> model);
    // The application's one model, over `AppModel::shared()`; made on first use.
    static std::shared_ptr<LeftoverCleanupModel> shared();

    Observable<std::optional<LeftoverReport>> report;
    Observable<bool> isScanning { false };
    Observable<bool> isCleaning { false };
    Observable<std::optional<std::string>> lastResult;

    // Where it looks and how it judges engine runs; tests point them elsewhere.
    VMRemovalLocations locations = VMRemovalLocations::standard();
    std::shared_ptr<const QEMUProcessProbe> probe;
    // Told after a clean-up, for the storage page to measure again; unset does nothing.
    std::function<void()> storageChanged;

    // Refused while a scan or a clean-up runs.
    void scan();
    void scanIfNeeded();
    void cleanUp();
    std::string cleanUpTitle() const;

    // The task in flight, for tests.
    const Task<>& running() const { return m_running; }

private:
    explicit LeftoverCleanupModel(std::shared_ptr<AppModel> model);
    Task<> scanTask();
    Task<> cleanupTask(LeftoverReport report);

    std::weak_ptr<AppModel> m_model;
    Task<> m_running;
};

}
