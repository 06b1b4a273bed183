// Quillmoor's known_hosts file is written by ssh and may be edited by hand.
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)qm::GuestHostKeys::withoutEntries(text, "0F3A2C4E-5B6D-4E7F-8091-A2B3C4D5E6F7");
    return 0;
}
