#include "QuillmoorKit/AppModel/LeftoverCleanupModel.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/StorageModel.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Engine/QEMUOrphanReaper.h"
#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

    bool pathExists(const std::string& path)
    {
        std::error_code error;
        return fs::exists(fs::symlink_status(path, error));
    }

}

LeftoverCleanupModel::LeftoverCleanupModel(std::shared_ptr<AppModel> model)
    : probe(std::make_shared<SystemProcessProbe>())
    , m_model(std::move(model))
{
}

std::shared_ptr<LeftoverCleanupModel> LeftoverCleanupModel::make(std::shared_ptr<AppModel> model)
{
    return std::shared_ptr<LeftoverCleanupModel>(new LeftoverCleanupModel(std::move(model)));
}

std::shared_ptr<LeftoverCleanupModel> LeftoverCleanupModel::shared()
{
    static std::shared_ptr<LeftoverCleanupModel> instance;
    auto& model = AppModel::shared();
    if (!instance || instance->m_model.lock() != model) {
        instance = model ? make(model) : nullptr;
        if (instance)
            instance->storageChanged = [] {
                if (auto storage = StorageModel::shared())
                    storage->scan();
            };
    }
    return instance;
}

void LeftoverCleanupModel::scan()
{
    auto model = m_model.lock();
    if (!model || isScanning.get() || isCleaning.get())
        return;
    isScanning.set(true);
    m_running = model->spawn(scanTask());
}

void LeftoverCleanupModel::scanIfNeeded()
{
    if (!report.get())
        scan();
}

Task<> LeftoverCleanupModel::scanTask()
{
    auto model = m_model.lock();
    auto self = shared_from_this();
    std::vector<VMNeighbor> neighbors;
    std::set<fs::path> runningCopies;
    std::set<UUID> known;
    for (auto& item : model->itemList())
        neighbors.push_back({ item->bundle(), item->config() });
    for (auto& item : model->disposableItems()) {
        neighbors.push_back({ item->bundle(), item->config() });
        runningCopies.insert(item->bundle().url().parent_path());
    }
    for (auto& neighbor : neighbors)
        if (neighbor.config)
            known.insert(neighbor.config->id);
    // The preferences are read here, beside the store; the files in the background.
    auto preferences = LeftoverScan::orphanedPreferences(
        known, model->preferences().snapshot(), VMDefaultsRules::standard(), pathExists);
    auto scanning = background(
        model->utility(), [neighbors, runningCopies, locations = locations, probe = probe, now = model->now()] {
            return LeftoverScan::scan(
                neighbors, runningCopies, {}, Json::object(), VMDefaultsRules {}, locations, *probe, now, pathExists);
        });
    auto found = co_await scanning;
    found.preferences = preferences;
    report.set(found);
    isScanning.set(false);
}

void LeftoverCleanupModel::cleanUp()
{
    auto model = m_model.lock();
    if (!model || !report.get() || report.get()->isEmpty() || isCleaning.get())
        return;
    isCleaning.set(true);
    m_running = model->spawn(cleanupTask(*report.get()));
}

Task<> LeftoverCleanupModel::cleanupTask(LeftoverReport shown)
{
    auto model = m_model.lock();
    auto self = shared_from_this();
    auto cleaning = background(model->userInitiated(), [shown, locations = locations] {
        return LeftoverScan::cleanup(shown, locations, [](const fs::path& url) {
            std::error_code error;
            fs::remove_all(url, error);
            if (error)
                throw FileError("remove", url, error.value());
        });
    });
    auto result = co_await cleaning;
    // The preferences change only now, and only those of the report the user saw.
    auto& preferences = model->preferences();
    for (auto& key : shown.preferences.removedKeys)
        preferences.remove(key);
    for (auto& [key, list] : shown.preferences.rewrittenLists) {
        if (list.empty())
            preferences.remove(key);
        else
            preferences.setValue(key, Json(list));
    }
    if (!result.failures.empty()) {
        std::string failures;
        for (auto& failure : result.failures)
            failures += (failures.empty() ? "" : ", ") + failure;
        Logger("app.tarnwell.quillmoor", "runner").error("cleanup: couldn't remove %s", failures.c_str());
    }
    lastResult.set(result.summary());
    model->deletion().toast.show({ UUID::random(), result.summary(), std::nullopt, false, std::nullopt });
    if (model->services.downloadsChanged)
        model->services.downloadsChanged();
    if (storageChanged)
        storageChanged();
    isCleaning.set(false);
    report.set(std::nullopt);
    scan();
}

std::string LeftoverCleanupModel::cleanUpTitle() const
{
    if (isCleaning.get())
        return "Cleaning Up\u2026";
    if (auto& shown = report.get(); shown && !shown->isEmpty() && shown->totalBytes() >= 1'000'000)
        return "Clean Up " + VMFormat::bytes(shown->totalBytes());
    return "Clean Up";
}

}
