/*
 * Turns download and cache state into the titles, numbers and strings that a list of downloads
 * displays. The functions keep nothing between calls: each works from its arguments alone, with
 * sizes formatted by VMFormat and the users of an image worded by ImageUsage.
 */
#include "QuillmoorKit/Downloads/DownloadsViewText.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>

namespace qm::DownloadsViewText {

bool isEmpty(size_t runningDownloads, size_t pausedDownloads, size_t images, size_t strayPartials)
{
    return runningDownloads == 0 && pausedDownloads == 0 && images == 0 && strayPartials == 0;
}

std::string downloadTitle(const std::optional<VMConfig>& config, const std::string& vmName)
{
    if (config && config->pendingInstall)
        return config->pendingInstall->source.title;
    return vmName;
}

std::optional<double> progressValue(const DownloadProgress& progress, bool isPaused)
{
    // A total of zero counts as unknown, which also keeps the division defined. Receiving more
    // than was announced, such as 300 of 200, is clamped to 1.0.
    if (progress.total && *progress.total >= 1)
        return std::min(1.0, double(progress.received) / double(*progress.total));
    // Without a usable total, a paused download gets an empty bar, as nullopt would stand for a
    // transfer still running.
    if (isPaused)
        return 0.0;
    return std::nullopt;
}

std::string downloadStatus(const DownloadProgress& progress, bool isPaused)
{
    auto text
        = VMFormat::transferProgress(progress.received, progress.total, progress.bytesPerSecond, progress.secondsLeft);
    return isPaused ? std::string("Paused") + VMFormat::separator + text : text;
}

std::string imageSymbol(const CachedImage& image)
{
    // The extension is lowercased first, so .IPSW and .ipsw pick the same symbol.
    return Text::lowercased(image.url.extension().string()) == ".ipsw" ? "apple.logo" : "opticaldisc";
}

std::string imageDetail(
    const CachedImage& image, const std::optional<std::string>& date, const std::vector<ImageReference>& references)
{
    auto text = VMFormat::bytes(image.sizeBytes);
    if (date)
        text += VMFormat::separator + *date;
    return text + VMFormat::separator + ImageUsage::usedByText(references).value_or("Not used");
}

std::string unfinishedDetail(const PartialDownload& partial)
{
    auto size = VMFormat::bytes(partial.allocatedBytes);
    if (partial.expectedBytes)
        size += " of " + VMFormat::bytes(*partial.expectedBytes);
    return std::string("Unfinished") + VMFormat::separator + size;
}

std::string cacheSize(int64_t cacheBytes)
{
    return "Downloads use " + VMFormat::bytes(cacheBytes);
}

std::string removeUnusedHelp(const CacheCleanupPlan& plan)
{
    return plan.isEmpty() ? "Every image is used by a VM" : plan.summary();
}

}
