#pragma once

#include "QuillmoorKit/Rules/VMSettingsField.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

struct VMConfig;

// What the review needs to know about the host and the VM beyond its two configurations.
struct VMSettingsContext {
    int64_t hostCPUs = 0;
    int64_t hostMemoryMB = 0;
    // Free space on the volume that holds the VM, when known.
    std::optional<int64_t> freeDiskGB;
    // The VM's run state is anything but stopped or error.
    bool isActive = false;
    // The bundle holds a suspended state.
    bool hasSavedState = false;

    bool operator==(const VMSettingsContext&) const = default;
};

struct VMSettingsMessage {
    enum class Severity { note, warning, error };

    VMSettingsField field = VMSettingsField::name;
    Severity severity = Severity::note;
    std::string text;

    bool operator==(const VMSettingsMessage&) const = default;
};

struct DiskGrowth {
    int64_t fromGB = 0;
    int64_t toGB = 0;

    bool operator==(const DiskGrowth&) const = default;
};

// An edited configuration held against the stored one.
struct VMSettingsReview {
    std::vector<VMSettingsField> changedFields;
    std::vector<VMSettingsMessage> messages;
    std::set<VMSettingsField> lockedFields;
    bool discardsSavedState = false;
    std::optional<DiskGrowth> diskGrowth;
    std::optional<std::string> newName;

    bool hasChanges() const { return !changedFields.empty(); }
    // The errors under fields the user changed: an error elsewhere never blocks saving.
    std::vector<VMSettingsMessage> errors() const;
    bool canApply() const { return hasChanges() && errors().empty(); }
    std::vector<VMSettingsMessage> fieldMessages(VMSettingsField field) const;

    bool operator==(const VMSettingsReview&) const = default;
};

namespace VMSettingsValidator {

    // Never throws: every problem becomes a message.
    VMSettingsReview review(const VMConfig& old, const VMConfig& edited, const VMSettingsContext& context);

}

}

template <> struct std::hash<qm::VMSettingsContext> {
    size_t operator()(const qm::VMSettingsContext& context) const noexcept;
};

template <> struct std::hash<qm::VMSettingsMessage> {
    size_t operator()(const qm::VMSettingsMessage& message) const noexcept;
};
