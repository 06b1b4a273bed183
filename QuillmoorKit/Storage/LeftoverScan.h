#pragma once

#include <filesystem>
#include <vector>

namespace qm::LeftoverScan {

// Removes each folder that exists and is empty, in order (so a parent listed after its children
// goes too once they went); gives those removed. Never fails.
std::vector<std::filesystem::path> removeEmptyFolders(const std::vector<std::filesystem::path>& folders);

}
