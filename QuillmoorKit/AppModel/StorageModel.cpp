/*
 * Measures disk use for the storage page and deletes trashed packages after a confirmation. scan()
 * spawns a coroutine that copies what it needs from the library, hands the file work to a
 * background queue and then publishes the results through the observables. deletePermanently()
 * asks first, spawns the deletion and ends in another scan(), so the page follows what is on disk.
 * The link to AppModel is weak, so each entry point locks it and does nothing once it is gone.
 */
#include "QuillmoorKit/AppModel/StorageModel.h"

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Downloads/DownloadsScan.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Storage/VMRemoval.h"

namespace qm {

namespace {

    // Plain values copied out of a VM's item, so the background closure never touches the item
    // itself.
    struct Snapshot {
        UUID id;
        std::string name;
        VMBundle bundle;
    };

    // What the background work hands back in one piece. The refusal has its own flag because rows
    // can still hold ledger entries when the Trash folder can't be listed.
    struct Measured {
        StorageOverview overview;
        std::vector<TrashRow> rows;
        bool notPermitted = false;
    };

}

StorageModel::StorageModel(std::shared_ptr<AppModel> model)
    : imageCache(QuillmoorPaths::images())
    , m_model(std::move(model))
{
}

std::shared_ptr<StorageModel> StorageModel::make(std::shared_ptr<AppModel> model)
{
    return std::shared_ptr<StorageModel>(new StorageModel(std::move(model)));
}

std::shared_ptr<StorageModel> StorageModel::shared()
{
    static std::shared_ptr<StorageModel> instance;
    auto& model = AppModel::shared();
    // A new library model (tests make one each) gets a model of its own.
    if (!instance || instance->m_model.lock() != model)
        instance = model ? make(model) : nullptr;
    return instance;
}

void StorageModel::scan()
{
    auto model = m_model.lock();
    if (!model)
        return;
    // Four calls in a row start one scan and leave one request, so two scans run, not four.
    if (isScanning.get()) {
        m_rescanRequested = true;
        return;
    }
    isScanning.set(true);
    // The task gets a weak reference because this object owns the task. The cache path is passed
    // by value, so changing it during a scan affects the next one.
    m_scanning = model->spawn(scanTask(weak_from_this(), model, imageCache));
}

Task<> StorageModel::scanTask(
    std::weak_ptr<StorageModel> self, std::shared_ptr<AppModel> model, std::filesystem::path imageCache)
{
    std::vector<Snapshot> library;
    for (auto& item : model->itemList())
        library.push_back({ item->id(), item->name(), item->bundle() });
    auto root = model->libraryRoot();
    auto measuring = background(model->utility(), [library, root, imageCache, model] {
        Measured measured;
        for (auto& vm : library)
            measured.overview.entries.push_back({ vm.id, vm.name, StorageMeasure::bundleUsage(vm.bundle) });
        measured.overview.cacheBytes = sizeOnDisk(ImageCache { imageCache });
        measured.overview.cloudImageBytes = cloudImageBytes(ImageCache { imageCache });
        measured.overview.volume = VolumeCapacity::measure(root);
        // Enters the ledger's queue and waits there, never from the main queue.
        auto trash = model->deletion().loadTrashRows();
        measured.rows = trash.rows;
        measured.notPermitted = trash.listing.kind == TrashScan::Outcome::Kind::notPermitted;
        return measured;
    });
    auto measured = co_await measuring;
    auto alive = self.lock();
    if (!alive)
        co_return;
    alive->overview.set(measured.overview);
    alive->trashed.set(measured.rows);
    alive->canListTrash.set(!measured.notPermitted);
    // Lowered after the results are set, so whoever watches the flag finds them in place, and
    // before the scan() below, which would otherwise only record another request.
    alive->isScanning.set(false);
    ++alive->m_finishedScans;
    if (alive->m_rescanRequested) {
        // Cleared before the new scan starts; left set, it would make every scan start another.
        alive->m_rescanRequested = false;
        alive->scan();
    }
}

void StorageModel::deletePermanently(const TrashedVM& entry)
{
    auto model = m_model.lock();
    if (!model)
        return;
    Alert alert;
    alert.style = Alert::Style::critical;
    alert.messageText = "Delete \u201c" + entry.name + "\u201d Permanently?";
    alert.informativeText = "It's removed from the Trash and can't be recovered. " + VMFormat::bytes(entry.bytes)
        + " is freed right away.";
    // Return presses Cancel, so nothing is deleted by a reflex.
    alert.buttons = { { "Delete Permanently", true }, { "Cancel", false } };
    alert.returnButton = 1;
    alert.cancelButton = 1;
    // The answer is an index into the buttons above: 0 deletes, and anything else leaves the
    // package alone.
    if (model->prompter().runModal(alert).button != 0)
        return;
    m_deleting = model->spawn(deleteTask(entry));
}

// Takes the entry by value, since the caller's reference may be gone when the coroutine resumes.
Task<> StorageModel::deleteTask(TrashedVM entry)
{
    auto model = m_model.lock();
    if (!model)
        co_return;
    auto self = shared_from_this();
    // A failure comes back as its message, so the alert is shown after the await and not from the
    // background closure.
    auto removing = background(model->userInitiated(), [url = entry.trashURL]() -> std::optional<std::string> {
        try {
            TrashScan::deleteForGood(url);
            return std::nullopt;
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    });
    auto failure = co_await removing;
    if (failure) {
        model->prompter().presentProblem(VMProblem("Couldn't Delete \u201c" + entry.name + "\u201d",
                                             *failure + " Empty the Trash in your file manager to free its space."),
            std::nullopt);
    } else {
        // Forgotten only after the deletion succeeded; a package that is still there keeps its
        // ledger entry.
        model->deletion().forgetTrashedVM(entry);
        VMRemovalResult result;
        result.mode = VMRemovalMode::permanent;
        result.freedNowBytes = entry.bytes;
        model->deletion().toast.show({ UUID::random(), result.summary(), std::nullopt, false, std::nullopt });
    }
    // Runs after success and failure alike, and folds into a scan already under way.
    scan();
}

}
