// The restore-image feed arrives over the network in any property-list encoding.
#include "QuillmoorKit/Provisioning/RestoreImageCatalog.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        (void)qm::AppleRestoreFeed::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const qm::PropertyListError&) {
    }
    return 0;
}
