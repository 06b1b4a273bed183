#include "QuillmoorKit/Provisioning/KitResource.h"

#include "Platform/Core/FileIO.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qm::KitResource {

static std::vector<std::filesystem::path> candidateFolders()
{
    std::vector<std::filesystem::path> folders;
    if (const char* configured = std::getenv("QUILLMOOR_RESOURCES_DIR"); configured && *configured)
        folders.emplace_back(configured);
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto dir = program.parent_path();
        folders.push_back(dir / "resources");
        folders.push_back(dir.parent_path() / "share" / "quillmoor" / "resources");
    }
#ifdef QUILLMOOR_KIT_BUILD_RESOURCES
    folders.emplace_back(QUILLMOOR_KIT_BUILD_RESOURCES);
#endif
#ifdef QUILLMOOR_KIT_RESOURCES
    folders.emplace_back(QUILLMOOR_KIT_RESOURCES);
#endif
    return folders;
}

std::filesystem::path locate(std::string_view name, std::string_view extension)
{
    std::string file = std::string(name) + "." + std::string(extension);
    for (const auto& folder : candidateFolders()) {
        std::error_code error;
        if (std::filesystem::is_regular_file(folder / file, error))
            return folder / file;
    }
    throw FileError("open", file, ENOENT);
}

std::string read(std::string_view name, std::string_view extension)
{
    return FileIO::read(locate(name, extension), size_t(64) << 20);
}

}
