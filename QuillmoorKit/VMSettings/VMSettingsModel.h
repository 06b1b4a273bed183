#pragma once

#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Rules/VMSettingsSection.h"
#include "QuillmoorKit/Rules/VMSettingsValidator.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class AppModel;

// The editing state behind one VM's settings window: the stored settings when editing began
// (`original`) and the edited copy the sections bind to (`draft`). Every judgement (what changed,
// what is locked, what is wrong) is worked out afresh from the two and the VM's live state, so a
// VM that starts or stops while the window is open changes them at once. Main queue only.
//
// Drives, network cards, port forwards and shared folders are not edited here: their editors
// store at once through the item, and an open window takes that over (`adoptItemConfig`).
class VMSettingsModel : public std::enable_shared_from_this<VMSettingsModel> {
public:
    // Where the save's questions go: a sheet on the given window, or an application-modal alert.
    // The window's side sets it; unset, the application model's prompter places the alert.
    using AlertPresenter = std::function<void(const Alert&, std::function<void(AlertResponse)>)>;

    static std::shared_ptr<VMSettingsModel> make(
        std::shared_ptr<VMItem> item, VMConfig config, std::shared_ptr<AppModel> app);
    ~VMSettingsModel();

    const std::shared_ptr<VMItem>& item() const { return m_item; }
    // The application model the window was opened from; none once it is gone.
    std::shared_ptr<AppModel> app() const { return m_app.lock(); }
    const VMConfig& original() const { return m_original.get(); }
    const VMConfig& draft() const { return m_draft.get(); }
    void setDraft(VMConfig draft) { m_draft.set(std::move(draft)); }
    // Changes the draft in place; observers hear of it only when it ends up different.
    template <typename Change> void editDraft(Change&& change) { m_draft.modify(std::forward<Change>(change)); }
    VMSettingsSection section() const { return m_section.get(); }
    void setSection(VMSettingsSection section) { m_section.set(section); }
    const std::optional<std::string>& saveError() const { return m_saveError.get(); }
    const std::optional<int64_t>& freeDiskGB() const { return m_freeDiskGB.get(); }

    // The host, free space and the VM's run state as they are now.
    VMSettingsContext context() const;
    VMSettingsReview review() const;
    bool hasChanges() const { return review().hasChanges(); }
    // The VM's runner is in any state but stopped or error.
    bool isActive() const;
    // The sections the sidebar lists, by the guest of `original` (never of the draft).
    std::vector<VMSettingsSection> visibleSections() const;

    // Told after anything the window draws from changed: the model's fields, the item (its stored
    // settings, name, saved state) or the runner's state.
    [[nodiscard]] Subscription observe(std::function<void()> changed);

    // Takes the item's stored settings as both copies when there are no unsaved edits.
    void adoptItemConfig();
    void regenerateMACAddress();
    // Save: confirms a save that discards the saved state or grows the disk, then saves.
    void requestSave();
    // The close prompt's Save: as `requestSave`, then runs `done` with whether it saved: false where
    // the confirmation was declined or the save failed, and the window stays.
    void requestSaveAndClose(std::function<void(bool saved)> done);
    // Saves without asking; false when nothing was saved (the reason is in `saveError`).
    bool performSave(const VMSettingsReview& review);
    void revert();

    AlertPresenter presentAlert;
    // The installed engine's folder; the engine store's by default.
    std::function<std::optional<std::filesystem::path>()> engineRoot;

private:
    VMSettingsModel(std::shared_ptr<VMItem> item, VMConfig config, std::shared_ptr<AppModel> app);
    void measureFreeSpace();
    void ask(const Alert& alert, std::function<void(AlertResponse)> answer);
    void confirmThenSave(std::function<void(bool saved)> afterSave);
    // A save that stopped after the settings were stored: says `failure`, which tells what was
    // done, and keeps what wasn't as edits. Always false.
    bool keepSaved(std::string failure);
    // The stored settings as the original, and as the draft unless one is given.
    void adoptSaved(const std::optional<VMConfig>& draft);

    std::shared_ptr<VMItem> m_item;
    std::weak_ptr<AppModel> m_app;
    Observable<VMConfig> m_original;
    Observable<VMConfig> m_draft;
    Observable<VMSettingsSection> m_section { VMSettingsSection::general };
    Observable<std::optional<std::string>> m_saveError;
    Observable<std::optional<int64_t>> m_freeDiskGB;
    std::optional<VMConfig> m_seenItemConfig;
    Observable<uint64_t> m_revision { 0 };
    std::vector<Subscription> m_following;
};

}
