#include "Platform/Media/HEIFImage.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Media/MediaLibraries.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qm::HEIFImage {

namespace {

    // Called only once the library has been found.
    const MediaLibraries::HEIF& library()
    {
        return *MediaLibraries::heif();
    }

    struct ContextFree {
        void operator()(heif_context* c) const { library().heif_context_free(c); }
    };
    struct ImageFree {
        void operator()(heif_image* i) const { library().heif_image_release(i); }
    };
    struct HandleFree {
        void operator()(heif_image_handle* h) const { library().heif_image_handle_release(h); }
    };
    struct EncoderFree {
        void operator()(heif_encoder* e) const { library().heif_encoder_release(e); }
    };
    using Context = std::unique_ptr<heif_context, ContextFree>;
    using Image = std::unique_ptr<heif_image, ImageFree>;
    using Handle = std::unique_ptr<heif_image_handle, HandleFree>;
    using Encoder = std::unique_ptr<heif_encoder, EncoderFree>;

    void check(heif_error error, const char* step)
    {
        if (error.code != heif_error_Ok)
            throw HEIFError(std::string("The picture couldn't be ") + step + ": "
                + (error.message ? error.message : "unknown error") + ".");
    }

    heif_error collect(heif_context*, const void* data, size_t size, void* userdata)
    {
        static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
        return { heif_error_Ok, heif_suberror_Unspecified, "" };
    }

}

bool canEncode()
{
    if (!MediaLibraries::heif())
        return false;
    const heif_encoder_descriptor* found[1] = {};
    return library().heif_context_get_encoder_descriptors(nullptr, heif_compression_HEVC, nullptr, found, 1) > 0;
}

std::string encode(const RGBAImage& image, double quality)
{
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() < size_t(image.width) * size_t(image.height) * 4)
        throw HEIFError("The picture is empty.");
    if (!MediaLibraries::heif())
        throw HEIFError("The picture couldn't be encoded: libheif isn't installed.");
    Context context(library().heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    check(library().heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder), "encoded");
    Encoder encoder(rawEncoder);
    heif_image* rawImage = nullptr;
    check(library().heif_image_create(
              image.width, image.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage),
        "made");
    Image picture(rawImage);
    check(
        library().heif_image_add_plane(picture.get(), heif_channel_interleaved, image.width, image.height, 8), "made");
    int stride = 0;
    uint8_t* plane = library().heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < image.height; ++y) {
        uint8_t* row = plane + size_t(y) * size_t(stride);
        for (int x = 0; x < image.width; ++x)
            std::memcpy(row + size_t(x) * 3, image.pixel(x, y), 3);
    }
    int percent = int(std::clamp(quality, 0.0, 1.0) * 100 + 0.5);
    check(library().heif_encoder_set_lossy_quality(encoder.get(), percent), "encoded");
    check(library().heif_encoder_set_logging_level(encoder.get(), 0), "encoded");
    check(
        library().heif_context_encode_image(context.get(), picture.get(), encoder.get(), nullptr, nullptr), "encoded");
    std::string bytes;
    heif_writer writer { 1, collect };
    check(library().heif_context_write(context.get(), &writer, &bytes), "written");
    return bytes;
}

void write(const RGBAImage& image, const std::filesystem::path& file, double quality)
{
    auto bytes = encode(image, quality);
    FileIO::writeAtomically(file, bytes);
}

std::optional<RGBAImage> decode(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 12 || !MediaLibraries::heif()
        || library().heif_check_filetype(bytes.data(), int(std::min<size_t>(bytes.size(), 64))) == heif_filetype_no)
        return std::nullopt;
    Context context(library().heif_context_alloc());
    if (library().heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code
        != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (library().heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return std::nullopt;
    Handle handle(rawHandle);
    int width = library().heif_image_handle_get_width(handle.get());
    int height = library().heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || width > ImageCodec::maximumSide || height > ImageCodec::maximumSide)
        return std::nullopt;
    heif_image* rawImage = nullptr;
    if (library()
            .heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code
        != heif_error_Ok)
        return std::nullopt;
    Image picture(rawImage);
    int stride = 0;
    const uint8_t* plane = library().heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &stride);
    width = library().heif_image_get_width(picture.get(), heif_channel_interleaved);
    height = library().heif_image_get_height(picture.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0 || stride < width * 4)
        return std::nullopt;
    RGBAImage result;
    result.width = width;
    result.height = height;
    result.pixels.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(result.pixel(0, y), plane + size_t(y) * size_t(stride), size_t(width) * 4);
    return result;
}

std::optional<RGBAImage> load(const std::filesystem::path& file)
{
    try {
        auto bytes = FileIO::read(file, ImageCodec::maximumFileBytes);
        return decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    } catch (const Error&) {
        return std::nullopt;
    }
}

}
