// The engine folder's record is a file in the user's folder, so anything may be in it.
#include "QuillmoorKit/EngineInstallation/EngineMarker.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        (void)qm::EngineMarker::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const qm::EngineMarkerError&) {
    }
    return 0;
}
