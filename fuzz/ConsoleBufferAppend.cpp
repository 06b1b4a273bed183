// Guest serial output. The first byte splits the input into reads, so characters and escape
// sequences arrive cut at odd places; the buffer's invariants are checked after each read.
#include "QuillmoorKit/SerialConsole/ConsoleBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t step = data[0] % 17 + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    qm::ConsoleBuffer buffer(1000);
    for (size_t at = 0; at < bytes.size(); at += step) {
        if (data[0] & 0x80)
            buffer.appendLine("Started");
        buffer.append(bytes.substr(at, step));
        if (buffer.utf16Count() != static_cast<int64_t>(buffer.text().size()) || buffer.utf16Count() > buffer.limit()
            || buffer.pendingBytes().size() > 3)
            std::abort();
        for (char16_t unit : buffer.text())
            if ((unit < 0x20 && unit != u'\t' && unit != u'\n') || unit == 0x7F)
                std::abort();
    }
    return 0;
}
