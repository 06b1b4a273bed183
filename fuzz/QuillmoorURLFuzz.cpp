// "quillmoor:" links as any program or web page may hand them to the application.
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/QuillmoorURL.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        qm::ControlRequest request = qm::QuillmoorURL::parse(bytes);
        // A link never forces, never runs a throwaway copy and names a VM wherever the command needs one.
        if (request.force || request.disposable
            || (qm::needsVM(request.command) && (!request.vm || request.vm->empty())))
            __builtin_trap();
        (void)qm::ControlCodec::encode(request);
    } catch (const qm::QuillmoorURLError&) {
    }
    return 0;
}
