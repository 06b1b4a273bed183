#pragma once

#include <filesystem>

namespace qm::AppFolders {

// The user's data folder: $XDG_DATA_HOME, else ~/.local/share. Stands where macOS has
// Application Support.
std::filesystem::path applicationSupport();
// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path caches();
// The user's settings folder: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configuration();

// The product's own folders inside those: ".../Quillmoor".
std::filesystem::path quillmoorSupport();
std::filesystem::path quillmoorCaches();
std::filesystem::path quillmoorConfiguration();

// $HOME, else the password database's entry for this user.
std::filesystem::path home();

}
