// A MIME glob list and a desktop entry as any package (or person) may have left them.
#include "QuillmoorKit/RemoteMachines/RemoteLaunch.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto types = qm::DesktopHandlers::typesForFileName(bytes, "Build Server.rdp");
    types.insert("application/x-rdp");
    (void)qm::DesktopHandlers::declaresType(bytes, types);
    return 0;
}
