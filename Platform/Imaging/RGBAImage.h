#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qm {

// A picture in memory: 8-bit red, green, blue and alpha per pixel, not premultiplied, rows from
// the top.
struct RGBAImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* pixel(int x, int y) const { return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
    uint8_t* pixel(int x, int y) { return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
    bool operator==(const RGBAImage&) const = default;
};

// Reading and writing pictures without a toolkit: PNG and JPEG in, PNG out.
namespace ImageCodec {

    // Pictures larger than this on a side, or with more pixels than maximumPixels, are refused
    // before anything is decoded: what a picture from outside may make a decoder allocate is
    // bounded by these (256 MB as RGBA).
    inline constexpr int maximumSide = 16384;
    inline constexpr uint64_t maximumPixels = uint64_t(1) << 26;
    // Whether a picture of this size may be decoded.
    bool fitsLimits(uint64_t width, uint64_t height);
    inline constexpr size_t maximumFileBytes = size_t(256) << 20;

    // PNG or JPEG by their signatures; none for anything else, a damaged picture or one too large.
    std::optional<RGBAImage> decode(std::span<const uint8_t> bytes);
    std::optional<RGBAImage> load(const std::filesystem::path& file);
    // 8-bit RGBA, not interlaced; empty when the image has no pixels.
    std::string encodePNG(const RGBAImage& image);

    // Covers a square of `side` pixels, keeping the aspect: scaled by the larger of side ÷ width
    // and side ÷ height, centred, the longer side cropped equally at both ends. Every output pixel
    // is the picture's own (nothing is blended over a background).
    RGBAImage aspectFill(const RGBAImage& image, int side);

}

}
