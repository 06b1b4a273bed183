#pragma once

#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Control/VMSettingsChangeSet.h"
#include "QuillmoorKit/Rules/VMSettingsValidator.h"

#include <string>
#include <variant>
#include <vector>

namespace qm {

// The configuration with the change set's values written in; nothing is judged here.
VMConfig applied(const VMSettingsChangeSet& changes, const VMConfig& config);

// The planner's verdict on a `set` request.
struct CLISettingsDecision {
    struct Apply {
        VMConfig config;
        VMSettingsReview review;
        bool operator==(const Apply&) const = default;
    };
    struct Refused {
        std::string text;
        bool operator==(const Refused&) const = default;
    };
    struct Unchanged {
        bool operator==(const Unchanged&) const = default;
    };
    std::variant<Apply, Refused, Unchanged> value;

    bool operator==(const CLISettingsDecision&) const = default;
};

// Decides whether a `set` request may change a VM now. Pure: writes nothing, touches no disk.
namespace CLISettingsPlanner {

    CLISettingsDecision plan(
        const VMConfig& config, const VMSettingsChangeSet& changes, const VMSettingsContext& context);
    // The reply after an accepted change: "Changed “<name>”: 4 cores, 8 GB memory."
    std::string changeSummary(
        const std::string& name, const VMConfig& before, const VMConfig& after, const VMSettingsReview& review);
    std::string fieldLabel(VMSettingsField field);
    // "these settings", "a", "a and b", "a, b and c".
    std::string listText(const std::vector<std::string>& labels);

}

}
