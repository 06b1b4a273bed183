#pragma once

#include "QuillmoorKit/Configuration/SharedFolderList.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// Changes of a VM's shared folders, written at once to its configuration. The framework engine
// here hands each folder to its own file-system server when the machine starts and can't swap
// them on a running machine, so a change while the VM runs reaches it at its next start.
namespace SharedFoldersEditing {

    // Keeps the paths that are folders, in order, and adds them.
    void shareFolders(VMItem& item, const std::vector<std::filesystem::path>& paths);
    SharedFolderUpdate addSharedFolders(VMItem& item, const std::vector<std::filesystem::path>& folders);
    using Change = std::function<std::vector<SharedFolder>(const std::vector<SharedFolder>&)>;
    SharedFolderUpdate updateSharedFolders(VMItem& item, const Change& change);
    Change removing(const UUID& id);
    Change settingReadOnly(bool readOnly, const UUID& id);

    // "Not found. …" or "Not a folder.", read from the disk each time.
    std::optional<std::string> problem(const SharedFolder& folder);
    // The path with the home folder written as "~".
    std::string abbreviatedPath(const std::string& path, const std::string& home);
    // The footer's note: the VM is active and the change waits for its next start.
    bool showsNextStartNote(const VMItem& item);

    // "Work, read only" and the two actions a folder's row offers to assistive technology.
    std::string accessibilityLabel(const SharedFolder& folder);
    std::vector<std::string> accessibilityActions(const SharedFolder& folder);
    inline std::string stopSharingLabel(const SharedFolder& folder)
    {
        return "Stop sharing " + folder.displayName();
    }
    std::string chooserMessage(const VMItem& item);

    // What the guest hint shows for the VM's guest.
    enum class GuestHint { none, macOS, linux };
    GuestHint guestHint(const VMItem& item);

    inline constexpr const char* emptyText = "Drop folders here to share them.";
    inline constexpr const char* nextStartNote = "Changes apply the next time it starts.";
    inline constexpr const char* nextStartToolTip
        = "This VM started without shared folders, so it picks them up at its next start.";
    inline constexpr const char* macOSHint = "Folders appear in My Shared Files in macOS 13 or later.";

}

}
