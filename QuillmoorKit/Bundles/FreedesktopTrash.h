#pragma once

#include <filesystem>

// The user's Trash as freedesktop.org desktops keep it: the item goes into "files/" of the Trash
// on its own volume, with a ".trashinfo" record of where it came from in "info/".
namespace qm::FreedesktopTrash {

// Moves the item and gives its path in the Trash. Fails with FileError; nothing is moved then.
std::filesystem::path moveToTrash(const std::filesystem::path& item);

// The Trash of the user's home: $XDG_DATA_HOME/Trash.
std::filesystem::path homeTrash();

// A path as a .trashinfo "Path=" value: every byte but unreserved characters and "/" escaped.
std::string percentEncoded(const std::string& path);

}
