#pragma once

#include "QuillmoorKit/Configuration/SharedFolder.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// Pure operations on a VM's list of shared folders.
namespace SharedFolderList {

    // Trimmed, made absolute and standardised, trailing "/" removed (the root stays "/"); empty
    // for a blank path.
    std::string normalizedPath(std::string_view path);

    struct Added {
        std::vector<SharedFolder> folders;
        std::vector<SharedFolder> added;
    };
    // Appends a new writable folder for each path not yet shared (after normalising).
    Added adding(const std::vector<std::string>& paths, const std::vector<SharedFolder>& folders);
    std::vector<SharedFolder> removing(const UUID& id, const std::vector<SharedFolder>& folders);
    std::vector<SharedFolder> settingReadOnly(bool readOnly, const UUID& id, const std::vector<SharedFolder>& folders);
    // Each folder's name inside the share: unique without regard to case (" 2", " 3", ...).
    std::map<UUID, std::string> mountNames(const std::vector<SharedFolder>& folders);
    // Why a shared folder can't be used, or none when it is a folder.
    std::optional<std::string> statusText(bool exists, bool isDirectory);

}

// How a change of the shared folders reaches a VM.
enum class SharedFolderUpdate {
    saved, // not running: only stored
    live, // running with the shared-folder device: applied at once
    nextStart, // running without it: picked up at the next start
};
SharedFolderUpdate sharedFolderUpdate(bool isRunning, bool hasSharedFolderDevice);

// How the user mounts the share in a guest.
namespace SharedFolderInstructions {
    inline constexpr const char* mountTag = "quillmoor";
    inline constexpr const char* linuxMountPoint = "/mnt/host";
    inline constexpr const char* macOSFolder = "/Volumes/My Shared Files";
    inline constexpr const char* fstabLine = "quillmoor /mnt/host virtiofs rw,nofail 0 0";
    inline constexpr const char* mountCommand = "sudo mkdir -p /mnt/host && sudo mount -t virtiofs quillmoor /mnt/host";
    std::string persistentMountCommand();
    std::string guestPath(const std::string& mountName, bool isLinuxGuest);
}

}
