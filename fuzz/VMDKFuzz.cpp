// The VMDK descriptor and header parsers, and a whole image read from one file.
#include "DiskImageFuzzFile.h"
#include "Platform/Core/Error.h"
#include "QuillmoorKit/DiskImages/VMDKImage.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        qm::VMDKDescriptor::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const qm::Error&) {
    }
    try {
        qm::VMDKSparseHeader::parse({ data, size });
    } catch (const qm::Error&) {
    }
    qm::DiskImageFuzzFile file(data, size);
    if (!file.isOpen())
        return 0;
    try {
        qm::VMDKImage image(file.path());
        uint64_t handed = 0;
        image.writeData([&](uint64_t, std::span<const uint8_t> bytes) {
            handed += bytes.size();
            return handed < (uint64_t(256) << 20);
        });
    } catch (const qm::Error&) {
    }
    return 0;
}
