/*
 * Decides whether a VM's screen images are private, and finds and removes the thumbnails already
 * stored in its bundle. isPrivate and decision fall back to the application's default, while
 * travels goes by the VM's own setting alone, so a private default doesn't hold a thumbnail back.
 * Removal works from the list storedThumbnails gives.
 */
#include "QuillmoorKit/Bundles/ThumbnailPolicy.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::ThumbnailPolicy {

namespace fs = std::filesystem;

namespace {

    bool ownSettingIsTrue(const std::optional<VMConfig>& config)
    {
        return config && config->privateScreenshots() == true;
    }

}

bool isPrivate(const std::optional<VMConfig>& config, bool defaultPrivate)
{
    if (config)
        if (auto own = config->privateScreenshots())
            return *own;
    return defaultPrivate;
}

Decision decision(const std::optional<VMConfig>& config, bool defaultPrivate)
{
    return isPrivate(config, defaultPrivate) ? Decision::captureOnly() : Decision::unrestricted();
}

std::optional<bool> override(bool chosen, bool defaultPrivate)
{
    // With none stored, the VM goes on following the default when that changes later.
    if (chosen == defaultPrivate)
        return std::nullopt;
    return chosen;
}

bool travels(VMBundle::File file, const std::optional<VMConfig>& config)
{
    return !(file == VMBundle::File::thumbnail && ownSettingIsTrue(config));
}

bool travels(std::string_view fileName, const std::optional<VMConfig>& config)
{
    return !(fileName == VMBundle::fileName(VMBundle::File::thumbnail) && ownSettingIsTrue(config));
}

std::vector<fs::path> storedThumbnails(const VMBundle& bundle)
{
    std::vector<fs::path> candidates { bundle.thumbnail() };
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(bundle.snapshots(), error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    // A folder is listed in no particular order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        if (!name.starts_with("."))
            candidates.push_back(bundle.snapshots() / name / VMBundle::fileName(VMBundle::File::thumbnail));
    std::vector<fs::path> stored;
    for (const auto& candidate : candidates) {
        struct stat info { };
        // lstat also finds a thumbnail that is a link without a target, so it can be removed too.
        if (::lstat(candidate.c_str(), &info) == 0)
            stored.push_back(candidate);
    }
    return stored;
}

int removeStoredThumbnails(const VMBundle& bundle)
{
    int removed = 0;
    for (const auto& image : storedThumbnails(bundle)) {
        std::error_code error;
        // On failure remove_all gives the largest value, which is above 0 as well, hence the test
        // of the error. An image already gone gives 0 and isn't counted.
        if (fs::remove_all(image, error) > 0 && !error)
            ++removed;
    }
    return removed;
}

}
