#include "QuillmoorKit/Storage/StorageMeasure.h"

#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <set>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <utility>

namespace qm {

namespace fs = std::filesystem;

namespace {

    // File systems that share blocks between files (reflink copies): Btrfs and XFS.
    constexpr long btrfsMagic = 0x9123683E;
    constexpr long xfsMagic = 0x58465342;

    bool volumeSharesBlocks(const fs::path& path)
    {
        struct statfs info { };
        if (::statfs(path.c_str(), &info) != 0)
            return false;
        return long(info.f_type) == btrfsMagic || long(info.f_type) == xfsMagic;
    }

    // Calls `visit` with each regular file below the folder and its stat, each inode once.
    template <typename Visit> bool walk(const fs::path& folder, Visit visit)
    {
        std::error_code error;
        fs::recursive_directory_iterator it(folder, error), end;
        if (error)
            return false;
        std::set<std::pair<dev_t, ino_t>> seen;
        for (; !error && it != end; it.increment(error)) {
            struct stat info { };
            if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            if (info.st_nlink > 1 && !seen.insert({ info.st_dev, info.st_ino }).second)
                continue;
            visit(it->path(), info);
        }
        return true;
    }

}

BundleUsage::Part BundleUsage::classify(std::string_view relativePath)
{
    std::vector<std::string_view> components;
    size_t start = 0;
    while (start <= relativePath.size()) {
        auto slash = relativePath.find('/', start);
        auto end = slash == std::string_view::npos ? relativePath.size() : slash;
        if (end > start)
            components.push_back(relativePath.substr(start, end - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    if (components.empty())
        return Part::other;
    if (components.front() == "Snapshots")
        return Part::snapshots;
    if (components.size() > 1)
        return components.front() == "Drives" ? Part::disk : Part::other;
    if (components.front() == "Disk.img")
        return Part::disk;
    if (components.front() == "SavedState.vzvmsave")
        return Part::savedState;
    return Part::other;
}

void BundleUsage::add(int64_t bytes, Part part)
{
    switch (part) {
    case Part::disk:
        diskAllocated += bytes;
        break;
    case Part::snapshots:
        snapshots += bytes;
        break;
    case Part::savedState:
        savedState += bytes;
        break;
    case Part::other:
        other += bytes;
        break;
    }
}

std::string BundleUsage::totalText() const
{
    return (mayShareBlocks ? "Up to " : "") + VMFormat::bytes(total());
}

std::optional<StorageMeasure::FileUsage> StorageMeasure::fileUsage(const fs::path& file)
{
    struct stat info { };
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileUsage { int64_t(info.st_blocks) * 512, volumeSharesBlocks(file) };
}

int64_t StorageMeasure::directoryBytes(const fs::path& folder)
{
    int64_t total = 0;
    walk(folder, [&](const fs::path&, const struct stat& info) { total += int64_t(info.st_blocks) * 512; });
    return total;
}

BundleUsage StorageMeasure::bundleUsage(const VMBundle& bundle)
{
    BundleUsage usage;
    usage.diskConfigured = bundle.diskSize().value_or(0);
    std::error_code error;
    for (fs::directory_iterator it(bundle.url() / "Drives", error), end; !error && it != end; it.increment(error)) {
        struct stat info { };
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            usage.diskConfigured += int64_t(info.st_size);
    }
    auto root = bundle.url().string() + "/";
    bool shares = volumeSharesBlocks(bundle.url());
    walk(bundle.url(), [&](const fs::path& path, const struct stat& info) {
        auto text = path.string();
        auto relative = text.starts_with(root) ? text.substr(root.size()) : path.filename().string();
        usage.add(int64_t(info.st_blocks) * 512, BundleUsage::classify(relative));
        usage.mayShareBlocks = usage.mayShareBlocks || shares;
    });
    return usage;
}

}
