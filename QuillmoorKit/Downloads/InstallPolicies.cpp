/*
 * Decides what happens around an install: what a cancel may delete, whether an error was really a
 * cancel, how settings merge afterwards, how many macOS VMs may run, and whether a cached image
 * can go. The functions work from their arguments and keep no state between calls, so an answer is
 * as fresh as the lists and counts passed in.
 */
#include "QuillmoorKit/Downloads/InstallPolicies.h"

#include "Platform/Crypto/CancellationError.h"
#include "Platform/Network/HTTPTransport.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>

namespace qm {

namespace InstallCancellation {

    // Returns the URL whose download can be dropped, or nothing when it must stay. The caller has
    // to leave the install itself out of others, or an install without an error would match its
    // own URL and block the discard.
    std::optional<std::string> discardableDownload(
        const PendingInstall& install, const std::vector<PendingInstall>& others)
    {
        const auto& source = install.source;
        if (source.localPath || !source.remoteURL)
            return std::nullopt;
        for (const auto& other : others) {
            // An install that has already failed doesn't hold on to the download.
            if (other.lastError)
                continue;
            if (other.source.remoteURL == source.remoteURL)
                return std::nullopt;
        }
        return source.remoteURL;
    }

    bool deletesDownload(const PendingInstall& install, bool isDownloading)
    {
        return isDownloading && !install.source.localPath && install.source.remoteURL;
    }

    Prompt prompt(const std::string& vmName, bool deletesDownloadedData)
    {
        // The name is wrapped in Unicode isolates, so a right-to-left VM name can't reorder the
        // quotes and text around it.
        return {
            "Cancel Installing \u201C" + VMFormat::isolated(vmName) + "\u201D?",
            "\u201C" + VMFormat::isolated(vmName)
                + (deletesDownloadedData ? "\u201D and what's been downloaded for it are deleted. This can't be undone."
                                         : "\u201D is deleted. This can't be undone."),
            "Cancel Installation",
            "Keep Installing",
        };
    }

}

namespace InstallInterruption {

    bool isCancellation(const std::exception_ptr& error, bool taskCancelled)
    {
        // A cancelled task settles it, whatever error came out, since stopping work midway can
        // surface as an unrelated failure.
        if (taskCancelled)
            return true;
        // An exception_ptr can't be inspected directly, so it is rethrown and sorted by type. A
        // null pointer or an unlisted type falls through to false.
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const TransferError& transfer) {
            return transfer.kind() == TransferError::Kind::cancelled;
        } catch (const CancellationError&) {
            return true;
        } catch (...) {
        }
        return false;
    }

}

namespace InstallConfigMerge {

    // A three-way merge: before is the common base, and a field is carried over from installed
    // only where it differs from that base. Everything else comes from latest.
    VMConfig merge(const VMConfig& installed, const VMConfig& before, const std::optional<VMConfig>& latest)
    {
        if (!latest)
            return installed;
        VMConfig result = *latest;
        // The result comes from a finished install, so the pending entry still present in latest
        // is cleared.
        result.pendingInstall.reset();
        if (installed.installerMedia != before.installerMedia)
            result.installerMedia = installed.installerMedia;
        if (installed.osVersion != before.osVersion)
            result.osVersion = installed.osVersion;
        // CPU and memory take the larger value, so the install can raise them but not undo a
        // bigger choice by the user. Memory going 2048 to 4096 while the user picked 8192 stays
        // 8192.
        if (installed.spec.cpuCount != before.spec.cpuCount)
            result.spec.cpuCount = std::max(result.spec.cpuCount, installed.spec.cpuCount);
        if (installed.spec.memoryMB != before.spec.memoryMB)
            result.spec.memoryMB = std::max(result.spec.memoryMB, installed.spec.memoryMB);
        // Disk size takes the install's value outright, even when latest is larger.
        if (installed.spec.diskGB != before.spec.diskGB)
            result.spec.diskGB = installed.spec.diskGB;
        return result;
    }

}

namespace MacOSRunLimit {

    bool canStart(int running, int installing, int other)
    {
        return running + installing + other < limit;
    }

    std::vector<UUID> admitted(const std::vector<UUID>& queue, int inUse)
    {
        // Clamped before the cast: with 3 in use, 2 - 3 is -1, which as size_t would become huge
        // and admit the whole queue.
        size_t slots = size_t(std::max(0, limit - inUse));
        return { queue.begin(), queue.begin() + ptrdiff_t(std::min(slots, queue.size())) };
    }

}

namespace ImageDiscardPolicy {

    bool shouldDiscard(const std::string& remoteURL, const UUID& vm, const std::vector<VMConfig>& configs,
        const ImageCache& cache, const std::set<std::string>& urlsInUseElsewhere)
    {
        if (urlsInUseElsewhere.contains(remoteURL))
            return false;
        // Both paths are normalised as text, so "/cache/./Images//a.iso" equals
        // "/cache/Images/a.iso". Symbolic links are not resolved.
        auto place = cache.fileURL(remoteURL).lexically_normal();
        for (const auto& config : configs) {
            // The VM being cancelled doesn't count as a user of its own image.
            if (config.id == vm)
                continue;
            if (config.installerMedia && std::filesystem::path(config.installerMedia->path).lexically_normal() == place)
                return false;
        }
        return true;
    }

}

}
