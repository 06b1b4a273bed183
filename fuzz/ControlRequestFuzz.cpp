// Control requests as the socket server receives them: any bytes, up to the line limit.
#include "QuillmoorKit/Control/ControlCodec.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        qm::ControlRequest request = qm::ControlCodec::decodeRequest(bytes);
        // What decodes must encode and decode to the same request.
        if (qm::ControlCodec::decodeRequest(qm::ControlCodec::encode(request)) != request)
            __builtin_trap();
    } catch (const qm::ControlCodecError&) {
    }
    try {
        qm::ControlResponse response = qm::ControlCodec::decodeResponse(bytes);
        if (qm::ControlCodec::decodeResponse(qm::ControlCodec::encode(response)) != response)
            __builtin_trap();
    } catch (const qm::ControlCodecError&) {
    }
    return 0;
}
