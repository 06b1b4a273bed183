/*
 * Checks ImageCodec's resampling on pictures whose colours name their source column, its PNG
 * output with outside programs and its own reader, and its refusal of damaged or oversized input.
 * The helpers build that input in memory: JPEGs through libjpeg, and PNG chunks by hand, so that a
 * header can claim a size its data doesn't have. The last test also watches the process's resident
 * memory while such headers are decoded.
 */
#include "Platform/Imaging/RGBAImage.h"
#include "Platform/Testing/PeakMemory.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <jpeglib.h>

using namespace qm;

namespace {

// Red and green say which column a pixel came from.
RGBAImage columnCoded(int width, int height)
{
    RGBAImage image { width, height, std::vector<uint8_t>(size_t(width) * height * 4) };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = image.pixel(x, y);
            // Column 383 becomes red 127 and green 1; blue carries the row. Red falls from 255 to
            // 0 between columns 255 and 256, so an average across that step says nothing about the
            // column.
            p[0] = uint8_t(x % 256);
            p[1] = uint8_t(x / 256);
            p[2] = uint8_t(y);
            p[3] = 255;
        }
    return image;
}

std::span<const uint8_t> bytesOf(const std::string& text)
{
    return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
}

// A program that gives no result yields an empty text, so a search in it fails the expectation
// instead of dereferencing nothing.
std::string output(const std::vector<std::string>& arguments)
{
    auto ran = PeerProgram::output(arguments);
    return ran ? ran->text : std::string();
}

std::string jpegOf(int width, int height)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // Starting from null makes libjpeg allocate the buffer itself. Pointer and size are final only
    // after jpeg_finish_compress, and the caller frees the buffer, here once it has been copied.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults give a baseline JPEG, whose frame header starts with FF C0; the last test
    // searches for that marker.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3, 200);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::string data(reinterpret_cast<char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return data;
}

}

TEST(ImageCodec, AspectFillCropsTheLongerSideEquallyAndKeepsEveryPixelItsOwn)
{
    auto wide = ImageCodec::aspectFill(columnCoded(512, 256), 256);
    ASSERT_EQ(wide.width, 256);
    ASSERT_EQ(wide.height, 256);
    // The scale is 1 and 128 columns go at each end, so output column 0 is source column 128 and
    // output column 255 is source column 383.
    for (int y : { 0, 100, 255 }) {
        EXPECT_EQ(wide.pixel(0, y)[0], 128) << y;
        EXPECT_EQ(wide.pixel(0, y)[1], 0) << y;
        EXPECT_EQ(wide.pixel(255, y)[0], 383 % 256) << y;
        EXPECT_EQ(wide.pixel(255, y)[1], 1) << y;
    }
    // A tall picture twice the size is halved: each output pixel averages a 2 × 2 block.
    auto tall = ImageCodec::aspectFill(columnCoded(512, 1024), 256);
    EXPECT_EQ(tall.pixel(10, 0)[0], 21) << "columns 20 and 21, rounded";
    EXPECT_EQ(tall.pixel(10, 0)[3], 255);
    // Transparent pixels stay transparent and lend no colour.
    RGBAImage clear { 2, 2, { 255, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 255, 255 } };
    // Both columns are averaged into one pixel: the red ones have alpha 0 and add nothing to the
    // colour, yet they count in the alpha, which is halved to 128.
    auto half = ImageCodec::aspectFill(clear, 1);
    EXPECT_EQ(std::vector<uint8_t>(half.pixels.begin(), half.pixels.end()), (std::vector<uint8_t> { 0, 0, 255, 128 }));
    EXPECT_TRUE(ImageCodec::aspectFill(RGBAImage {}, 256).pixels.empty());
}

TEST(ImageCodec, WritesPNGThatOtherToolsReadAndReadsItBack)
{
    TemporaryFolder folder;
    auto image = ImageCodec::aspectFill(columnCoded(300, 200), 256);
    auto png = ImageCodec::encodePNG(image);
    ASSERT_FALSE(png.empty());
    auto file = folder.path() / "Icon.png";
    // The stream is a temporary, closed at the end of this statement, so the whole file is written
    // before the other programs open it.
    std::ofstream(file, std::ios::binary) << png;
    EXPECT_NE(
        output({ "file", "-b", file.string() }).find("PNG image data, 256 x 256, 8-bit/color RGBA, non-interlaced"),
        std::string::npos);
    EXPECT_EQ(PeerProgram::status({ "pngcheck", "-q", file.string() }), 0);
    EXPECT_EQ(ImageCodec::load(file), image);
    EXPECT_TRUE(ImageCodec::encodePNG(RGBAImage {}).empty());
}

TEST(ImageCodec, ReadsJPEGAndRefusesWhatIsNoPicture)
{
    auto jpeg = ImageCodec::decode(bytesOf(jpegOf(16, 8)));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 16);
    EXPECT_EQ(jpeg->height, 8);
    EXPECT_EQ(jpeg->pixel(3, 3)[3], 255);
    // JPEG is lossy, so the flat 200 may come back slightly off, while alpha is exact because the
    // decoder fills it in.
    EXPECT_NEAR(jpeg->pixel(3, 3)[0], 200, 2);

    auto png = ImageCodec::encodePNG(columnCoded(4, 4));
    auto jpegBytes = jpegOf(16, 8);
    // The first two fail the signature check. The halved PNG and the 40 bytes of JPEG still carry
    // their signatures, so it is the decoders that must refuse them.
    for (auto bad :
        { std::string(), std::string("not a picture"), png.substr(0, png.size() / 2), jpegBytes.substr(0, 40) })
        EXPECT_FALSE(ImageCodec::decode(bytesOf(bad))) << bad.size();
    // A header that claims a side too large is refused before anything is allocated.
    auto huge = png;
    huge[16] = 0, huge[17] = 1, huge[18] = 0, huge[19] = 0; // width 65536 in IHDR
    EXPECT_FALSE(ImageCodec::decode(bytesOf(huge)));
    EXPECT_FALSE(ImageCodec::load("/nonexistent/picture.png"));
}

namespace {

// A PNG chunk with its length and CRC, as a decoder checks them.
std::string pngChunk(const std::string& type, const std::string& data)
{
    auto bigEndian = [](uint32_t value) {
        return std::string { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
    };
    // The checksum covers the type and the data but not the length. It starts with all bits set
    // and is complemented at the end, as PNG prescribes.
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : type + data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
    }
    return bigEndian(uint32_t(data.size())) + type + data + bigEndian(~crc);
}

}

// What a header claims is held to the limits before anything is allocated: a few bytes that claim
// 8193 x 8193, each side within maximumSide but the pixels beyond maximumPixels, don't make the
// decoder hold the 268 MB such a picture would take.
TEST(ImageCodec, RefusesAPictureOfTooManyPixelsBeforeAllocatingIt)
{
    // 2^26 / 16384 is 4096, so this picture has exactly the allowed number of pixels. 8193 x 8193
    // is 67125249, just above the 67108864 allowed.
    EXPECT_TRUE(ImageCodec::fitsLimits(ImageCodec::maximumSide, ImageCodec::maximumPixels / ImageCodec::maximumSide));
    EXPECT_FALSE(ImageCodec::fitsLimits(8193, 8193));
    EXPECT_FALSE(ImageCodec::fitsLimits(ImageCodec::maximumSide + 1, 1));

    std::string ihdr { 0, 0, 0x20, 0x01, 0, 0, 0x20, 0x01, 8, 6, 0, 0, 0 };
    // The lengths are passed explicitly where a literal may hold a zero byte. The chunks carry
    // valid checksums, so the decoder gets as far as the claimed size.
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr)
        + pngChunk("IDAT", std::string("\x78\x9c\x03\x00", 4)) + pngChunk("IEND", "");
    auto jpeg = jpegOf(16, 8);
    size_t frame = jpeg.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    // Marker, length and precision take 2 + 2 + 1 bytes, so height and width start 5 bytes in, two
    // bytes each; 0x2001 is 8193.
    jpeg.replace(frame + 5, 4, std::string { 0x20, 0x01, 0x20, 0x01 });
    ASSERT_TRUE(PeakMemory::reset()) << "this Linux keeps no peak resident size";
    for (const auto& [what, bytes] : { std::pair { "PNG", png }, std::pair { "JPEG", jpeg } }) {
        uint64_t before = PeakMemory::residentBytes();
        // Reset for each picture, so that the first one's peak isn't counted against the second.
        // The 32 MB allowed is far below the 268 MB of the claimed picture.
        PeakMemory::reset();
        EXPECT_FALSE(ImageCodec::decode(bytesOf(bytes))) << what;
        EXPECT_LT(PeakMemory::peakBytes(), before + (uint64_t(32) << 20)) << what;
    }
}
