#pragma once

#include "QuillmoorKit/Rules/VMSettingsValidator.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qm {

// A save of settings a review allows, from the Settings window or the tool, carried out so that
// what could refuse it is tried before what can't be undone: the settings are stored (a new
// primary card's seed first) before the saved state is discarded and the disk grown, and the
// disk's new size once the disk has it.
struct VMSettingsSave {
    enum class Outcome {
        saved,
        // Nothing was changed.
        refused,
        // The settings were stored and a later step failed: `failure` says what was done.
        partlySaved,
    };
    Outcome outcome = Outcome::saved;
    std::string failure;

    // `settings` are the VM's settings as they are to be, with the disk's new size; `engineRoot`
    // gives the engine that grows a disk the Quillmoor Engine runs.
    static VMSettingsSave perform(VMItem& item, VMConfig settings, const VMSettingsReview& review,
        std::optional<IdentityChange> identity,
        const std::function<std::optional<std::filesystem::path>()>& engineRoot);
};

}
