// Arbitrary bytes as a picture: it must decode or be refused, and a decoded picture must come
// back the same through our PNG writer.
#include "Platform/Imaging/RGBAImage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto image = qm::ImageCodec::decode({ data, size });
    if (!image)
        return 0;
    if (size_t(image->width) * size_t(image->height) > (size_t(1) << 22))
        return 0;
    auto png = qm::ImageCodec::encodePNG(*image);
    auto again = qm::ImageCodec::decode({ reinterpret_cast<const uint8_t*>(png.data()), png.size() });
    if (!again || *again != *image)
        std::abort();
    return 0;
}
