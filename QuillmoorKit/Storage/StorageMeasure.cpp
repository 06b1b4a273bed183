#include "QuillmoorKit/Storage/StorageMeasure.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/LocalizedSort.h"
#include "QuillmoorKit/Bundles/SparseFile.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/DiskImages/DiskImageError.h"
#include "QuillmoorKit/DiskImages/QCOW2Header.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace qm {

namespace fs = std::filesystem;

namespace {

    // The size the guest sees of a qcow2 disk, from its header; 0 when it can't be read.
    int64_t engineDiskSize(const fs::path& disk)
    {
        // Only a regular file is read: a FIFO planted in its place must not hold the measure up.
        FileDescriptor fd(::open(disk.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info { };
        if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
            return 0;
        std::vector<uint8_t> head(QCOW2Header::headerBytes);
        ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
        head.resize(size_t(std::max<ssize_t>(got, 0)));
        try {
            auto size = QCOW2Header::parse(head).virtualSize;
            return size > uint64_t(INT64_MAX) ? 0 : int64_t(size);
        } catch (const DiskImageError&) {
            return 0;
        }
    }

    // A link is measured as itself, never as what it points at: a Trash item that is a link to `/`
    // is not the size of the disk.
    bool isRealFolder(const fs::path& path)
    {
        struct stat info { };
        return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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
    // The engine's boot disk is the VM's disk as much as the framework's is.
    if (components.front() == "Disk.img" || components.front() == "Disk.qcow2")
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

std::string BundleUsage::diskText() const
{
    if (diskConfigured <= 0)
        return VMFormat::bytes(diskAllocated);
    return VMFormat::bytes(diskAllocated) + " of " + VMFormat::bytes(diskConfigured);
}

VolumeCapacity VolumeCapacity::measure(const fs::path& path)
{
    auto url = fs::path(path.lexically_normal().string());
    std::error_code error;
    while (!fs::exists(url, error) && url.has_relative_path()) {
        auto parent = url.parent_path();
        if (parent == url)
            break;
        url = parent;
    }
    struct statvfs info { };
    if (::statvfs(url.c_str(), &info) != 0)
        return {};
    auto unit = int64_t(info.f_frsize ? info.f_frsize : info.f_bsize);
    return { int64_t(info.f_bavail) * unit, int64_t(info.f_blocks) * unit };
}

std::string_view toString(StorageOverview::Segment::Kind kind)
{
    switch (kind) {
    case StorageOverview::Segment::Kind::vms:
        return "vms";
    case StorageOverview::Segment::Kind::cache:
        return "cache";
    case StorageOverview::Segment::Kind::other:
        return "other";
    case StorageOverview::Segment::Kind::free:
        return "free";
    }
    return "vms";
}

std::string StorageOverview::Segment::title(Kind kind)
{
    switch (kind) {
    case Kind::vms:
        return "VMs";
    case Kind::cache:
        return "Downloads";
    case Kind::other:
        return "Other";
    case Kind::free:
        return "Free";
    }
    return {};
}

std::string StorageOverview::Warning::message() const
{
    if (kind == Kind::lowFreeSpace)
        return "Only " + VMFormat::bytes(freeBytes) + " free. VMs may stop when the disk fills up.";
    return "This disk is " + std::to_string(int64_t(std::round(fraction * 100))) + "% full.";
}

std::vector<StorageOverview::Entry> StorageOverview::sortedEntries() const
{
    std::vector<std::pair<std::string, Entry>> keyed;
    for (auto& entry : entries)
        keyed.emplace_back(Text::localizedStandardSortKey(entry.name), entry);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        auto left = a.second.usage.total(), right = b.second.usage.total();
        if (left != right)
            return left > right;
        return a.first < b.first;
    });
    std::vector<Entry> sorted;
    for (auto& [key, entry] : keyed)
        sorted.push_back(std::move(entry));
    return sorted;
}

int64_t StorageOverview::vmBytes() const
{
    int64_t sum = 0;
    for (auto& entry : entries)
        sum += entry.usage.total();
    return sum;
}

bool StorageOverview::mayShareBlocks() const
{
    return std::any_of(entries.begin(), entries.end(), [](const Entry& entry) { return entry.usage.mayShareBlocks; });
}

int64_t StorageOverview::largestVMBytes() const
{
    int64_t largest = 0;
    for (auto& entry : entries)
        largest = std::max(largest, entry.usage.total());
    return largest;
}

std::optional<int64_t> StorageOverview::otherBytes() const
{
    if (!volume.totalBytes || !volume.availableBytes)
        return std::nullopt;
    return std::max<int64_t>(0, *volume.totalBytes - *volume.availableBytes - vmBytes() - cacheBytes);
}

std::optional<double> StorageOverview::usedFraction() const
{
    if (!volume.totalBytes || *volume.totalBytes <= 0 || !volume.availableBytes)
        return std::nullopt;
    return std::clamp(double(*volume.totalBytes - *volume.availableBytes) / double(*volume.totalBytes), 0.0, 1.0);
}

std::vector<StorageOverview::Segment> StorageOverview::segments() const
{
    if (!volume.totalBytes || *volume.totalBytes <= 0)
        return {};
    int64_t vms = vmBytes(), cache = cacheBytes, other = 0, free = 0;
    if (volume.availableBytes) {
        other = std::max<int64_t>(0, *volume.totalBytes - *volume.availableBytes - vms - cache);
        free = std::max<int64_t>(0, *volume.availableBytes);
    }
    // The VMs' allocated sizes can exceed what the volume reports as used; the bar never overflows.
    double denominator
        = std::max(double(*volume.totalBytes), double(vms) + double(cache) + double(other) + double(free));
    std::vector<Segment> result;
    for (auto [kind, bytes] : { std::pair { Segment::Kind::vms, vms }, { Segment::Kind::cache, cache },
             { Segment::Kind::other, other }, { Segment::Kind::free, free } })
        result.push_back({ kind, bytes, double(bytes) / denominator });
    return result;
}

std::optional<StorageOverview::Warning> StorageOverview::warning() const
{
    if (volume.availableBytes && *volume.availableBytes < lowFreeSpaceBytes)
        return Warning { Warning::Kind::lowFreeSpace, *volume.availableBytes, 0 };
    if (auto fraction = usedFraction(); fraction && *fraction > nearlyFullFraction)
        return Warning { Warning::Kind::nearlyFull, 0, *fraction };
    return std::nullopt;
}

std::optional<StorageMeasure::FileUsage> StorageMeasure::fileUsage(const fs::path& file)
{
    struct stat info { };
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileUsage { int64_t(info.st_blocks) * 512, SparseFile::volumeSharesBlocks(file) };
}

int64_t StorageMeasure::fileBytes(const fs::path& file)
{
    auto usage = fileUsage(file);
    return usage ? usage->bytes : 0;
}

int64_t StorageMeasure::directoryBytes(const fs::path& folder)
{
    return isRealFolder(folder) ? SparseFile::allocatedSize(folder) : 0;
}

int64_t StorageMeasure::configuredDiskBytes(const VMBundle& bundle)
{
    int64_t bytes = bundle.diskSize() ? *bundle.diskSize() : engineDiskSize(bundle.fileURL(VMBundle::File::qemuDisk));
    auto drives = bundle.url() / "Drives";
    if (isRealFolder(bundle.url()) && isRealFolder(drives)) {
        std::error_code error;
        for (fs::directory_iterator it(drives, error), end; !error && it != end; it.increment(error)) {
            struct stat info { };
            if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
                bytes += int64_t(info.st_size);
        }
    }
    return bytes;
}

BundleUsage StorageMeasure::bundleUsage(const VMBundle& bundle)
{
    BundleUsage usage;
    usage.diskConfigured = configuredDiskBytes(bundle);
    if (!isRealFolder(bundle.url()))
        return usage;
    bool shares = SparseFile::volumeSharesBlocks(bundle.url());
    // The package's size as every other window measures it, split by part.
    SparseFile::forEachAllocated(bundle.url(), [&](std::string_view relative, int64_t bytes) {
        usage.add(bytes, BundleUsage::classify(relative));
        usage.mayShareBlocks = usage.mayShareBlocks || shares;
    });
    return usage;
}

}
