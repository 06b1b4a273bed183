/*
 * Carries the edits of one VM's settings from the first copy to the stored file. Changes of the
 * fields, the item or the runner all end in one revision counter, which observers follow. A save
 * goes from a fresh review, through a question where one is needed, to `performSave`, which merges
 * the edits onto the item's current settings and passes them to `VMSettingsSave`. `adoptSaved`
 * then makes the stored settings the new original. The application model is held weakly, so it is
 * checked for before each use.
 */
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Configuration/MACAddress.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Rules/VMState.h"
#include "QuillmoorKit/VMSettings/VMSettingsSave.h"
#include "QuillmoorKit/VMSettings/VMSettingsTexts.h"

namespace qm {

// The subscriptions are made here and not in the constructor, because a weak pointer to the model
// needs the shared pointer that owns it. The callbacks keep only the weak one: the model owns its
// subscriptions, and a strong pointer in them would keep it alive for good.
std::shared_ptr<VMSettingsModel> VMSettingsModel::make(
    std::shared_ptr<VMItem> item, VMConfig config, std::shared_ptr<AppModel> app)
{
    std::shared_ptr<VMSettingsModel> model(new VMSettingsModel(std::move(item), std::move(config), std::move(app)));
    std::weak_ptr<VMSettingsModel> weak = model;
    auto bump = [weak] {
        if (auto self = weak.lock())
            self->m_revision.set(self->m_revision.get() + 1);
    };
    auto& following = model->m_following;
    following.push_back(model->m_original.subscribe([bump](const VMConfig&) { bump(); }));
    following.push_back(model->m_draft.subscribe([bump](const VMConfig&) { bump(); }));
    following.push_back(model->m_section.subscribe([bump](const VMSettingsSection&) { bump(); }));
    following.push_back(model->m_saveError.subscribe([bump](const std::optional<std::string>&) { bump(); }));
    following.push_back(model->m_freeDiskGB.subscribe([bump](const std::optional<int64_t>&) { bump(); }));
    following.push_back(model->m_item->runner()->observe(bump));
    following.push_back(model->m_item->observe([weak, bump] {
        auto self = weak.lock();
        if (!self)
            return;
        // Only a change of the stored settings is adopted; the item tells of many other things.
        if (self->m_item->config() != self->m_seenItemConfig) {
            // Noted even if `adoptItemConfig` then declines because of unsaved edits, so the same
            // stored settings aren't offered again at the item's next notice.
            self->m_seenItemConfig = self->m_item->config();
            self->adoptItemConfig();
        }
        bump();
    }));
    return model;
}

// `m_seenItemConfig` reads the member `m_item`, as the parameter has been moved from by then. This
// relies on `m_item` being declared first in the class.
VMSettingsModel::VMSettingsModel(std::shared_ptr<VMItem> item, VMConfig config, std::shared_ptr<AppModel> app)
    : m_item(std::move(item))
    , m_app(app)
    , m_original(config)
    , m_draft(config)
    , m_seenItemConfig(m_item->config())
{
    engineRoot = []() -> std::optional<std::filesystem::path> {
        // Set up from the system's packages here too, rather than asked for first.
        if (auto installation = EngineStore::shared().setUpNow())
            return installation->root;
        return std::nullopt;
    };
    measureFreeSpace();
}

VMSettingsModel::~VMSettingsModel() = default;

Subscription VMSettingsModel::observe(std::function<void()> changed)
{
    return m_revision.subscribe([changed = std::move(changed)](const uint64_t&) { changed(); });
}

bool VMSettingsModel::isActive() const
{
    // The qualifier is needed: without it the name would find this member function, which takes no
    // argument.
    return qm::isActive(m_item->runner()->state());
}

// Run state and saved state are read at each call, but free space is the figure `measureFreeSpace`
// last took. Without the application model the host's values stay at the defaults of
// `VMSettingsContext`.
VMSettingsContext VMSettingsModel::context() const
{
    VMSettingsContext context;
    if (auto app = m_app.lock()) {
        context.hostCPUs = app->host().cpuCount;
        context.hostMemoryMB = app->host().memoryMB;
    }
    context.freeDiskGB = m_freeDiskGB.get();
    context.isActive = isActive();
    context.hasSavedState = m_item->hasSavedState();
    return context;
}

VMSettingsReview VMSettingsModel::review() const
{
    return VMSettingsValidator::review(m_original.get(), m_draft.get(), context());
}

std::vector<VMSettingsSection> VMSettingsModel::visibleSections() const
{
    return VMSettingsSections::visibleSections(m_original.get().spec.guest);
}

// Gigabytes are decimal and rounded down: 1,999,999,999 bytes count as 1. The value is empty, not
// zero, when there is no application model, no capacity function, or no usable answer from it.
void VMSettingsModel::measureFreeSpace()
{
    std::optional<int64_t> gigabytes;
    if (auto app = m_app.lock(); app && app->availableCapacity)
        if (auto bytes = app->availableCapacity(m_item->bundle().url()); bytes && *bytes >= 0)
            gigabytes = *bytes / 1'000'000'000;
    m_freeDiskGB.set(gigabytes);
}

void VMSettingsModel::adoptItemConfig()
{
    auto& stored = m_item->config();
    if (!stored || *stored == m_original.get())
        return;
    // Has to be asked before either copy is replaced, since the review compares the draft with the
    // old original.
    if (review().hasChanges())
        return;
    m_original.set(*stored);
    m_draft.set(*stored);
}

void VMSettingsModel::regenerateMACAddress()
{
    // Only the draft gets the address. `performSave` later sees that it differs from the stored
    // one and reports a change of identity.
    auto address = MACAddress::random().description();
    m_draft.modify([&](VMConfig& draft) { draft.network.macAddress = address; });
}

void VMSettingsModel::revert()
{
    m_draft.set(m_original.get());
    m_saveError.set(std::nullopt);
}

void VMSettingsModel::ask(const Alert& alert, std::function<void(AlertResponse)> answer)
{
    if (presentAlert)
        return presentAlert(alert, std::move(answer));
    auto app = m_app.lock();
    if (!app)
        return;
    app->prompter().runSheet(alert, std::nullopt, std::move(answer));
}

// `afterSave` may be empty, so each path checks it before the call. A review that can't be applied
// ends here with false, before any question is put.
void VMSettingsModel::confirmThenSave(std::function<void(bool)> afterSave)
{
    auto current = review();
    if (!current.canApply()) {
        if (afterSave)
            afterSave(false);
        return;
    }
    auto alert = VMSettingsTexts::saveConfirmation(current, m_item->name());
    if (!alert) {
        bool saved = performSave(current);
        if (afterSave)
            afterSave(saved);
        return;
    }
    std::weak_ptr<VMSettingsModel> weak = shared_from_this();
    // The model is held weakly while the question is up: if it is gone when the answer comes,
    // nothing is saved and `afterSave` isn't run.
    ask(*alert, [weak, afterSave = std::move(afterSave)](AlertResponse response) {
        auto self = weak.lock();
        if (!self)
            return;
        // The VM may have changed state while the question was up.
        bool saved = response.button == 0 && self->performSave(self->review());
        if (afterSave)
            afterSave(saved);
    });
}

void VMSettingsModel::requestSave()
{
    confirmThenSave({});
}

void VMSettingsModel::requestSaveAndClose(std::function<void(bool)> done)
{
    confirmThenSave(std::move(done));
}

bool VMSettingsModel::performSave(const VMSettingsReview& review)
{
    if (!review.canApply())
        return false;
    if (!m_item->config())
        return false;
    auto current = *m_item->config();
    // Only what differs between original and draft is laid over the item's current settings. If
    // the draft sets 3 CPUs while another editor has stored new notes, the result has both.
    auto merged = VMSettingsFields::changes(m_original.get(), m_draft.get(), current);
    // A new name is carried out by the library's rename, which also moves the folder.
    merged.spec.name = current.spec.name;

    std::optional<IdentityChange> identity;
    // Compared with the stored address, not the original's, so an address that is already stored
    // doesn't count as a new identity.
    if (merged.network.macAddress != current.network.macAddress)
        identity = IdentityChange::networkCard;
    auto saved = VMSettingsSave::perform(*m_item, merged, review, identity, engineRoot);
    if (saved.outcome == VMSettingsSave::Outcome::refused) {
        m_saveError.set(std::move(saved.failure));
        return false;
    }
    if (saved.outcome == VMSettingsSave::Outcome::partlySaved)
        return keepSaved(std::move(saved.failure));

    // Comes after the settings are written and before `adoptSaved`, so that the original and the
    // draft take on the new name as well.
    if (auto app = m_app.lock(); review.newName && app)
        app->rename(m_item, *review.newName);
    m_saveError.set(std::nullopt);
    adoptSaved(std::nullopt);
    return true;
}

bool VMSettingsModel::keepSaved(std::string failure)
{
    // What was stored is the window's original now; what wasn't stays an edit of it.
    std::optional<VMConfig> left;
    // Must be worked out before `adoptSaved` replaces the original. If memory was stored but a
    // disk edit from 64 to 80 GB failed, the stored settings still say 64; laying the edits over
    // them gives the new memory and 80, and only the disk remains as a change.
    if (m_item->config())
        left = VMSettingsFields::changes(m_original.get(), m_draft.get(), *m_item->config());
    m_saveError.set(std::move(failure));
    adoptSaved(left);
    return false;
}

void VMSettingsModel::adoptSaved(const std::optional<VMConfig>& draft)
{
    // Marks these settings as seen, so a later notice from the item doesn't treat them as another
    // editor's change.
    m_seenItemConfig = m_item->config();
    if (m_item->config()) {
        m_original.set(*m_item->config());
        m_draft.set(draft ? *draft : *m_item->config());
    }
    // A save can grow the disk or discard a saved state, so the free space and the item's
    // allocated size are both taken again.
    measureFreeSpace();
    m_item->refreshAllocatedBytes();
    if (auto app = m_app.lock())
        app->windows().refresh(m_item->id());
}

}
