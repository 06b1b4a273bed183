#pragma once

#include "Platform/Concurrency/Executor.h"
#include "QuillmoorKit/Bundles/VMBundle.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace qm {

// Makes a downloaded cloud image the VM's disk: it is converted to raw beside Disk.img under a
// hidden name, grown to `requestedBytes` when smaller, then put in Disk.img's place. Blocks, so it
// runs away from the main queue; progress in steps of a hundredth or more is posted to `main`, and
// once `cancelled` answers true the conversion stops with CancellationError. Gives the disk size in
// GB: `configuredGB`, or the image's own size rounded up to whole GB when that is larger. Throws the
// converter's errors and FileError; on failure the old Disk.img stays and nothing else is left.
int64_t convertCloudImageToDisk(const VMBundle& bundle, const std::filesystem::path& image, uint64_t requestedBytes,
    std::function<void(double)> progress, int64_t configuredGB, const std::function<bool()>& cancelled, Executor& main);

}
