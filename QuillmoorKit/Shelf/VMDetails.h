#pragma once

#include "QuillmoorKit/Bundles/LibraryVolumeInfo.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Rules/HostInfo.h"
#include "QuillmoorKit/Rules/VMStatus.h"
#include "QuillmoorKit/Storage/StorageMeasure.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// One row of the inspector's facts grid.
struct VMDetailRow {
    std::string label;
    std::string value;
    // Shown in the monospaced face.
    bool monospaced = false;
    // Size problems under the value; `warning` ones are orange, the others red.
    struct Issue {
        std::string message;
        bool warning = false;
        bool operator==(const Issue&) const = default;
    };
    std::vector<Issue> issues;
    bool operator==(const VMDetailRow&) const = default;
};

// A toned line of the inspector: the storage warning.
struct InspectorNotice {
    std::string title;
    std::string symbol;
    VMStatus::Tone tone = VMStatus::Tone::none;
    bool operator==(const InspectorNotice&) const = default;
};

namespace VMDetails {

    // The rows top to bottom. `savedStateBytes` is the saved-state file's size when the VM has
    // one and it can be read; `discRow` adds the CD/DVD row (framework VMs), whose value is the
    // caller's.
    // `disk` is the package's usage as the storage page measures it, none before it was measured.
    std::vector<VMDetailRow> rows(const VMConfig& config, const HostInfo& host, const std::optional<BundleUsage>& disk,
        std::optional<int64_t> savedStateBytes);
    // Whether the CD/DVD row shows: VMs the framework engine runs.
    bool showsDiscRow(const VMConfig& config);
    // "X used of Y" of the disk's own files, or Y before they were measured; "—" when the disk
    // size can't be held.
    std::string diskValue(int64_t diskGB, const std::optional<BundleUsage>& disk);
    // The free-space warning wins over the clone note; none when neither applies.
    std::optional<InspectorNotice> storageWarning(const LibraryVolumeInfo& volume);
    // Why VMs run emulated where KVM is there but this account can't use it (the host's words
    // for it, with the fix), or none.
    std::optional<InspectorNotice> accelerationWarning(const std::optional<std::string>& kvmProblem);

}

}
