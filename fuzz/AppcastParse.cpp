// Update feeds come from a web server.
#include "QuillmoorKit/Updates/Appcast.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto signedFeed = qm::Appcast::signedContent(text))
        text = signedFeed->content;
    try {
        auto items = qm::Appcast::parse(text);
        (void)qm::Appcast::newest(items, "1.0");
        for (auto& item : items)
            (void)qm::Appcast::compareVersions(item.version, item.shortVersionString);
    } catch (const qm::AppcastError&) {
    }
    return 0;
}
