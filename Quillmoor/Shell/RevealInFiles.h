#pragma once

#include <filesystem>

namespace quillmoor {

// The desktop's file manager with the item selected, else the folder that holds it.
void revealInFileManager(const std::filesystem::path& path);
// The desktop's file manager showing the folder itself; nothing where no program opens folders
// (the callers say in words where the file is).
void openFolderInFileManager(const std::filesystem::path& folder);
// Whether the desktop names a program that opens folders.
bool desktopOpensFolders();

}
