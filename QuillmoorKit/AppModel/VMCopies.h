#pragma once

#include "Platform/Concurrency/Task.h"
#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Runtime/VMActivity.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class AppModel;

// Clones, and new VMs started from templates: both copy a VM's package into the library folder
// under the source's activity. Main queue only; the returned tasks are for callers that follow up.
namespace VMCopies {

    // Why the VM can't be copied now (for the menus and the control command), or none.
    std::optional<std::string> cloneUnavailableReason(const AppModel& model, const VMItem& item);

    // The menu's "Clone": the copy is named "<name> copy" and selected when done.
    Task<> clone(AppModel& model, const std::shared_ptr<VMItem>& item);

    // Copies the package in the background with progress and Cancel; `completion` gets the new
    // package. Nothing happens when the VM already has an activity.
    using CopyCompletion = std::function<Task<>(std::filesystem::path)>;
    Task<> copyVM(AppModel& model, const std::shared_ptr<VMItem>& source, std::optional<std::string> name,
        const std::string& title, CopyCompletion completion);

    // Copies the package into the library under a journal entry naming the work (`title`), with
    // progress; gives the copy's package. Runs off the main queue; fails with FileClonerError's
    // `cancelled` once `report` says to stop, leaving nothing of the copy.
    std::filesystem::path copyPackage(Preferences& preferences, const VMLibrary& library, const VMBundle& source,
        const std::string& sourceName, const std::optional<std::string>& name, const std::string& title,
        const VMActivity::ProgressReporter& report);

    // Reloads and selects the VM of the package; gives it, or none when it isn't listed.
    Task<std::shared_ptr<VMItem>> selectCopy(AppModel& model, std::filesystem::path bundle);

    // The names a VM made from a template must not take, in list order.
    std::vector<std::string> existingNames(const AppModel& model);

    // Starting a template asks for a name (the new-VM assistant's prompt, `newFromTemplatePrompt`
    // of the services) and copies it under that name; the copy starts when asked to.
    void startTemplate(AppModel& model, const std::shared_ptr<VMItem>& templateItem, bool startNow, bool recovery);
    Task<> startFromTemplate(
        AppModel& model, std::string name, bool startNow, const std::shared_ptr<VMItem>& templateItem, bool recovery);
    Task<> finishTemplateCopy(AppModel& model, std::filesystem::path bundle, bool startNow, bool recovery);

}

}
