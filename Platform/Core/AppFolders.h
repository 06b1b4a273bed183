#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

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

// The desktop's pictures folder as `xdg-user-dir PICTURES` reads it: XDG_PICTURES_DIR in
// user-dirs.dirs of the settings folder, else ~/Pictures. It may not exist yet.
std::filesystem::path pictures();
// A larger user-dirs.dirs isn't read (the desktop writes a few hundred bytes).
inline constexpr size_t maximumUserDirsBytes = size_t(1) << 20;
// The pictures folder a user-dirs.dirs text names, if it names one.
std::optional<std::filesystem::path> picturesIn(std::string_view userDirs, const std::filesystem::path& home);
// The desktop's videos folder as `xdg-user-dir VIDEOS` reads it: XDG_VIDEOS_DIR, else ~/Videos.
std::filesystem::path videos();
std::optional<std::filesystem::path> videosIn(std::string_view userDirs, const std::filesystem::path& home);

}
