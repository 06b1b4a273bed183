#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Crypto/CancellationError.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Testing/TestData.h"
#include "QuillmoorKit/DiskImages/DiskImageError.h"
#include "QuillmoorKit/Downloads/CloudImageDisk.h"

#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

struct Fixture {
    TemporaryFolder folder;
    MainQueue main;
    VMBundle bundle { folder.path() / "Cloud.quillmoor" };

    Fixture()
    {
        fs::create_directories(bundle.url());
        FileIO::writeAtomically(bundle.disk(), "the old disk");
    }

    // A qcow2 image as qemu-img writes it, from raw bytes at the start of a disk of `size` bytes.
    std::optional<fs::path> qcow2(const std::string& data, uint64_t size)
    {
        auto raw = folder.path() / "source.raw";
        FileIO::writeAtomically(raw, data);
        fs::resize_file(raw, size);
        auto image = folder.path() / "cloud.qcow2";
        auto made
            = PeerProgram::run({ "qemu-img", "convert", "-f", "raw", "-O", "qcow2", raw.string(), image.string() });
        if (!made || made->status != 0)
            return std::nullopt;
        return image;
    }
};

}

TEST(CloudImageDisk, ReplacesTheDiskWithTheConvertedImage)
{
    if (!PeerProgram::exists("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    struct Case {
        int64_t configuredGB;
        uint64_t imageBytes;
        uint64_t requestedBytes;
        int64_t diskGB;
    };
    Case cases[] = {
        { 20, 21'400'000'000, 20'000'000'000, 22 },
        { 64, 21'400'000'000, 64'000'000'000, 64 },
        { 0, 1 << 20, 0, 1 },
        { 3, 3'000'000'000, 0, 3 },
    };
    for (const auto& c : cases) {
        Fixture f;
        auto data = randomBytes(512 << 10, unsigned(c.configuredGB));
        auto image = f.qcow2(data, c.imageBytes);
        ASSERT_TRUE(image);
        std::vector<double> fractions;
        auto diskGB = convertCloudImageToDisk(
            f.bundle, *image, c.requestedBytes, [&](double fraction) { fractions.push_back(fraction); }, c.configuredGB,
            [] { return false; }, f.main);
        EXPECT_EQ(diskGB, c.diskGB) << c.imageBytes;
        EXPECT_EQ(fs::file_size(f.bundle.disk()), std::max(c.imageBytes, c.requestedBytes));
        EXPECT_EQ(fileHead(f.bundle.disk(), data.size()), data);
        EXPECT_FALSE(fs::exists(f.bundle.url() / ".Disk.img.converting"));

        // Progress comes through the main queue only, ending with the whole.
        EXPECT_TRUE(fractions.empty());
        f.main.drain();
        ASSERT_FALSE(fractions.empty());
        EXPECT_EQ(fractions.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    }
}

TEST(CloudImageDisk, AFailedOrCancelledConversionKeepsTheOldDisk)
{
    if (!PeerProgram::exists("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    Fixture f;
    auto image = f.qcow2(randomBytes(1 << 20, 3), 1 << 30);
    ASSERT_TRUE(image);
    EXPECT_THROW(convertCloudImageToDisk(
                     f.bundle, *image, 0, [](double) {}, 1, [] { return true; }, f.main),
        CancellationError);

    // A qcow2 header whose tables lie beyond the end of the file.
    auto damaged = f.folder.path() / "damaged.qcow2";
    fs::copy_file(*image, damaged);
    fs::resize_file(damaged, 512);
    EXPECT_THROW(convertCloudImageToDisk(
                     f.bundle, damaged, 0, [](double) {}, 1, [] { return false; }, f.main),
        DiskImageError);

    EXPECT_EQ(FileIO::read(f.bundle.disk()), "the old disk");
    EXPECT_FALSE(fs::exists(f.bundle.url() / ".Disk.img.converting"));
}
