/*
 * Turns PNG and JPEG bytes into RGBA pictures, writes pictures as PNG and resamples them to a
 * square. load reads a file and passes its bytes to decode, which picks a decoder by the leading
 * bytes. Both decoders read the header, ask fitsLimits and only then size the pixel buffer. Input
 * that can't be decoded gives nullopt, and a failed encodePNG an empty string; no state is kept
 * between calls.
 */
#include "Platform/Imaging/RGBAImage.h"

#include "Platform/Core/FileIO.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>

namespace qm::ImageCodec {

namespace {

    std::optional<RGBAImage> decodePNG(std::span<const uint8_t> bytes)
    {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
            return std::nullopt;
        // Only the header has been read so far. Leaving early must free what libpng attached to
        // the struct; a finished read frees it by itself.
        if (!fitsLimits(image.width, image.height)) {
            png_image_free(&image);
            return std::nullopt;
        }
        // Must be set before PNG_IMAGE_SIZE, which counts the bytes from it: 4 a pixel, so 256 x
        // 256 takes 262144.
        image.format = PNG_FORMAT_RGBA;
        RGBAImage result;
        result.width = int(image.width);
        result.height = int(image.height);
        result.pixels.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr)) {
            png_image_free(&image);
            return std::nullopt;
        }
        return result;
    }

    // The manager has to stay the first member: libjpeg hands back only a pointer to it, which
    // jpegFailed casts to the whole struct to reach the jump buffer.
    struct JPEGFailure {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    };

    // libjpeg's error_exit may not return, and the default one ends the process. This one lands at
    // the setjmp in readJPEG, which then returns false.
    [[noreturn]] void jpegFailed(j_common_ptr info)
    {
        std::longjmp(reinterpret_cast<JPEGFailure*>(info->err)->jump, 1);
    }

    void jpegQuiet(j_common_ptr) { }

    // Only plain C objects live in this frame: a failure jumps back over it.
    bool readJPEG(std::span<const uint8_t> bytes, jpeg_decompress_struct& info, JPEGFailure& failure, RGBAImage& out)
    {
        // Comes before the first libjpeg call, since creating the decompressor can already fail
        // and jump here.
        if (setjmp(failure.jump))
            return false;
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), (unsigned long)bytes.size());
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
            return false;
        if (!fitsLimits(info.image_width, info.image_height))
            return false;
        // Set after jpeg_read_header, which chooses a default output space, and before
        // jpeg_start_decompress, which acts on it. The alpha byte comes out as 255.
        info.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&info);
        if (info.output_components != 4)
            return false;
        out.width = int(info.output_width);
        out.height = int(info.output_height);
        out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = out.pixels.data() + size_t(info.output_scanline) * size_t(out.width) * 4;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        return true;
    }

    std::optional<RGBAImage> decodeJPEG(std::span<const uint8_t> bytes)
    {
        jpeg_decompress_struct info;
        JPEGFailure failure;
        // jpeg_std_error fills in the whole manager, so the two replacements come after it;
        // info.err must be set before readJPEG creates the decompressor.
        info.err = jpeg_std_error(&failure.manager);
        failure.manager.error_exit = jpegFailed;
        failure.manager.output_message = jpegQuiet;
        // Owned here and not in readJPEG, so its pixels are still freed normally after a jump.
        RGBAImage image;
        bool read = readJPEG(bytes, info, failure, image);
        jpeg_destroy_decompress(&info);
        if (!read)
            return std::nullopt;
        return image;
    }

    // Premultiplied sums, so transparent pixels lend no colour to their neighbours.
    struct Sum {
        double r = 0, g = 0, b = 0, a = 0;
        void add(const uint8_t* p, double weight)
        {
            double alpha = p[3] * weight;
            r += p[0] * alpha;
            g += p[1] * alpha;
            b += p[2] * alpha;
            a += alpha;
        }
        void store(uint8_t* out, double totalWeight) const
        {
            auto clamp = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
            if (a <= 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                return;
            }
            out[0] = clamp(r / a);
            out[1] = clamp(g / a);
            out[2] = clamp(b / a);
            // Alpha is averaged over all the weight, colour only over the alpha: two clear and two
            // opaque blue pixels of weight 1 give a = 510, so blue is 255 and alpha 510 / 4 =
            // 127.5, rounded to 128.
            out[3] = clamp(a / totalWeight);
        }
    };

}

// Both sides are bounded before they are multiplied, so the product is at most 2^28 and can't
// wrap. 16384 x 4096 is exactly 2^26 and still passes.
bool fitsLimits(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= uint64_t(maximumSide) && height <= uint64_t(maximumSide)
        && width * height <= maximumPixels;
}

std::optional<RGBAImage> decode(std::span<const uint8_t> bytes)
{
    static const uint8_t pngSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    if (bytes.size() >= 8 && std::equal(pngSignature, pngSignature + 8, bytes.begin()))
        return decodePNG(bytes);
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return decodeJPEG(bytes);
    return std::nullopt;
}

std::optional<RGBAImage> load(const std::filesystem::path& file)
{
    std::string bytes;
    try {
        bytes = FileIO::read(file, maximumFileBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return decode({ reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() });
}

std::string encodePNG(const RGBAImage& image)
{
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != size_t(image.width) * image.height * 4)
        return {};
    png_image info;
    std::memset(&info, 0, sizeof info);
    info.version = PNG_IMAGE_VERSION;
    info.width = png_uint_32(image.width);
    info.height = png_uint_32(image.height);
    info.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // This pass only measures. The second one writes and sets size to the bytes used, to which the
    // string is then cut.
    if (!png_image_write_get_memory_size(info, size, 0, image.pixels.data(), 0, nullptr))
        return {};
    std::string data(size, '\0');
    if (!png_image_write_to_memory(&info, data.data(), &size, 0, image.pixels.data(), 0, nullptr))
        return {};
    data.resize(size);
    return data;
}

RGBAImage aspectFill(const RGBAImage& image, int side)
{
    RGBAImage out;
    if (image.width <= 0 || image.height <= 0 || side <= 0)
        return out;
    out.width = out.height = side;
    out.pixels.assign(size_t(side) * side * 4, 0);
    // The larger ratio covers the square on both axes, so neither origin is positive: 512 x 256
    // into 256 gives scale 1 and originX -128, which crops 128 columns at each end.
    double scale = std::max(double(side) / image.width, double(side) / image.height);
    double originX = (side - image.width * scale) / 2;
    double originY = (side - image.height * scale) / 2;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            Sum sum;
            double total = 0;
            if (scale < 1) {
                // Shrinking: the average of the source pixels under this output pixel.
                double left = (x - originX) / scale, right = (x + 1 - originX) / scale;
                double top = (y - originY) / scale, bottom = (y + 1 - originY) / scale;
                for (int sy = std::max(0, int(top)); sy < std::min(image.height, int(std::ceil(bottom))); ++sy) {
                    // The part of source row sy that lies under the output pixel: 1 when wholly
                    // inside, a fraction at the edges.
                    double wy = std::min(bottom, sy + 1.0) - std::max(top, double(sy));
                    for (int sx = std::max(0, int(left)); sx < std::min(image.width, int(std::ceil(right))); ++sx) {
                        double w = wy * (std::min(right, sx + 1.0) - std::max(left, double(sx)));
                        if (w > 0) {
                            sum.add(image.pixel(sx, sy), w);
                            total += w;
                        }
                    }
                }
            } else {
                // Enlarging (or 1:1): between the four nearest pixel centres.
                double u = (x + 0.5 - originX) / scale - 0.5, v = (y + 0.5 - originY) / scale - 0.5;
                // u and v count from pixel centres, hence the halves above. Enlarging a one-pixel
                // picture to 2 gives u = -0.25 at x = 0, so x0 = -1 and fx = 0.75; the clamp below
                // turns both neighbours into column 0.
                int x0 = int(std::floor(u)), y0 = int(std::floor(v));
                double fx = u - x0, fy = v - y0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
                        if (w <= 0)
                            continue;
                        int sx = std::clamp(x0 + dx, 0, image.width - 1), sy = std::clamp(y0 + dy, 0, image.height - 1);
                        sum.add(image.pixel(sx, sy), w);
                        total += w;
                    }
            }
            sum.store(out.pixel(x, y), total > 0 ? total : 1);
        }
    return out;
}

}
