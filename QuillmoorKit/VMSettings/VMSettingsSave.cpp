/*
 * Turns a reviewed set of settings into changes on one VM, stopping at the first step that fails.
 * Until the settings have been stored a failure comes back as refused; after that it comes back as
 * partlySaved, the remaining steps are skipped and nothing already done is rolled back. The review
 * alone decides whether the discard and growth steps run.
 */
#include "QuillmoorKit/VMSettings/VMSettingsSave.h"

#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/VMSettings/VMSettingsTexts.h"

namespace qm {

VMSettingsSave VMSettingsSave::perform(VMItem& item, VMConfig settings, const VMSettingsReview& review,
    std::optional<IdentityChange> identity, const std::function<std::optional<std::filesystem::path>()>& engineRoot)
{
    auto refused = [](std::string failure) { return VMSettingsSave { Outcome::refused, std::move(failure) }; };
    auto partly = [](std::string failure) { return VMSettingsSave { Outcome::partlySaved, std::move(failure) }; };
    if (!item.config())
        return refused(std::string(VMSettingsTexts::saveFailurePrefix) + "its settings can't be read.");
    auto current = *item.config();

    std::optional<std::filesystem::path> engine;
    // The settings now stored, not the new ones, decide how the disk is grown. An empty
    // `engineRoot` counts as no engine, and asking here lets that refuse the save while nothing
    // has changed.
    bool growsByEngine = review.diskGrowth && VMRunEngines::forConfig(current) != VMRunEngine::vz;
    if (growsByEngine) {
        engine = engineRoot ? engineRoot() : std::nullopt;
        if (!engine)
            return refused(std::string(VMSettingsTexts::engineMissing));
    }
    // The first save keeps the old disk size, so the stored settings don't claim space the disk
    // lacks: growing 64 GB to 100 GB stores 64 here and 100 only after the growth.
    auto grownGB = settings.spec.diskGB;
    if (review.diskGrowth)
        settings.spec.diskGB = current.spec.diskGB;
    item.saveConfig(settings, identity);
    if (item.saveError())
        return refused(std::string(VMSettingsTexts::saveFailurePrefix) + *item.saveError());

    if (review.discardsSavedState) {
        try {
            item.bundle().discardSavedState();
        } catch (const std::exception& error) {
            return partly(VMSettingsTexts::stateNotDiscarded(error.what(), review.diskGrowth.has_value()));
        }
        item.refresh();
    }
    if (review.diskGrowth) {
        try {
            if (growsByEngine)
                QEMUVMFactory::resizeDisk(item.bundle().url(), review.diskGrowth->toGB, *engine);
            else
                item.bundle().growDisk(review.diskGrowth->toGB);
        } catch (const std::exception& error) {
            return partly(VMSettingsTexts::diskNotGrown(error.what(), review.discardsSavedState));
        }
        // The identity went in with the first save, so this one passes none. The size stored is
        // the one in `settings` while the disk grew to the review's `toGB`, so the two must agree.
        settings.spec.diskGB = grownGB;
        item.saveConfig(settings);
        if (item.saveError())
            return partly(VMSettingsTexts::diskSizeNotStored(
                review.diskGrowth->toGB, *item.saveError(), review.discardsSavedState));
    }
    return {};
}

}
