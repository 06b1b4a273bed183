#pragma once

#include "QuillmoorKit/Downloads/DownloadsScan.h"
#include "QuillmoorKit/Downloads/ImageDownloader.h"

#include <optional>
#include <string>
#include <vector>

// What the Downloads pane says and shows, worked out apart from drawing it.
namespace qm::DownloadsViewText {

inline constexpr const char* emptyTitle = "No Downloads";
inline constexpr const char* emptySymbol = "arrow.down.circle";
inline constexpr const char* emptyDescription = "Installers and disk images you download are kept here for reuse.";
inline constexpr const char* downloadingSection = "Downloading";
inline constexpr const char* downloadedSection = "Downloaded";

// The empty state shows only when there is nothing at all to list.
bool isEmpty(size_t runningDownloads, size_t pausedDownloads, size_t images, size_t strayPartials);

// A download row's title: its pending install's source title, else the VM's name.
std::string downloadTitle(const std::optional<VMConfig>& config, const std::string& vmName);
// The bar's value; none for a running download of unknown length (an indeterminate bar).
std::optional<double> progressValue(const DownloadProgress& progress, bool isPaused);
std::string downloadStatus(const DownloadProgress& progress, bool isPaused);

std::string imageSymbol(const CachedImage& image);
// Size, the date (already formatted, when known) and who uses the image.
std::string imageDetail(
    const CachedImage& image, const std::optional<std::string>& date, const std::vector<ImageReference>& references);
std::string unfinishedDetail(const PartialDownload& partial);

std::string cacheSize(int64_t cacheBytes);
std::string removeUnusedHelp(const CacheCleanupPlan& plan);

}
