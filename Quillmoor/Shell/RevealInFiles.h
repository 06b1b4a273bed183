#pragma once

#include <filesystem>

namespace quillmoor {

// The desktop's file manager with the item selected, else the folder that holds it.
void revealInFileManager(const std::filesystem::path& path);
// The desktop's file manager showing the folder itself.
void openFolderInFileManager(const std::filesystem::path& folder);
// A reveal nobody asked for (after an export): left out where no program opens folders, as
// xdg-open would fail unseen; the caller says in words where the file is.
void revealUnasked(const std::filesystem::path& path);
// Whether the desktop names a program that opens folders.
bool desktopOpensFolders();

}
