/*
 * Maps a remote URL to files in one folder and works on them: the finished image, the partial
 * download and its JSON sidecar share a name derived from the URL's last path component.
 * finishPartial renames the partial into place and discardPartial clears all three. URLs whose
 * names come out equal share the same files.
 */
#include "QuillmoorKit/Downloads/ImageCache.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Network/URL.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace qm {

namespace fs = std::filesystem;

ImageCache ImageCache::standard()
{
    return { QuillmoorPaths::images() };
}

std::string ImageCache::fileName(const std::string& remoteURL)
{
    std::string component;
    if (auto url = URL::parse(remoteURL))
        component = url->lastPathComponent();
    // A URL that does not parse or has no last component still gets a usable name.
    if (component.empty())
        component = "image";
    // Decoding comes before sanitizing, so an escaped character such as %2F reaches sanitizedName
    // in its decoded form.
    auto decoded = percentDecoded(component).value_or(component);
    return VMLibrary::sanitizedName(decoded);
}

void ImageCache::createDirectory() const
{
    fs::create_directories(root);
}

std::optional<fs::path> ImageCache::cachedFile(const std::string& remoteURL) const
{
    struct stat info { };
    auto path = fileURL(remoteURL);
    // lstat looks at the entry itself, so a symlink counts as cached even when its target is gone.
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return path;
}

int64_t ImageCache::partialSize(const std::string& remoteURL) const
{
    struct stat info { };
    // A missing partial reads as 0 bytes, the same as an empty one.
    if (::stat(partialURL(remoteURL).c_str(), &info) != 0)
        return 0;
    return int64_t(info.st_size);
}

std::optional<PartialDownloadInfo> ImageCache::partialInfo(const std::string& remoteURL) const
{
    try {
        return PartialDownloadInfo::decode(FileIO::read(sidecarURL(remoteURL), 1 << 20));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ImageCache::savePartialInfo(const PartialDownloadInfo& info) const
{
    FileIO::writeAtomically(sidecarURL(info.url), info.encoded());
}

// The sidecar is deleted only after the rename has succeeded, so a failed rename leaves the
// partial and its info together.
fs::path ImageCache::finishPartial(const std::string& remoteURL) const
{
    auto finished = fileURL(remoteURL);
    struct stat info { };
    // rename cannot put a file over a directory, so whatever stands at the target is removed
    // first.
    if (::lstat(finished.c_str(), &info) == 0)
        fs::remove_all(finished);
    if (::rename(partialURL(remoteURL).c_str(), finished.c_str()) != 0)
        throw FileError("rename", partialURL(remoteURL), errno);
    ::unlink(sidecarURL(remoteURL).c_str());
    return finished;
}

void ImageCache::discardPartial(const std::string& remoteURL) const
{
    // Errors land here unread, so each removal is tried even if the one before it failed.
    std::error_code ignored;
    fs::remove_all(fileURL(remoteURL), ignored);
    fs::remove(partialURL(remoteURL), ignored);
    fs::remove(sidecarURL(remoteURL), ignored);
}

std::vector<CachedImage> ImageCache::images() const
{
    std::vector<CachedImage> found;
    std::error_code error;
    // A missing folder sets the error and gives an empty list; an error midway ends the loop with
    // what was found so far.
    fs::directory_iterator it(root, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        auto name = it->path().filename().string();
        auto extension = Text::lowercased(it->path().extension().string());
        // Partials end in .download and sidecars in .json, so the extension test leaves both out.
        if (name.starts_with(".") || (extension != ".iso" && extension != ".ipsw"))
            continue;
        struct stat info { };
        // stat follows links, so a link to a regular file is listed with its target's size and
        // date.
        if (::stat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        auto modified = Date(std::chrono::duration_cast<Date::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        found.push_back({ it->path(), int64_t(info.st_size), modified });
    }
    std::stable_sort(found.begin(), found.end(), [](const CachedImage& a, const CachedImage& b) {
        if (!a.modified || !b.modified)
            return a.modified.has_value() && !b.modified.has_value();
        return *a.modified > *b.modified;
    });
    return found;
}

}
