// The qcow2 header reader, the check of files an image names, and the conversion to raw on arbitrary images.
#include "DiskImageFuzzFile.h"
#include "Platform/Core/Error.h"
#include "QuillmoorKit/DiskImages/DiskImageConverter.h"
#include "QuillmoorKit/DiskImages/QCOW2Header.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)qm::QCOW2Header::otherFile({ data, size });
    try {
        auto header = qm::QCOW2Header::parse({ data, size });
        for (size_t at = 0; at + 8 <= size && at < 4096; at += 8) {
            uint64_t entry = 0;
            for (int k = 0; k < 8; ++k)
                entry = entry << 8 | data[at + size_t(k)];
            header.clusterLocation(entry);
        }
    } catch (const qm::Error&) {
    }
    qm::DiskImageFuzzFile file(data, size);
    if (!file.isOpen())
        return 0;
    auto destination = std::filesystem::temp_directory_path() / ("qcow2-fuzz-" + std::to_string(::getpid()) + ".raw");
    try {
        qm::DiskImageConverter::convertQCOW2(file.path(), destination);
    } catch (const qm::Error&) {
    }
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    return 0;
}
