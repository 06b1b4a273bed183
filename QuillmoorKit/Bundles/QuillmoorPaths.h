#pragma once

#include <filesystem>

// The system's own folders, computed on every call; none is created by asking.
namespace qm::QuillmoorPaths {

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share), where macOS has Application Support.
std::filesystem::path applicationSupport();
// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
std::filesystem::path caches();
// The default library: applicationSupport + "Quillmoor/Library".
std::filesystem::path library();
// The shared cache of downloaded images: caches + "Quillmoor/Images".
std::filesystem::path images();
// The root of throw-away clones: caches + "Quillmoor/Disposable".
std::filesystem::path disposable();

// Makes the folder and its missing parents; an existing folder is fine. Fails with FileError.
void createDirectory(const std::filesystem::path& folder);

}
