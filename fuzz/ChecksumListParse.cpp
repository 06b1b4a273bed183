// Checksum lists are downloaded next to the images they describe.
#include "QuillmoorKit/Provisioning/ChecksumList.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)qm::ChecksumList::expectedDigest("image.iso", text);
    (void)qm::ChecksumList::parse(text, "sha512");
    return 0;
}
