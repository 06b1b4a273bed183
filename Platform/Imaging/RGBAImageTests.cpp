#include "Platform/Imaging/RGBAImage.h"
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
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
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
    EXPECT_NEAR(jpeg->pixel(3, 3)[0], 200, 2);

    auto png = ImageCodec::encodePNG(columnCoded(4, 4));
    auto jpegBytes = jpegOf(16, 8);
    for (auto bad :
        { std::string(), std::string("not a picture"), png.substr(0, png.size() / 2), jpegBytes.substr(0, 40) })
        EXPECT_FALSE(ImageCodec::decode(bytesOf(bad))) << bad.size();
    // A header that claims a side too large is refused before anything is allocated.
    auto huge = png;
    huge[16] = 0, huge[17] = 1, huge[18] = 0, huge[19] = 0; // width 65536 in IHDR
    EXPECT_FALSE(ImageCodec::decode(bytesOf(huge)));
    EXPECT_FALSE(ImageCodec::load("/nonexistent/picture.png"));
}
