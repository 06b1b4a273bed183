#include "QuillmoorKit/AppModel/DiskReclaimModel.h"

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Engine/QEMUMachineConfig.h"
#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm {

namespace fs = std::filesystem;

std::shared_ptr<DiskReclaimModel> DiskReclaimModel::make(AppModel& model)
{
    return std::shared_ptr<DiskReclaimModel>(new DiskReclaimModel(model));
}

DiskReclaimModel::DiskReclaimModel(AppModel& model)
    : m_model(model)
{
}

Subscription DiskReclaimModel::observe(std::function<void()> changed)
{
    auto request = m_request.subscribe([changed](const auto&) { changed(); });
    auto phase = m_phase.subscribe([changed](const auto&) { changed(); });
    auto both = std::make_shared<std::pair<Subscription, Subscription>>(std::move(request), std::move(phase));
    return Subscription([both] { *both = {}; });
}

bool DiskReclaimModel::canReclaim(const AppModel& model, const VMItem& item)
{
    auto state = item.runner()->state();
    return item.hasConfig() && (state == VMState::stopped || state == VMState::error)
        && !model.activity().isBusy(item.id());
}

fs::path DiskReclaimModel::diskOf(const VMBundle& bundle)
{
    std::error_code error;
    auto engineDisk = bundle.url() / std::string(QEMUBundleFile::disk);
    if (!fs::exists(bundle.disk(), error) && fs::is_regular_file(engineDisk, error))
        return engineDisk;
    return bundle.disk();
}

void DiskReclaimModel::open(const std::shared_ptr<VMItem>& item)
{
    if (!item || !canReclaim(m_model, *item))
        return;
    m_phase.set(Confirm {});
    m_request.set(Request { item });
}

Task<> DiskReclaimModel::start()
{
    if (!request())
        return {};
    auto item = request()->item;
    if (!canReclaim(m_model, *item))
        return {};
    auto flag = m_model.activity().begin(item->id(), "Reclaiming Disk Space\u2026", true);
    if (!flag)
        return {};
    m_flag = flag;
    m_phase.set(Working {});
    return m_model.spawn(run(std::move(item), std::move(flag)));
}

Task<> DiskReclaimModel::run(std::shared_ptr<VMItem> item, std::shared_ptr<CancelFlag> flag)
{
    auto self = shared_from_this();
    auto model = m_model.shared_from_this();
    auto id = item->id();
    auto disk = diskOf(item->bundle());
    std::weak_ptr<DiskReclaimModel> weak = self;
    auto reclaiming = background(model->userInitiated(), [weak, disk, id, flag] {
        return DiskReclaim::run(disk, [&](double fraction) {
            auto model = weak.lock();
            return model ? model->reportProgress(id, flag, fraction) : !flag->stopsWork();
        });
    });
    std::optional<DiskReclaimResult> result;
    std::string message;
    try {
        result = co_await reclaiming;
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
        message = "An unknown error occurred.";
    }
    if (result)
        m_phase.set(Done { *result });
    else
        m_phase.set(Failed { message });
    model->activity().end(id);
    if (m_flag == flag)
        m_flag = nullptr;
    item->refreshAllocatedBytes();
}

bool DiskReclaimModel::reportProgress(const UUID& id, const std::shared_ptr<CancelFlag>& flag, double fraction)
{
    std::weak_ptr<DiskReclaimModel> weak = weak_from_this();
    m_model.queue().async([weak, id, flag, fraction] {
        auto self = weak.lock();
        // A late report of a run that ended must not touch whatever runs on the VM now.
        if (!self || self->m_flag != flag)
            return;
        if (std::holds_alternative<Working>(self->phase()))
            self->m_phase.set(Working { fraction });
        self->m_model.activity().update(id, std::nullopt, fraction);
    });
    return !flag->stopsWork();
}

void DiskReclaimModel::cancel()
{
    if (std::holds_alternative<Working>(phase())) {
        if (m_flag)
            m_flag->cancel();
        return;
    }
    m_request.set(std::nullopt);
}

void DiskReclaimModel::close()
{
    m_request.set(std::nullopt);
}

ReclaimDiskSpaceSheet ReclaimDiskSpaceSheet::of(const AppModel& model, const DiskReclaimModel& reclaim)
{
    ReclaimDiskSpaceSheet sheet;
    auto item = reclaim.request() ? reclaim.request()->item : nullptr;
    std::string name = item ? item->name() : "";
    std::visit(
        [&](const auto& phase) {
            using P = std::decay_t<decltype(phase)>;
            if constexpr (std::is_same_v<P, DiskReclaimModel::Confirm>) {
                sheet.kind = Kind::confirm;
                sheet.message = "Frees the parts of \u201C" + name
                    + "\u201D\u2019s disk that only hold zeros. Nothing inside the VM changes.";
                sheet.notes.push_back(
                    "Uses " + VMFormat::bytes(item ? item->allocatedBytes() : 0) + " on this computer now.");
                sheet.showsFreeMoreSpace = true;
                sheet.cancelTitle = "Cancel";
                sheet.defaultTitle = "Reclaim";
                sheet.defaultEnabled = item && DiskReclaimModel::canReclaim(model, *item);
            } else if constexpr (std::is_same_v<P, DiskReclaimModel::Working>) {
                sheet.kind = Kind::working;
                sheet.fraction = phase.fraction;
                sheet.notes.push_back("Looking for empty space\u2026");
                sheet.cancelTitle = "Stop";
            } else if constexpr (std::is_same_v<P, DiskReclaimModel::Done>) {
                sheet.kind = Kind::done;
                sheet.message = phase.result.summary();
                sheet.notes = doneNotes(phase.result, name);
                sheet.defaultTitle = "Done";
            } else {
                sheet.kind = Kind::failed;
                sheet.message = phase.message;
                sheet.defaultTitle = "Done";
            }
        },
        reclaim.phase());
    return sheet;
}

std::vector<std::string> ReclaimDiskSpaceSheet::doneNotes(const DiskReclaimResult& result, const std::string& name)
{
    std::vector<std::string> notes;
    int64_t dropped = result.allocatedBefore - result.allocatedAfter;
    if (dropped > 0)
        notes.push_back(
            "\u201C" + name + "\u201D now uses " + VMFormat::bytes(result.allocatedAfter) + " on this computer.");
    uint64_t freed = dropped > 0 ? uint64_t(dropped) : 0;
    if (result.punchedBytes > freed && result.punchedBytes - freed > sharedBlocksNoteSlack)
        notes.push_back("Some of it is shared with snapshots or clones, so it's freed when they're deleted.");
    return notes;
}

std::string ReclaimDiskSpaceSheet::freeMoreSpaceText()
{
    return "Space a guest has deleted but not zeroed can't be found. Fill the guest's free space with zeros, delete "
           "that file, shut it down and reclaim again. On Linux:";
}

}
