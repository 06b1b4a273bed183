/*
 * Reads the cache folder to tell which images are in use, which partial downloads a VM waits for,
 * and what a clean-up would remove. A scan lists the images, prunes and copies the use index,
 * matches images against configurations and engine media, measures progress per awaited URL, and
 * builds the plan from the same lists. The folder walks here take error codes, so an unreadable
 * folder gives an empty or shorter result instead of an exception. RefreshThrottle separately
 * decides when a scan may start.
 */
#include "QuillmoorKit/Downloads/DownloadsScan.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>
#include <sys/stat.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    std::optional<Date> modificationDate(const struct stat& info)
    {
        return Date(std::chrono::duration_cast<Date::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    }

    // Puts paths in one form, with symbolic links followed, so two spellings of one file compare
    // equal. The weak variant accepts a path that doesn't exist; on an error the path is only
    // tidied as text.
    fs::path resolved(const fs::path& path)
    {
        std::error_code error;
        auto canonical = fs::weakly_canonical(path, error);
        return error ? path.lexically_normal() : canonical;
    }

    // A regular file's bytes on disk; nothing for anything else.
    int64_t allocatedBytes(const fs::path& path)
    {
        // lstat doesn't follow a symbolic link, so a link in the cache adds nothing for its
        // target. st_blocks counts 512-byte units, whatever the file system's own block size: 8
        // blocks are 4096 bytes, and a sparse file counts only what it occupies.
        struct stat info { };
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return int64_t(info.st_blocks) * 512;
        return 0;
    }

}

std::optional<PartialDownload> PartialDownload::make(const fs::path& entry)
{
    if (entry.extension() != ".download")
        return std::nullopt;
    struct stat info { };
    if (::stat(entry.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    PartialDownload partial;
    partial.url = entry;
    partial.allocatedBytes = int64_t(info.st_blocks) * 512;
    partial.modified = modificationDate(info);
    // A sidecar that can't be read or decoded leaves the partial without a URL or expected length,
    // but still listed, so a clean-up can find it.
    try {
        if (auto sidecar = PartialDownloadInfo::decode(FileIO::read(entry.string() + ".json", 1 << 20))) {
            partial.remoteURL = sidecar->url;
            partial.expectedBytes = sidecar->expectedLength;
        }
    } catch (const std::exception&) {
    }
    return partial;
}

std::vector<PartialDownload> partialDownloads(const ImageCache& cache)
{
    std::vector<PartialDownload> found;
    std::error_code error;
    fs::directory_iterator it(cache.root, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (it->path().filename().string().starts_with("."))
            continue;
        if (auto partial = PartialDownload::make(it->path()))
            found.push_back(std::move(*partial));
    }
    // Newest first, entries without a date last. Two undated entries compare as equal, which keeps
    // the ordering strict, as the sort requires.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (!a.modified || !b.modified)
            return a.modified.has_value() && !b.modified.has_value();
        return *a.modified > *b.modified;
    });
    return found;
}

int64_t sizeOnDisk(const ImageCache& cache)
{
    int64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(cache.root, error), end; !error && it != end; it.increment(error))
        total += allocatedBytes(it->path());
    return total;
}

int64_t cloudImageBytes(const ImageCache& cache)
{
    int64_t total = 0;
    std::error_code error;
    for (fs::directory_iterator it(cache.root, error), end; !error && it != end; it.increment(error)) {
        auto extension = Text::lowercased(it->path().extension().string());
        if (it->path().filename().string().starts_with(".")
            || (extension != ".qcow2" && extension != ".img" && extension != ".raw"))
            continue;
        total += allocatedBytes(it->path());
    }
    return total;
}

void removePartial(const PartialDownload& partial)
{
    std::error_code ignored;
    fs::remove(partial.url, ignored);
    // The sidecar goes too; a file that's already gone is no error.
    fs::remove(partial.url.string() + ".json", ignored);
}

CacheCleanupPlan CacheCleanupPlan::make(const std::vector<CachedImage>& images,
    const std::vector<PartialDownload>& partials, const std::function<bool(const CachedImage&)>& isUsed,
    const std::set<std::string>& waitedFor)
{
    CacheCleanupPlan plan;
    for (auto& image : images)
        if (!isUsed(image))
            plan.images.push_back(image);
    // A partial without a URL can't be matched to a waiting VM, so it is planned for removal.
    for (auto& partial : partials)
        if (!partial.remoteURL || !waitedFor.contains(*partial.remoteURL))
            plan.partials.push_back(partial);
    return plan;
}

int64_t CacheCleanupPlan::totalBytes() const
{
    int64_t total = 0;
    for (auto& image : images)
        total += image.sizeBytes;
    for (auto& partial : partials)
        total += partial.allocatedBytes;
    return total;
}

std::string CacheCleanupPlan::summary() const
{
    std::vector<std::string> phrases;
    if (images.size() == 1)
        phrases.push_back("1 image");
    else if (images.size() > 1)
        phrases.push_back(std::to_string(images.size()) + " images");
    if (partials.size() == 1)
        phrases.push_back("1 unfinished download");
    else if (partials.size() > 1)
        phrases.push_back(std::to_string(partials.size()) + " unfinished downloads");
    std::string joined;
    for (size_t i = 0; i < phrases.size(); ++i)
        joined += (i ? " and " : "") + phrases[i];
    return "Removes " + joined + " (" + VMFormat::bytes(totalBytes()) + ").";
}

DownloadsScan DownloadsScan::scan(const ImageCache& cache, const std::vector<VMConfig>& configs,
    const std::set<std::string>& waitedFor, const std::set<fs::path>& engineMedia)
{
    std::vector<const VMConfig*> held;
    for (auto& config : configs)
        held.push_back(&config);
    return scan(cache, held, waitedFor, engineMedia);
}

DownloadsScan DownloadsScan::scan(const ImageCache& cache, const std::vector<const VMConfig*>& configs,
    const std::set<std::string>& waitedFor, const std::set<fs::path>& engineMedia)
{
    DownloadsScan result;
    ImageCacheIndex index;
    auto images = cache.images();
    std::set<std::string> names;
    for (auto& image : images)
        names.insert(image.url.filename().string());
    // Pruning goes through the process's one index writer, so a use recorded meanwhile survives.
    try {
        // The copy is taken after the pruning, so records of images no longer in the folder are
        // absent below. Returning whether anything was dropped lets an unchanged index file stay
        // untouched.
        ImageCacheIndex::update(cache, [&](ImageCacheIndex& loaded) {
            bool dropped = loaded.prune(names);
            index = loaded;
            return dropped;
        });
    } catch (const std::exception&) {
    }

    std::set<fs::path> engineImages;
    for (auto& path : engineMedia)
        engineImages.insert(resolved(path));
    std::set<fs::path> used;
    for (auto& image : images) {
        Image entry { image, image.url.filename().string(), index.references(image.url, cache, configs) };
        if (auto record = index.record(image.url); record && record->title)
            entry.title = *record->title;
        // An engine disc may have no reference from a configuration, so its path alone marks it
        // used and keeps it out of the plan.
        if (!entry.references.empty() || engineImages.contains(resolved(image.url)))
            used.insert(image.url);
        result.images.push_back(std::move(entry));
    }

    auto partials = partialDownloads(cache);
    for (auto& partial : partials)
        if (!partial.remoteURL || !waitedFor.contains(*partial.remoteURL))
            result.strayPartials.push_back(partial);
    // Each awaited URL gets an entry, even when nothing has been downloaded for it yet.
    for (auto& url : waitedFor) {
        auto info = cache.partialInfo(url);
        result.progress[url] = { cache.partialSize(url), info ? info->expectedLength : std::nullopt };
    }
    result.cleanup = CacheCleanupPlan::make(
        images, partials, [&](const CachedImage& image) { return used.contains(image.url); }, waitedFor);
    result.cacheBytes = sizeOnDisk(cache);
    return result;
}

bool RefreshThrottle::begin(bool forced, double now)
{
    // An unforced request within the interval is dropped, even during a scan, and isn't
    // remembered. With an interval of 30 and a start at 100, one at 120 is refused and one at 130
    // is allowed.
    bool allowed = forced || !lastStarted || now - *lastStarted >= interval;
    if (!allowed)
        return false;
    // Requests allowed during a scan all set the same flag, so however many arrive, they cost one
    // rerun.
    if (isRunning) {
        isPending = true;
        return false;
    }
    lastStarted = now;
    isRunning = true;
    return true;
}

// Returns true when a rerun has begun: the caller then has to scan again and call finish again.
// The interval counts from the rerun's start.
bool RefreshThrottle::finish(double now)
{
    isRunning = false;
    if (!isPending)
        return false;
    isPending = false;
    lastStarted = now;
    isRunning = true;
    return true;
}

}
