/*
 * Edits lists of shared folders by returning changed copies, and derives from them the names and
 * paths a guest sees. normalizedPath gives the form in which adding compares and stores paths, so
 * two spellings of one path count as the same folder. mountNames picks a distinct name for each
 * list entry, and guestPath puts such a name below the guest's mount folder.
 */
#include "QuillmoorKit/Configuration/SharedFolderList.h"

#include "Platform/Text/Text.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace qm {

std::string SharedFolderList::normalizedPath(std::string_view path)
{
    std::string trimmed = Text::trimmed(path);
    if (trimmed.empty())
        return "";
    std::filesystem::path file(trimmed);
    if (file.is_relative()) {
        std::error_code error;
        // If the working directory can't be read, the path is taken from the root, so the result
        // is absolute either way.
        auto current = std::filesystem::current_path(error);
        file = error ? std::filesystem::path("/") / file : current / file;
    }
    // Works on the text alone: "/a/./b/../c" becomes "/a/c" without a look at the disk, and
    // symbolic links are not resolved. One trailing slash can survive this, hence the loop below.
    std::string text = file.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

SharedFolderList::Added SharedFolderList::adding(
    const std::vector<std::string>& paths, const std::vector<SharedFolder>& folders)
{
    Added result { folders, {} };
    std::set<std::string> known;
    // Existing folders are normalised only for the comparison; their stored paths stay as they
    // were.
    for (const SharedFolder& folder : folders)
        known.insert(normalizedPath(folder.path));
    for (const std::string& path : paths) {
        std::string normalized = normalizedPath(path);
        // insert both tests and records the path, so a repeat within paths is skipped as well as
        // one already in folders.
        if (normalized.empty() || !known.insert(normalized).second)
            continue;
        SharedFolder folder { UUID::random(), normalized, false, std::nullopt };
        result.folders.push_back(folder);
        result.added.push_back(folder);
    }
    return result;
}

std::vector<SharedFolder> SharedFolderList::removing(const UUID& id, const std::vector<SharedFolder>& folders)
{
    std::vector<SharedFolder> result = folders;
    // An unknown id matches nothing and the list comes back unchanged.
    std::erase_if(result, [&id](const SharedFolder& folder) { return folder.id == id; });
    return result;
}

std::vector<SharedFolder> SharedFolderList::settingReadOnly(
    bool readOnly, const UUID& id, const std::vector<SharedFolder>& folders)
{
    std::vector<SharedFolder> result = folders;
    for (SharedFolder& folder : result)
        if (folder.id == id)
            folder.readOnly = readOnly;
    return result;
}

// Depends on list order: the first folder to claim a name keeps it plain and later ones get a
// number, so removing or moving a folder can rename others.
std::map<UUID, std::string> SharedFolderList::mountNames(const std::vector<SharedFolder>& folders)
{
    std::map<UUID, std::string> names;
    std::set<std::string> taken; // lower case
    for (const SharedFolder& folder : folders) {
        std::string base = folder.name ? *folder.name : lastPathComponent(folder.path);
        // The name becomes a single path component, so it can't hold a slash. The root folder's
        // "/" turns into "-".
        std::replace(base.begin(), base.end(), '/', '-');
        base = Text::trimmed(base);
        // "." and ".." would mean the share itself or its parent in a path.
        if (base.empty() || base == "." || base == "..")
            base = "Folder";
        std::string name = base;
        // Each numbered candidate is checked too. With "Folder" and "Folder 2" taken, a third
        // "Folder" tries 2, then gets "Folder 3".
        for (int n = 2; taken.contains(Text::lowercased(name)); ++n)
            name = base + " " + std::to_string(n);
        taken.insert(Text::lowercased(name));
        names[folder.id] = name;
    }
    return names;
}

std::optional<std::string> SharedFolderList::statusText(bool exists, bool isDirectory)
{
    if (!exists)
        return "Not found. It may have been moved or renamed.";
    if (!isDirectory)
        return "Not a folder.";
    return std::nullopt;
}

SharedFolderUpdate sharedFolderUpdate(bool isRunning, bool hasSharedFolderDevice)
{
    // Tested first, because the device makes no difference while the VM is off.
    if (!isRunning)
        return SharedFolderUpdate::saved;
    return hasSharedFolderDevice ? SharedFolderUpdate::live : SharedFolderUpdate::nextStart;
}

std::string SharedFolderInstructions::persistentMountCommand()
{
    // mount is given only the mount point and finds the rest in /etc/fstab, so the line must be
    // appended before it runs.
    return std::string("sudo mkdir -p ") + linuxMountPoint + " && echo '" + fstabLine
        + "' | sudo tee -a /etc/fstab && sudo mount " + linuxMountPoint;
}

std::string SharedFolderInstructions::guestPath(const std::string& mountName, bool isLinuxGuest)
{
    return std::string(isLinuxGuest ? linuxMountPoint : macOSFolder) + "/" + mountName;
}

}
