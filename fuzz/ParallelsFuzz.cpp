// The Parallels expanding-image reader and the XML tree used for its descriptor.
#include "DiskImageFuzzFile.h"
#include "Platform/Core/Error.h"
#include "QuillmoorKit/DiskImages/ParallelsDisk.h"
#include "QuillmoorKit/DiskImages/XMLNode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (auto root = qm::XMLNode::parse(std::span<const uint8_t>(data, size))) {
        root->firstDescendant("Storage");
        root->childAtPath({ "StorageData", "Storage", "Start" });
    }
    try {
        qm::ParallelsExpandingHeader::parse({ data, size });
    } catch (const qm::Error&) {
    }
    qm::DiskImageFuzzFile file(data, size);
    if (!file.isOpen())
        return 0;
    try {
        auto disk = qm::ParallelsDisk::load(file.path());
        uint64_t handed = 0;
        disk.writeData([&](uint64_t, std::span<const uint8_t> bytes) {
            handed += bytes.size();
            return handed < (uint64_t(256) << 20);
        });
    } catch (const qm::Error&) {
    }
    return 0;
}
