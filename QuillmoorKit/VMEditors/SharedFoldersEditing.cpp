#include "QuillmoorKit/VMEditors/SharedFoldersEditing.h"

namespace qm::SharedFoldersEditing {

namespace fs = std::filesystem;

namespace {

    bool isRunning(const VMItem& item)
    {
        auto state = item.runner()->state();
        return state != VMState::stopped && state != VMState::error;
    }

    SharedFolderUpdate store(VMItem& item, const std::vector<SharedFolder>& folders)
    {
        if (folders == item.config()->sharedFolders)
            return SharedFolderUpdate::saved;
        auto config = *item.config();
        config.sharedFolders = folders;
        item.saveConfig(config);
        return sharedFolderUpdate(isRunning(item), false);
    }

}

void shareFolders(VMItem& item, const std::vector<fs::path>& paths)
{
    std::vector<fs::path> kept;
    for (const auto& path : paths) {
        std::error_code error;
        if (!path.empty() && fs::is_directory(path, error) && !error)
            kept.push_back(path);
    }
    if (!kept.empty())
        addSharedFolders(item, kept);
}

SharedFolderUpdate addSharedFolders(VMItem& item, const std::vector<fs::path>& folders)
{
    if (!item.config())
        return SharedFolderUpdate::saved;
    std::vector<std::string> paths;
    for (const auto& folder : folders)
        paths.push_back(folder.string());
    return store(item, SharedFolderList::adding(paths, item.config()->sharedFolders).folders);
}

SharedFolderUpdate updateSharedFolders(VMItem& item, const Change& change)
{
    if (!item.config())
        return SharedFolderUpdate::saved;
    return store(item, change(item.config()->sharedFolders));
}

Change removing(const UUID& id)
{
    return [id](const std::vector<SharedFolder>& folders) { return SharedFolderList::removing(id, folders); };
}

Change settingReadOnly(bool readOnly, const UUID& id)
{
    return [readOnly, id](const std::vector<SharedFolder>& folders) {
        return SharedFolderList::settingReadOnly(readOnly, id, folders);
    };
}

std::optional<std::string> problem(const SharedFolder& folder)
{
    std::error_code error;
    auto status = fs::status(folder.path, error);
    bool exists = !error && fs::exists(status);
    return SharedFolderList::statusText(exists, exists && fs::is_directory(status));
}

std::string abbreviatedPath(const std::string& path, const std::string& home)
{
    if (home.empty() || home == "/")
        return path;
    if (path == home)
        return "~";
    if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/')
        return "~" + path.substr(home.size());
    return path;
}

bool showsNextStartNote(const VMItem& item)
{
    return isRunning(item);
}

std::string accessibilityLabel(const SharedFolder& folder)
{
    return folder.displayName() + ", " + (folder.readOnly ? "read only" : "read and write");
}

std::vector<std::string> accessibilityActions(const SharedFolder& folder)
{
    return { folder.readOnly ? "Allow Writing" : "Make Read Only", "Stop Sharing" };
}

std::string chooserMessage(const VMItem& item)
{
    return "Choose folders to share with \u201C" + item.name() + "\u201D.";
}

GuestHint guestHint(const VMItem& item)
{
    if (!item.config())
        return GuestHint::linux;
    switch (item.config()->guest()) {
    case GuestOS::macOS:
        return GuestHint::macOS;
    case GuestOS::linux:
        return GuestHint::linux;
    case GuestOS::windows:
    case GuestOS::other:
        break;
    }
    return GuestHint::none;
}

}
