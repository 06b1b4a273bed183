// The engine check's record lives in the user's cache folder, so anything may be in it.
#include "QuillmoorKit/EngineInstallation/LinuxEngineCodeVerifier.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto digests
        = qm::LinuxEngineCodeVerifier::decodeRecord(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)qm::LinuxEngineCodeVerifier::encodeRecord(digests);
    return 0;
}
