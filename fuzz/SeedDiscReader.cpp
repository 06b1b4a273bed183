// Seed discs come back from VM bundles that may have been copied, edited or damaged.
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view image(reinterpret_cast<const char*>(data), size);
    if (auto files = qm::CloudInitSeed::readFiles(image)) {
        for (const auto& file : *files)
            (void)file.contents.size();
        (void)qm::CloudInitSeed::rewrite(image, "quillmoor-fuzz", "fuzz", qm::Date());
        (void)qm::CloudInitSeed::rewrite(image, "quillmoor-fuzz", std::nullopt, qm::Date(), "52:54:00:12:34:56");
    }
    return 0;
}
