#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::KitResource {

// The kit's data file "name.extension": from $QUILLMOOR_RESOURCES_DIR, then "resources" beside or
// above the running program, then the build tree's (what the build makes, such as the agent programs),
// then the source tree's. Fails with FileError (ENOENT).
std::filesystem::path locate(std::string_view name, std::string_view extension);

// The whole resource's bytes.
std::string read(std::string_view name, std::string_view extension);

}
