#pragma once

#include "Platform/Core/Date.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Work that rewrites a bundle happens in a hidden staging folder beside it, moved into place at
// the end. These are the names of such folders, the moves they need, and the launch sweep that
// cleans up after interrupted runs.
namespace BundleStaging {

    inline constexpr std::array<std::string_view, 5> roles { "restore-", "moving-", "new-", "import-", "deleting-" };

    struct SweepResult {
        std::vector<std::filesystem::path> removed;
        std::vector<std::filesystem::path> recoveredSnapshots;
        std::vector<std::filesystem::path> recoveredBundles;
        bool operator==(const SweepResult&) const = default;
    };

    using SwapOperation = std::function<void(const std::filesystem::path&, const std::filesystem::path&)>;

    // ".<bundle file name>.<role><UUID>" beside the bundle.
    std::filesystem::path stagingURL(const std::filesystem::path& bundle, std::string_view role);
    bool isStagingName(std::string_view name);
    // Files that a killed process leaves and the sweep removes too: an archive export's
    // ".<archive name>.<UUID>.partial" beside its destination, and the snapshot store's
    // ".Head.json.<UUID>.tmp" (an atomic write's temporary) in a bundle's "Snapshots" folder.
    bool isExportLeftoverName(std::string_view name);
    bool isSnapshotsLeftoverName(std::string_view name);
    // Any other hidden temporary a killed process leaves in a library or inside a bundle: an atomic
    // write's ".<file name>.<UUID>.tmp" and a new VM's ".<bundle name>.creating-<UUID>".
    bool isInterruptedWriteName(std::string_view name);

    // Renames without replacing anything; FileClonerError "move" on failure.
    void move(const std::filesystem::path& source, const std::filesystem::path& destination);

    // Puts the staged bundle in the live bundle's place; gives the folder that now holds the old
    // bundle, for the caller to delete.
    std::filesystem::path exchange(
        const std::filesystem::path& live, const std::filesystem::path& staged, const SwapOperation& swap);

    std::filesystem::path moveSnapshotsAside(
        const std::filesystem::path& snapshots, const std::filesystem::path& bundle);
    std::optional<std::filesystem::path> originalBundleURL(std::string_view name, const std::filesystem::path& folder);
    std::optional<std::filesystem::path> recoverSnapshots(
        const std::filesystem::path& snapshots, std::string_view name, const std::filesystem::path& folder);

    std::optional<Date> processStartDate();
    bool isStale(const std::filesystem::path& item, Date cutoff);
    bool hasEntries(const std::filesystem::path& folder);

    // Never throws: a folder that can't be resolved or listed is skipped.
    SweepResult sweep(const std::vector<std::filesystem::path>& folders, Date cutoff);

}

}
