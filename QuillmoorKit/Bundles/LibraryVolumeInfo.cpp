/*
 * Gathers free space, cloning support and a display name for the volume that holds a path. read
 * settles on a path to ask about and gives up entirely only if statvfs fails; a missing name or
 * cloning answer leaves the other facts in place. volumeName tries the label links first, then the
 * mount table, and undoes the escapes used in each.
 */
#include "QuillmoorKit/Bundles/LibraryVolumeInfo.h"

#include "Platform/Core/FileSystem.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    // udev writes "\x20" for a blank in a label link's name.
    std::string unescapeLabel(const std::string& text)
    {
        std::string result;
        for (size_t i = 0; i < text.size(); ++i) {
            // Needs all four characters, else the backslash stays as text. In My\x20Disk the
            // digits 20 are hexadecimal for 32, a blank.
            if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && std::isxdigit(uint8_t(text[i + 2]))
                && std::isxdigit(uint8_t(text[i + 3]))) {
                result += char(std::stoi(text.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                result += text[i];
            }
        }
        return result;
    }

    // The kernel writes "\040" for a blank in a mount point.
    std::string unescapeMountPoint(const std::string& text)
    {
        std::string result;
        for (size_t i = 0; i < text.size(); ++i) {
            // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A first digit above 3 would exceed a
            // byte.
            if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
                result += char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
                i += 3;
            } else {
                result += text[i];
            }
        }
        return result;
    }

}

std::optional<std::string> LibraryVolumeInfo::volumeName(const fs::path& item)
{
    struct stat info { };
    if (::stat(item.c_str(), &info) != 0)
        return std::nullopt;

    std::error_code error;
    for (fs::directory_iterator it("/dev/disk/by-label", error), end; !error && it != end; it.increment(error)) {
        struct stat device { };
        // st_rdev is the number of the block device itself, st_dev that of the device a file lies
        // on; when equal, this label belongs to the item's volume.
        if (::stat(it->path().c_str(), &device) == 0 && S_ISBLK(device.st_mode) && device.st_rdev == info.st_dev)
            return unescapeLabel(it->path().filename().string());
    }

    auto resolved = fs::weakly_canonical(item, error).string();
    if (error)
        return std::nullopt;
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line, best;
    auto wanted = std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mountPoint;
        if (!(fields >> id >> parent >> numbers >> root >> mountPoint) || numbers != wanted)
            continue;
        mountPoint = unescapeMountPoint(mountPoint);
        // The added slash keeps /mnt/disk from claiming /mnt/disk2/x. The root needs its own case,
        // as no path starts with "//" here.
        bool contains = mountPoint == "/" || resolved == mountPoint || resolved.starts_with(mountPoint + "/");
        if (contains && mountPoint.size() >= best.size())
            best = mountPoint;
    }
    // Empty for the root mount as well as when no line matched, so both give no name.
    auto name = fs::path(best).filename().string();
    if (name.empty())
        return std::nullopt;
    return name;
}

LibraryVolumeInfo LibraryVolumeInfo::read(const fs::path& root)
{
    struct stat info { };
    auto subject = ::lstat(root.c_str(), &info) == 0 ? root : root.parent_path();
    struct statvfs volume { };
    if (::statvfs(subject.c_str(), &volume) != 0)
        return {};
    LibraryVolumeInfo result;
    // f_bavail leaves out blocks reserved for root and is counted in units of f_frsize.
    result.availableBytes = int64_t(volume.f_bavail) * int64_t(volume.f_frsize);
    // The probe's scratch files have no names, so the library watcher never sees them.
    result.supportsCloning = FileSystem::supportsCloning(subject);
    result.name = volumeName(subject);
    return result;
}

}
