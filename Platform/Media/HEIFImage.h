#pragma once

#include "Platform/Core/Error.h"
#include "Platform/Imaging/RGBAImage.h"

#include <filesystem>
#include <optional>
#include <span>

namespace qm {

class HEIFError : public Error {
public:
    using Error::Error;
};

// HEIC pictures through libheif: one HEVC-coded image per file.
namespace HEIFImage {

    // Whether libheif here has an HEVC encoder; without one nothing can be written.
    bool canEncode();
    // The picture as HEIC, alpha dropped; quality from 0 to 1.
    std::string encode(const RGBAImage& image, double quality);
    // Written whole beside `file` and renamed into place, so a failure leaves an earlier file as it was.
    void write(const RGBAImage& image, const std::filesystem::path& file, double quality);
    // The primary image; none for anything that isn't a readable HEIF file, or that declares a
    // picture, tile or canvas beyond ImageCodec's limits or a grid of too many tiles: that is
    // refused before anything is decoded.
    std::optional<RGBAImage> decode(std::span<const uint8_t> bytes);
    std::optional<RGBAImage> load(const std::filesystem::path& file);

}

}
