#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm::KitResource {

// The folders the kit's data files are looked for in, in order: $QUILLMOOR_RESOURCES_DIR, then
// "resources" beside the running program, then "share/quillmoor/resources" above it (installed, and
// in the build tree, which is laid out the same way). Nothing names the build or source tree.
std::vector<std::filesystem::path> folders();

// The kit's data file "name.extension" from the first of the folders that has it. Fails with
// FileError (ENOENT).
std::filesystem::path locate(std::string_view name, std::string_view extension);

// The whole resource's bytes.
std::string read(std::string_view name, std::string_view extension);

}
