#pragma once

#include <filesystem>

namespace quillmoor {

// The desktop's file manager with the item selected, else the folder that holds it.
void revealInFileManager(const std::filesystem::path& path);
// The desktop's file manager showing the folder itself.
void openFolderInFileManager(const std::filesystem::path& folder);

}
