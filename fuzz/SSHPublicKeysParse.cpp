// Public-key files in the user's ~/.ssh may hold anything.
#include "QuillmoorKit/Provisioning/SSHPublicKeys.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)qm::SSHPublicKeys::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
