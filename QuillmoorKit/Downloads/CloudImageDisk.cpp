#include "QuillmoorKit/Downloads/CloudImageDisk.h"

#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/DiskImages/DiskImageConverter.h"
#include "QuillmoorKit/Downloads/FractionThrottle.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace qm {

namespace fs = std::filesystem;

int64_t convertCloudImageToDisk(const VMBundle& bundle, const fs::path& image, uint64_t requestedBytes,
    std::function<void(double)> progress, int64_t configuredGB, const std::function<bool()>& cancelled, Executor& main)
{
    auto temporary = bundle.url() / ".Disk.img.converting";
    FractionThrottle throttle;
    uint64_t imageBytes = DiskImageConverter::convertQCOW2(image, temporary, requestedBytes, [&](double fraction) {
        if (cancelled && cancelled())
            return false;
        if (throttle.pass(fraction) && progress)
            main.async([progress, fraction] { progress(fraction); });
        return true;
    });
    // One rename replaces the old disk, so the VM never has none, and a failure keeps the old one.
    auto disk = bundle.disk();
    if (std::rename(temporary.c_str(), disk.c_str()) != 0) {
        int code = errno;
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw FileError("rename", disk, code);
    }
    try {
        FileIO::syncFolder(bundle.url());
    } catch (const FileError&) {
        // The disk is in place; only its durability across a power cut is less certain.
    }
    auto imageGB = int64_t(imageBytes / uint64_t(VMBundle::bytesPerGB) + (imageBytes % VMBundle::bytesPerGB != 0));
    return std::max(configuredGB, imageGB);
}

}
