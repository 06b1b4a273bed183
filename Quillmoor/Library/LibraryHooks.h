#pragma once

#include "QuillmoorKit/Downloads/DownloadsModel.h"
#include "QuillmoorKit/Downloads/DownloadsScan.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QWidget;

namespace qm {
class DisposableRuns;
}

namespace quillmoor {

// What the library window hands to other parts of the application: each is set by the part that
// owns the action (settings, clones, exports, deletion, remote machines, ...). An unset hook
// leaves its control disabled or does nothing.
struct LibraryHooks {
    using ItemHook = std::function<void(const std::shared_ptr<qm::VMItem>&)>;

    ItemHook showSettings;
    ItemHook runWithoutSaving;
    ItemHook takeSnapshot;
    ItemHook clone;
    ItemHook toggleTemplate;
    ItemHook exportVM;
    ItemHook moveTo;
    ItemHook share;
    ItemHook reclaimDiskSpace;
    ItemHook requestDelete;
    // Renames a stopped VM to the text as typed; the model cleans and checks it.
    std::function<void(const std::shared_ptr<qm::VMItem>&, const std::string&)> rename;
    std::function<void()> newRemoteMachine;
    std::function<std::vector<qm::RemoteMachine>()> remoteMachines;
    std::function<void(const std::vector<std::filesystem::path>&)> importForeignVMs;
    // The storage page.
    std::function<QWidget*()> makeStoragePage;
    // Tags, notes and icons of a VM.
    std::function<void(const std::string& text, const std::shared_ptr<qm::VMItem>&)> addTag;
    std::function<void(const std::string& tag, const std::shared_ptr<qm::VMItem>&)> removeTag;
    std::function<void(std::optional<qm::TagColor>, const std::string& tag)> setTagColor;
    std::function<void(const std::string& notes, const std::shared_ptr<qm::VMItem>&)> setNotes;
    std::function<void(const std::shared_ptr<qm::VMItem>&, std::optional<std::string> symbol)> setIcon;
    std::function<bool(const std::shared_ptr<qm::VMItem>&, const std::filesystem::path& image)> setCustomIcon;
    // The registry of runs without saving changes; the application's own when unset.
    std::function<std::shared_ptr<qm::DisposableRuns>()> disposableRuns;

    // Every hook above by name, with whether it is set: start-up's check that none is forgotten.
    std::vector<std::pair<std::string_view, bool>> hooks() const
    {
        return {
            { "showSettings", bool(showSettings) },
            { "runWithoutSaving", bool(runWithoutSaving) },
            { "takeSnapshot", bool(takeSnapshot) },
            { "clone", bool(clone) },
            { "toggleTemplate", bool(toggleTemplate) },
            { "exportVM", bool(exportVM) },
            { "moveTo", bool(moveTo) },
            { "share", bool(share) },
            { "reclaimDiskSpace", bool(reclaimDiskSpace) },
            { "requestDelete", bool(requestDelete) },
            { "rename", bool(rename) },
            { "newRemoteMachine", bool(newRemoteMachine) },
            { "remoteMachines", bool(remoteMachines) },
            { "importForeignVMs", bool(importForeignVMs) },
            { "makeStoragePage", bool(makeStoragePage) },
            { "addTag", bool(addTag) },
            { "removeTag", bool(removeTag) },
            { "setTagColor", bool(setTagColor) },
            { "setNotes", bool(setNotes) },
            { "setIcon", bool(setIcon) },
            { "setCustomIcon", bool(setCustomIcon) },
            { "disposableRuns", bool(disposableRuns) },
        };
    }
};

}
