/*
 * Exercises library loading, movie recording and HEIC pictures against real files in temporary
 * folders. Synthetic frames and tones go through MovieWriter and the result is read back with a
 * probe, while HEIF pictures are written, loaded again and compared by colour. The first test
 * depends on running before anything else in its process touches the libraries. Tests that need an
 * encoder, a library or a tool that may be absent skip themselves.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Media/HEIFImage.h"
#include "Platform/Media/MediaLibraries.h"
#include "Platform/Media/MovieWriter.h"
#include "Platform/Testing/Fixtures.h"
#include "Platform/Testing/LeakSuppressions.h"
#include "Platform/Testing/MediaProbe.h"
#include "Platform/Testing/PeakMemory.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// Times passed to MovieWriter are in nanoseconds.
constexpr int64_t second = 1'000'000'000;

// A blue-green-red-unused frame with a bar that moves with `step`.
std::vector<uint8_t> frame(int width, int height, int step)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            // The bar is a fifth of the width and moves left 8 pixels a step, wrapping round. At
            // width 320 and step 1 it covers x from 0 to 55 and from 312 to 319.
            bool bar = (x + step * 8) % width < width / 5;
            p[0] = bar ? 240 : uint8_t(x * 255 / width);
            p[1] = bar ? 240 : uint8_t(y * 255 / height);
            p[2] = bar ? 240 : 60;
        }
    return pixels;
}

// Interleaved stereo with the same 440 Hz sine in both channels, at 48000 samples a second.
// `start` is the index of the first sample, so blocks made with 0, 480, 960 join without a jump in
// phase.
std::vector<float> tone(int frames, int start)
{
    std::vector<float> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i)
        samples[size_t(i) * 2] = samples[size_t(i) * 2 + 1]
            = float(0.3 * std::sin((start + i) * 2 * M_PI * 440 / 48000));
    return samples;
}

bool mapped(const std::string& library)
{
    // The leading slash ties the match to the start of a file name, and the open end lets
    // "libavutil.so" match "libavutil.so.59".
    return FileIO::read("/proc/self/maps", 64 << 20).find("/" + library) != std::string::npos;
}

}

// First in this program, so that no other test has used the libraries in its process yet.
TEST(MediaLibraries, AreLoadedWhenFirstUsedNotWithTheProgram)
{
    for (const char* library : { "libavformat.so", "libavcodec.so", "libswscale.so", "libavutil.so", "libheif.so" })
        EXPECT_FALSE(mapped(library)) << library << " is loaded before any use";
    // hasEncoder is itself the first use: it loads FFmpeg's table before it looks for an encoder.
    EXPECT_TRUE(MovieWriter::hasEncoder(VideoCodec::h264) || MovieWriter::hasEncoder(VideoCodec::hevc));
    for (const char* library : { "libavformat.so", "libavcodec.so", "libswscale.so", "libavutil.so" })
        EXPECT_TRUE(mapped(library)) << library;
    // The two tables load separately, so using FFmpeg must not bring in libheif.
    EXPECT_FALSE(mapped("libheif.so"));
    // A picture that isn't HEIF is told apart through the library too.
    EXPECT_FALSE(
        HEIFImage::decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("not a picture at all"), 20)));
    EXPECT_TRUE(mapped("libheif.so"));
}

TEST(MovieWriter, RecordsAQuickTimeMovieThatLastsUntilTheStop)
{
    // The screen changes for one second and then stands still; the movie still ends at the stop.
    struct Case {
        // The second case feeds pictures of twice the movie's size, so it covers scaling as well
        // as sound.
        bool sound;
        int sourceWidth, sourceHeight;
    } cases[] = { { false, 320, 240 }, { true, 640, 480 } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.sound);
        TemporaryFolder folder;
        auto url = folder.path() / "VM 2026-12-17 at 21.00.00.mov";
        MovieSettings settings;
        settings.width = 320;
        settings.height = 240;
        settings.sound = c.sound;
        // Different rates per codec let bitRate() show that the callback was asked about the codec
        // really chosen.
        settings.bitRate = [](VideoCodec codec) { return codec == VideoCodec::hevc ? 400'000 : 600'000; };
        auto writer = MovieWriter::create(url, settings);
        auto expected = MovieWriter::hasEncoder(VideoCodec::hevc) ? VideoCodec::hevc : VideoCodec::h264;
        EXPECT_EQ(writer->codec(), expected);
        EXPECT_EQ(writer->bitRate(), expected == VideoCodec::hevc ? 400'000 : 600'000);
        int64_t start = 5 * second; // any clock
        // Before startSession there is no zero point for timestamps, so the frame is refused.
        EXPECT_FALSE(writer->appendVideo(frame(c.sourceWidth, c.sourceHeight, 0).data(), size_t(c.sourceWidth) * 4,
            c.sourceWidth, c.sourceHeight, start));
        writer->startSession(start);
        // Thirty frames a 30th of a second apart: the last lies at 29/30 s, tick 5800 of the 6000
        // in a second.
        for (int i = 0; i < 30; ++i) {
            auto pixels = frame(c.sourceWidth, c.sourceHeight, i);
            EXPECT_TRUE(writer->appendVideo(
                pixels.data(), size_t(c.sourceWidth) * 4, c.sourceWidth, c.sourceHeight, start + i * second / 30));
        }
        // A frame no later than the last one is not written.
        auto again = frame(c.sourceWidth, c.sourceHeight, 0);
        // The same time gives tick 5800 again, and timestamps have to rise strictly.
        EXPECT_FALSE(writer->appendVideo(
            again.data(), size_t(c.sourceWidth) * 4, c.sourceWidth, c.sourceHeight, start + 29 * second / 30));
        // 100 blocks of 480 samples make 48000, one second of sound.
        if (c.sound)
            for (int block = 0; block < 100; ++block)
                writer->appendAudio(tone(480, block * 480).data(), 480, start + block * second / 100);
        // The stop lies two seconds after the last new picture, so finish has to repeat that
        // picture at 3 s.
        ASSERT_TRUE(writer->finish(start + 3 * second));
        writer.reset();

        auto info = probeMedia(url);
        // Skipping returns from the whole test, so without the probe the case with sound isn't
        // run.
        if (!info)
            GTEST_SKIP() << "ffprobe is not installed";
        ASSERT_FALSE(info->is_discarded());
        auto& format = (*info)["format"];
        EXPECT_NE(format["format_name"].get<std::string>().find("mov"), std::string::npos);
        EXPECT_EQ(format["tags"]["major_brand"], "qt  ");
        EXPECT_GE(std::stod(format["duration"].get<std::string>()), 3.0);
        // The slack of 0.2 s leaves room for the closing picture, which only begins at 3 s.
        EXPECT_LT(std::stod(format["duration"].get<std::string>()), 3.2);
        auto& streams = (*info)["streams"];
        ASSERT_EQ(streams.size(), c.sound ? 2u : 1u);
        EXPECT_EQ(streams[0]["codec_name"], expected == VideoCodec::hevc ? "hevc" : "h264");
        EXPECT_EQ(streams[0]["width"], 320);
        EXPECT_EQ(streams[0]["height"], 240);
        // create sets this tag itself for HEVC.
        if (expected == VideoCodec::hevc) {
            EXPECT_EQ(streams[0]["codec_tag_string"], "hvc1");
        }
        if (c.sound) {
            EXPECT_EQ(streams[1]["codec_name"], "aac");
            EXPECT_EQ(streams[1]["sample_rate"], "48000");
            EXPECT_EQ(streams[1]["channels"], 2);
        }
    }
}

TEST(MovieWriter, RefusesOddSizesAndReportsAFileThatCouldNotBeWritten)
{
    TemporaryFolder folder;
    MovieSettings settings;
    settings.width = 321;
    settings.height = 240;
    EXPECT_THROW(MovieWriter::create(folder.path() / "odd.mov", settings), MovieError);
    settings.width = 320;
    // The parent folder doesn't exist, so opening the file fails.
    EXPECT_THROW(MovieWriter::create(folder.path() / "missing" / "a.mov", settings), MovieError);

    // A full disk from the start.
    fs::create_symlink("/dev/full", folder.path() / "full.mov");
    // /dev/full can be opened but every write to it fails, so this gets past the open and fails at
    // the header.
    EXPECT_THROW(MovieWriter::create(folder.path() / "full.mov", settings), MovieError);

    // A disk that fills up while recording: finishing says so.
    auto writer = MovieWriter::create(folder.path() / "filling.mov", settings);
    writer->startSession(0);
    {
        FileSizeLimit limit(512);
        for (int i = 0; i < 20; ++i) {
            auto pixels = frame(320, 240, i);
            // The result isn't checked here: a packet that can't be written doesn't make
            // appendVideo return false. The writer remembers the failure and finish reports it.
            writer->appendVideo(pixels.data(), 320 * 4, 320, 240, i * second / 10);
        }
        EXPECT_FALSE(writer->finish(3 * second));
    }
}

TEST(HEIFImage, RoundTripsThroughLibheifAndReplacesAFileOnlyWhenWholeWritten)
{
    if (!HEIFImage::canEncode())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    TemporaryFolder folder;
    auto file = folder.path() / "Thumbnail.heic";
    struct Case {
        int width, height;
    } cases[] = { { 960, 600 }, { 960, 1 }, { 33, 17 } };
    // The sizes include a single row and odd sides, where halved chroma planes have to round. All
    // three cases write to the same path, so the later ones also replace an existing file.
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        RGBAImage image { c.width, c.height, std::vector<uint8_t>(size_t(c.width) * c.height * 4) };
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                auto* p = image.pixel(x, y);
                // Red on the left and blue on the right, split at half the width: at 33 pixels the
                // left half is x from 0 to 15.
                p[0] = x < c.width / 2 ? 220 : 20;
                p[1] = 90;
                p[2] = x < c.width / 2 ? 20 : 200;
                p[3] = 255;
            }
        HEIFImage::write(image, file, 0.7);
        auto decoded = HEIFImage::load(file);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_EQ(decoded->height, c.height);
        // Lossy, but the two halves keep their colours.
        auto* left = decoded->pixel(c.width / 4, c.height / 2);
        auto* right = decoded->pixel(c.width * 3 / 4, c.height / 2);
        // The samples lie a quarter of the width in from each side, at x 240 and 720 of 960, well
        // away from the edge where lossy coding mixes the colours.
        EXPECT_NEAR(left[0], 220, 24);
        EXPECT_NEAR(right[2], 200, 24);
        // Alpha isn't stored, so a decoded picture comes back opaque.
        EXPECT_EQ(left[3], 255);
    }
    auto before = FileIO::read(file);
    // An empty image has to be refused without touching the last good file, and the count below
    // shows that no temporary file stays behind.
    EXPECT_THROW(HEIFImage::write(RGBAImage {}, file, 0.7), HEIFError);
    EXPECT_EQ(FileIO::read(file), before);
    size_t entries = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);

    EXPECT_FALSE(HEIFImage::decode(std::span<const uint8_t>()));
    // Only the signature is that of a PNG; the rest is filler.
    std::string png = "\x89PNG\r\n\x1a\n0000000000000000";
    EXPECT_FALSE(HEIFImage::decode({ reinterpret_cast<const uint8_t*>(png.data()), png.size() }));
    // Half of a valid file still starts like HEIF, so this gets past a check of the file type
    // alone.
    auto truncated = before.substr(0, before.size() / 2);
    EXPECT_FALSE(HEIFImage::decode({ reinterpret_cast<const uint8_t*>(truncated.data()), truncated.size() }));
}

// A few hundred bytes found by fuzzing: an image of 16 x 8 made from a grid whose canvas claims
// 26853 x 26979, which libheif allocated whole (gigabytes) before decoding a tile. What the file
// declares is held to the limits before libheif decodes anything; the same file with a canvas as
// small as it says decodes.
TEST(HEIFImage, RefusesWhatDeclaresMoreThanTheLimitsBeforeDecodingIt)
{
    if (!MediaLibraries::heif())
        GTEST_SKIP() << "libheif isn't installed";
    auto found = FileIO::read(fixturesDir().parent_path() / "fuzz/corpus/HEIFDecode/grid-canvas-26853x26979.heic");
    // Pins the fixture, since the patches below rely on its layout.
    ASSERT_EQ(found.size(), 583u);
    // The grid's description in idat: version, flags, rows - 1, columns - 1, 16-bit width and
    // height. The first ispe is the tile's, 64 x 64.
    size_t grid = found.find("idat") + 4, tile = found.find("ispe") + 8;
    auto patched = [&](std::initializer_list<std::pair<size_t, std::string>> changes) {
        std::string file = found;
        // Each patch replaces as many bytes as it brings, so the box sizes and the offsets stay
        // valid.
        for (const auto& [at, bytes] : changes)
            file.replace(at, bytes.size(), bytes);
        return file;
    };
    // Big-endian 16 and 8. The braces make a string of four chars, zeros included, where a literal
    // would end at the first zero.
    const std::string small { 0, 16, 0, 8 };
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        { "a canvas of 26853 x 26979", found },
        // Within libheif's own side limit, beyond ImageCodec::maximumPixels.
        { "a canvas of 16384 x 16384", patched({ { grid + 4, std::string { 0x40, 0, 0x40, 0 } } }) },
        { "a tile declared 16384 x 16384",
            patched({ { grid + 4, small }, { tile, std::string { 0, 0, 0x40, 0, 0, 0, 0x40, 0 } } }) },
        { "a grid of 64 x 64 tiles", patched({ { grid + 2, std::string { 63, 63 } }, { grid + 4, small } }) },
    };
    ASSERT_TRUE(PeakMemory::reset()) << "this Linux keeps no peak resident size";
    for (const Case& test : cases) {
        uint64_t before = PeakMemory::residentBytes();
        // The peak is reset for each case, so that one case's memory isn't counted against the
        // next.
        PeakMemory::reset();
        EXPECT_FALSE(HEIFImage::decode({ reinterpret_cast<const uint8_t*>(test.file.data()), test.file.size() }))
            << test.what;
        // A refusal may cost up to 64 MiB. Allocating the canvas would go far beyond that: 16384 x
        // 16384 takes 256 MiB even at one byte a pixel.
        EXPECT_LT(PeakMemory::peakBytes(), before + (uint64_t(64) << 20)) << test.what;
    }
    // The control case: only the canvas differs from the refused file, so the refusals come from
    // the declared sizes and not from some other damage.
    auto fitting = patched({ { grid + 4, small } });
    auto image = HEIFImage::decode({ reinterpret_cast<const uint8_t*>(fitting.data()), fitting.size() });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 8);
}
