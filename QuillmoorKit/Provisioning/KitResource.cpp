#include "QuillmoorKit/Provisioning/KitResource.h"

#include "Platform/Core/FileIO.h"

#include <cerrno>
#include <cstdlib>

namespace qm::KitResource {

std::vector<std::filesystem::path> folders()
{
    std::vector<std::filesystem::path> list;
    if (const char* configured = std::getenv("QUILLMOOR_RESOURCES_DIR"); configured && *configured)
        list.emplace_back(configured);
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto dir = program.parent_path();
        list.push_back(dir / "resources");
        list.push_back(dir.parent_path() / "share" / "quillmoor" / "resources");
    }
    return list;
}

std::filesystem::path locate(std::string_view name, std::string_view extension)
{
    std::string file = std::string(name) + "." + std::string(extension);
    for (const auto& folder : folders()) {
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
