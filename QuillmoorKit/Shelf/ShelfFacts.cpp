/*
 * Collects what the shelf shows about one VM from the item, its runner and the app model into
 * plain values. `of` gathers the general facts; `menuFacts` starts from them and adds what only
 * the menu needs, so both agree on state and busyness. Nothing is cached here, so the facts
 * describe the moment of the call and must be gathered again after a change.
 */
#include "QuillmoorKit/Shelf/ShelfFacts.h"

#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"

namespace qm {

VMFacts ShelfFacts::of(const AppModel& model, const VMItem& item)
{
    VMFacts facts;
    facts.name = item.name();
    facts.readable = item.hasConfig();
    // May be null when the configuration can't be read, so each use below checks it first.
    const auto& config = item.config();
    facts.installed = config && config->isInstalled();
    facts.state = item.runner()->state();
    facts.hasSavedState = item.hasSavedState();
    facts.savedStateDate = item.savedStateDate();
    facts.hasThumbnail = thumbnail(model, item) != nullptr;
    const auto& phases = model.installs()->phases.get();
    // A VM without an entry among the installs leaves `phase` at its default.
    if (auto found = phases.find(item.id()); found != phases.end())
        facts.phase = found->second;
    facts.installError = config && config->pendingInstall && config->pendingInstall->lastError.has_value();
    facts.downloadPaused = model.installs()->isPaused(item.id());
    // The stage is worked out only for an installed VM, from its configuration and the space its
    // disk takes up.
    if (config && config->isInstalled())
        facts.stage = InstallerSession::stage(*config, item.diskAllocatedBytes());
    facts.guest = config ? config->spec.guest : GuestOS::linux;
    facts.glyph = OSGlyphFace::of(config);
    facts.isTemplate = config && config->isTemplate;
    facts.busy = model.activity().isBusy(item.id());
    facts.summary = item.summary(model.host().arch);
    return facts;
}

// Goes through the screenshot privacy preference. `of` sets `hasThumbnail` by calling this, so the
// flag follows the same preference as the picture.
std::shared_ptr<const VMThumbnail> ShelfFacts::thumbnail(const AppModel& model, const VMItem& item)
{
    return ThumbnailStore::shownThumbnail(item, ScreenshotPrivacy::shared(model.preferences()));
}

// `item` must not be null, as it is dereferenced at once; `runs` is only handed on to
// `ManageMenu::facts`.
ShelfMenuFacts ShelfFacts::menuFacts(
    const AppModel& model, const std::shared_ptr<VMItem>& item, const DisposableRuns* runs)
{
    auto facts = of(model, *item);
    ShelfMenuFacts menu;
    menu.state = facts.state;
    menu.busy = facts.busy;
    // Uses the busy flag already read, so the rules can't disagree with `menu.busy`.
    menu.rules = item->runner()->controlRules(facts.busy);
    menu.readable = facts.readable;
    menu.installed = facts.installed;
    menu.isTemplate = facts.isTemplate;
    menu.hasSavedState = facts.hasSavedState;
    // `readable` is tested too because `of` fills in a guest even without a configuration.
    menu.macOSGuest = facts.readable && facts.guest == GuestOS::macOS;
    menu.canStartInRecovery = model.canStartInRecovery(item);
    menu.hasDriver = item->runner()->driver() != nullptr;
    menu.installError = facts.installError;
    menu.downloadPaused = facts.downloadPaused;
    menu.snapshotUnavailable = model.snapshotUnavailableReason(*item);
    menu.fileOperationUnavailable = VMFileOperations::fileOperationUnavailableReason(model, *item);
    menu.manage = ManageMenu::facts(model, item, runs);
    return menu;
}

// Needs a download in progress whose source has a remote URL and no local path; a source with both
// doesn't qualify.
bool ShelfFacts::canPauseDownload(const VMConfig& config, const std::optional<InstallPhase>& phase)
{
    return phase && phase->kind == InstallPhase::Kind::downloading && config.pendingInstall
        && config.pendingInstall->source.remoteURL && !config.pendingInstall->source.localPath;
}

}
