// Arbitrary bytes as an archive to read back and to unpack: it must fail with a typed error or unpack, and never
// write outside its destination folder.
#include "Platform/Core/Error.h"
#include "QuillmoorKit/Archives/VMArchive.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace fs = std::filesystem;
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "quillmoor-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] { fs::remove_all(root); });
        return fs::path(pattern);
    }();
    const fs::path library = root / "Library";

    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != ssize_t(size))
        std::abort();
    const fs::path archive = "/proc/self/fd/" + std::to_string(fd);
    try {
        qm::VMArchive::verify(archive);
    } catch (const qm::Error&) {
    }
    try {
        qm::VMArchive::readManifest(archive);
        qm::VMArchive::unpack(archive, library);
    } catch (const qm::Error&) {
    }
    ::close(fd);
    // Everything the reader made lies inside the library folder.
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path() != library)
            std::abort();
    fs::remove_all(library);
    return 0;
}
