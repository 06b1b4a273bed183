#include "QuillmoorKit/AppModel/VMCopies.h"

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/Bundles/FileCloner.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>

namespace qm::VMCopies {

namespace fs = std::filesystem;

std::optional<std::string> cloneUnavailableReason(const AppModel& model, const VMItem& item)
{
    return VMFileOperations::unavailableReason(model, item, "Shut down or suspend to clone", "Shut down to clone");
}

Task<> clone(AppModel& model, const std::shared_ptr<VMItem>& item)
{
    if (cloneUnavailableReason(model, *item))
        return {};
    if (model.volumeSupportsCloning(item->bundle().url()) == false
        && !model.confirmFullCopyClone("Cloning", VMLibrary::duplicateBytes(item->bundle())))
        return {};
    std::weak_ptr<AppModel> weak = model.weak_from_this();
    return copyVM(model, item, std::nullopt, "Cloning…", [weak](fs::path bundle) -> Task<> {
        if (auto self = weak.lock()) {
            auto selecting = selectCopy(*self, bundle);
            co_await selecting;
        }
    });
}

fs::path copyPackage(Preferences& preferences, const VMLibrary& library, const VMBundle& source,
    const std::string& sourceName, const std::optional<std::string>& name, const std::string& title,
    const VMActivity::ProgressReporter& report)
{
    // Against what the copy copies, not the whole package: snapshots and saved state stay behind.
    // In the unit the copy reports, so a sparse disk's bar fills as the copy ends. An empty measure
    // counts as one byte: the first report then fills the bar. Measured here, with the copy: a disk
    // of many extents takes a while to walk.
    auto total = std::max<int64_t>(1, VMLibrary::duplicateDataBytes(source));
    return VMFileOperations::journaled(preferences, library.root, sourceName, title, [&] {
        return library
            .duplicate(source, name, FileCloner { true }, [&](int64_t copied) { return report(copied, total); })
            .bundle.url();
    });
}

namespace {
    Task<> copyTask(std::shared_ptr<AppModel> model, std::shared_ptr<VMItem> source, std::optional<std::string> name,
        std::string title, VMActivity::ProgressReporter report, CopyCompletion completion)
    {
        auto library = model->library();
        auto bundle = source->bundle();
        auto& preferences = model->preferences();
        auto copying = background(model->userInitiated(), [=, &preferences, sourceName = source->name()] {
            return copyPackage(preferences, library, bundle, sourceName, name, title, report);
        });
        std::exception_ptr failure;
        fs::path made;
        try {
            made = co_await copying;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!VMFileOperations::isCancelled(failure))
                model->presentErrorAlert(
                    "Couldn't Clone “" + VMFormat::isolated(source->name()) + "”", failure, source.get());
        } else if (completion) {
            auto finishing = completion(made);
            co_await finishing;
        }
        model->activity().end(source->id());
    }
}

Task<> copyVM(AppModel& model, const std::shared_ptr<VMItem>& source, std::optional<std::string> name,
    const std::string& title, CopyCompletion completion)
{
    auto flag = model.activity().begin(source->id(), title, true);
    if (!flag)
        return {};
    auto report = model.activity().progressReporter(source->id(), flag);
    return model.spawn(
        copyTask(model.shared_from_this(), source, std::move(name), title, report, std::move(completion)));
}

Task<std::shared_ptr<VMItem>> selectCopy(AppModel& model, fs::path bundle)
{
    auto reloading = model.reloadLibrary();
    co_await reloading;
    auto path = VMBundle::standardized(bundle);
    for (auto& item : model.itemList())
        if (item->bundle().url() == path) {
            model.setSelection(item->id());
            co_return item;
        }
    co_return nullptr;
}

std::vector<std::string> existingNames(const AppModel& model)
{
    std::vector<std::string> names;
    for (auto& item : model.itemList())
        names.push_back(item->config() ? item->config()->name() : item->bundle().url().stem().string());
    return names;
}

void startTemplate(AppModel& model, const std::shared_ptr<VMItem>& templateItem, bool startNow, bool recovery)
{
    if (cloneUnavailableReason(model, *templateItem) || !model.services.newFromTemplatePrompt)
        return;
    std::weak_ptr<AppModel> weak = model.weak_from_this();
    model.services.newFromTemplatePrompt(
        templateItem, existingNames(model), startNow, [weak, templateItem, recovery](std::string name, bool start) {
            if (auto self = weak.lock())
                startFromTemplate(*self, std::move(name), start, templateItem, recovery);
        });
}

Task<> startFromTemplate(
    AppModel& model, std::string name, bool startNow, const std::shared_ptr<VMItem>& templateItem, bool recovery)
{
    if (cloneUnavailableReason(model, *templateItem))
        return {};
    if (model.volumeSupportsCloning(templateItem->bundle().url()) == false
        && !model.confirmFullCopyClone("Starting a Template", VMLibrary::duplicateBytes(templateItem->bundle())))
        return {};
    std::weak_ptr<AppModel> weak = model.weak_from_this();
    return copyVM(
        model, templateItem, std::move(name), "Creating VM…", [weak, startNow, recovery](fs::path bundle) -> Task<> {
            if (auto self = weak.lock()) {
                auto finishing = finishTemplateCopy(*self, bundle, startNow, recovery);
                co_await finishing;
            }
        });
}

Task<> finishTemplateCopy(AppModel& model, fs::path bundle, bool startNow, bool recovery)
{
    auto keep = model.shared_from_this();
    auto selecting = selectCopy(model, bundle);
    auto item = co_await selecting;
    if (item && startNow)
        model.start(item, recovery);
}

}
