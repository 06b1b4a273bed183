// Quillmoor's known_hosts file is written by ssh and may be edited by hand.
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)qm::GuestHostKeys::hasKey(text, "0f3a2c4e-5b6d-4e7f-8091-a2b3c4d5e6f7-0123456789ab");
    return 0;
}
