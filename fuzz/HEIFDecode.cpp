// Arbitrary bytes as a HEIF picture (a package's Thumbnail.heic): decoded or refused, never a crash,
// and a decoded picture has the size it claims.
#include "Platform/Media/HEIFImage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto image = qm::HEIFImage::decode({ data, size });
    if (image && image->pixels.size() != size_t(image->width) * size_t(image->height) * 4)
        std::abort();
    return 0;
}
