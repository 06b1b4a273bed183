/*
 * Turns the disk caching choice into stored text and labels, picks the main disk's caching and
 * synchronisation, and tests whether a file lies within a folder.
 */
#include "QuillmoorKit/Configuration/DiskAttachmentPolicy.h"

#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

namespace qm {

std::string_view toString(DiskCachingChoice choice)
{
    switch (choice) {
    case DiskCachingChoice::automatic:
        return "automatic";
    case DiskCachingChoice::cached:
        return "cached";
    case DiskCachingChoice::uncached:
        break;
    }
    return "uncached";
}

template <> std::optional<DiskCachingChoice> fromString<DiskCachingChoice>(std::string_view text)
{
    // Comparing with toString keeps each spelling in one place; a new choice must be added to this
    // list too, or its text won't read back.
    for (DiskCachingChoice choice :
        { DiskCachingChoice::automatic, DiskCachingChoice::cached, DiskCachingChoice::uncached })
        if (toString(choice) == text)
            return choice;
    return std::nullopt;
}

std::string_view label(DiskCachingChoice choice)
{
    switch (choice) {
    case DiskCachingChoice::automatic:
        return "Automatic";
    case DiskCachingChoice::cached:
        return "Cached";
    case DiskCachingChoice::uncached:
        break;
    }
    return "Uncached";
}

DiskAttachmentPolicy DiskAttachmentPolicy::forMainDisk(const VMConfig& config, bool isDisposable)
{
    // A disposable run ignores the caching set in the config.
    if (isDisposable)
        return { DiskCachingChoice::cached, Synchronization::none };
    return { config.diskCaching(), Synchronization::full };
}

bool isInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    std::string path = BundlePath::resolved(file).string();
    std::string base = BundlePath::resolved(folder).string();
    if (base.empty() || base.back() != '/')
        base += '/';
    // Requiring a longer path leaves out the folder itself: "/a/b/" starts with the base "/a/b/"
    // but adds nothing to it.
    return path.starts_with(base) && path.size() > base.size();
}

}
