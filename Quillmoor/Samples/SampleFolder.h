#pragma once

#include <filesystem>
#include <string>
#include <unistd.h>

namespace quillmoor {

// A scratch folder of the samples in the temporary folder, one per user: the system's temporary
// folder is shared, and another user's folder of the same name can't be written.
inline std::filesystem::path sampleFolder(const std::string& name)
{
    return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getuid()));
}

}
