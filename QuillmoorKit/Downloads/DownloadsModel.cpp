/*
 * Decides which VMs have a download to resume or in progress, what progress a paused one shows,
 * and what the pane's confirmation alerts say. The functions keep no state: they read the
 * configuration, the coordinator's tasks and phases, or a finished scan, and return a value.
 */
#include "QuillmoorKit/Downloads/DownloadsModel.h"

#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm {

bool DownloadsModel::hasUnfinishedDownload(const UUID& id, const VMConfig* config, const InstallCoordinator& installs)
{
    if (!config || !config->pendingInstall)
        return false;
    const auto& install = *config->pendingInstall;
    if (install.lastError || !install.source.remoteURL)
        return false;
    // With no task nothing is running for this VM, so the pending install is a paused or
    // interrupted download. With a task the phase decides: preparing, verifying or installing
    // doesn't count, nor does a task without a phase.
    if (!installs.tasks.contains(id))
        return true;
    auto phase = installs.phases.get().find(id);
    return phase != installs.phases.get().end() && phase->second.kind == InstallPhase::Kind::downloading;
}

std::optional<DownloadProgress> DownloadsModel::pausedProgress(const VMConfig* config, const DownloadsScan& scan)
{
    if (!config || !config->pendingInstall || !config->pendingInstall->source.remoteURL)
        return std::nullopt;
    const auto& source = config->pendingInstall->source;
    DownloadProgress progress { 0, source.expectedSizeBytes, std::nullopt, std::nullopt };
    // Received bytes come from the scan, or stay 0 without an entry; the sidecar's total wins over
    // the source's. A scan entry of 4000 of 9000 with a source size of 8000 gives 4000 of 9000.
    if (auto found = scan.progress.find(*source.remoteURL); found != scan.progress.end()) {
        progress.received = found->second.received;
        if (found->second.expectedLength)
            progress.total = found->second.expectedLength;
    }
    return progress;
}

DownloadsModel::Alert DownloadsModel::cancelDownloadAlert(const std::string& vmName, bool deletesDownloadedData)
{
    // The name is wrapped in Unicode isolates, so a right-to-left name can't reorder the text
    // around it.
    return {
        "Cancel the Download for \u201C" + VMFormat::isolated(vmName) + "\u201D?",
        std::string(deletesDownloadedData ? "What's been downloaded so far is deleted. " : "") + "\u201C"
            + VMFormat::isolated(vmName) + "\u201D stays on the shelf; choose Try Again to start over.",
        "Cancel Download",
        "Keep Downloading",
    };
}

DownloadsModel::Alert DownloadsModel::deleteImageAlert(const ImageRow& row)
{
    return { "Delete \u201C" + VMFormat::isolated(row.title) + "\u201D?", ImageUsage::deletionNote(row.references),
        "Delete", "Cancel" };
}

DownloadsModel::Alert DownloadsModel::deleteUnfinishedAlert(const PartialDownload& partial)
{
    return {
        "Delete the Unfinished \u201C" + VMFormat::isolated(partial.displayName()) + "\u201D?",
        "No VM is waiting for it. It can be downloaded again when you need it.",
        "Delete",
        "Cancel",
    };
}

DownloadsModel::Alert DownloadsModel::removeUnusedAlert(const CacheCleanupPlan& plan)
{
    return {
        "Remove Unused Images?",
        plan.summary() + " No VM uses them; they can be downloaded again.",
        "Remove",
        "Cancel",
    };
}

}
