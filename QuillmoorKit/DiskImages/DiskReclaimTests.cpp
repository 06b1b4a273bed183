/*
 * Exercises the reclaimer at two levels. The first test feeds small in-memory buffers and numbers
 * to the helpers, so run detection, merging, block size and text are checked without a disk. The
 * fixture tests then build real files in a temporary folder, call run on them, and compare
 * content, length, allocation and progress. Expected sizes are worked out from the layout each
 * test writes, so changing a write means recomputing them.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/CommaDecimalLocale.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/DiskImages/DiskImageTestSupport.h"
#include "QuillmoorKit/DiskImages/DiskReclaim.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace qm {
namespace {

    using testing::run;
    using Range = DiskReclaim::Range;

    // Needs no files, so a failure here points at the helpers rather than at the file system.
    TEST(DiskReclaim, BlockRunsAndMerging)
    {
        // Six whole blocks and a 100-byte tail. The tail is zero as well but must not be reported,
        // because only whole blocks count.
        std::vector<uint8_t> bytes(4096 * 6 + 100, 0);
        bytes[4096 * 2 + 4095] = 1; // the last byte of block 2
        bytes[4096 * 4] = 1; // the first byte of block 4
        // Blocks 2 and 4 are dirty, which leaves blocks 0 to 1, 3 and 5. The base of 1 MiB is
        // added to each offset, so the results are file positions, not buffer positions.
        EXPECT_EQ(DiskReclaim::zeroRuns(bytes, 1 << 20, 4096),
            (std::vector<Range> { { (1 << 20), (1 << 20) + 8192 }, { (1 << 20) + 3 * 4096, (1 << 20) + 4 * 4096 },
                { (1 << 20) + 5 * 4096, (1 << 20) + 6 * 4096 } }));
        EXPECT_TRUE(DiskReclaim::zeroRuns(std::span<const uint8_t>(bytes).first(4095), 0, 4096).empty());
        // The empty range { 5, 5 } vanishes, { 10, 20 } joins { 0, 10 } because they touch, and {
        // 15, 18 } is swallowed. The gap from 20 to 30 keeps { 30, 40 } apart.
        EXPECT_EQ(DiskReclaim::mergeRanges({ { 0, 10 }, { 5, 5 }, { 10, 20 }, { 15, 18 }, { 30, 40 } }),
            (std::vector<Range> { { 0, 20 }, { 30, 40 } }));
        for (size_t at : { size_t(0), size_t(3), size_t(8), size_t(4095) }) {
            std::vector<uint8_t> block(4096, 0);
            // Skipping one byte gives an odd start and a length of 4095, so isZero must cope with
            // unaligned input.
            EXPECT_TRUE(DiskReclaim::isZero(std::span<const uint8_t>(block).subspan(1)));
            block[at] = 0x80;
            EXPECT_FALSE(DiskReclaim::isZero(block)) << at;
        }
        // 512 and 1 MiB are the accepted limits. 3000 is no power of two, while 2097152 and 256
        // fall outside the range, so these three give 4096.
        const std::pair<int64_t, uint64_t> sizes[]
            = { { 512, 512 }, { 4096, 4096 }, { 3000, 4096 }, { 1 << 20, 1 << 20 }, { 2097152, 4096 }, { 256, 4096 } };
        for (auto [reported, expected] : sizes)
            EXPECT_EQ(DiskReclaim::sanitizedBlockSize(reported), expected) << reported;
        // Units are powers of 1000: 12345678 shows as 12.3 MB, and 4096 shows as 4 KB with no
        // decimals.
        EXPECT_EQ(DiskReclaim::formatByteCount(1500000000), "1.5 GB");
        EXPECT_EQ(DiskReclaim::formatByteCount(12345678), "12.3 MB");
        EXPECT_EQ(DiskReclaim::formatByteCount(4096), "4 KB");
        CommaDecimalLocale comma;
        if (comma.isActive()) {
            EXPECT_EQ(DiskReclaim::formatByteCount(1500000000), "1.5 GB");
        }
    }

    class DiskReclaimTest : public ::testing::Test {
    protected:
        std::filesystem::path at(const std::string& name) const { return folder.path() / name; }

        // Writes `count` MiB of a byte at `mib` MiB into the file with dd, as a guest would.
        void dd(const std::filesystem::path& file, const char* source, int mib, int count)
        {
            // The notrunc option keeps what earlier calls wrote outside this stretch. A failed
            // ASSERT leaves only this helper, and the calling test goes on.
            ASSERT_EQ(run({ "dd", std::string("if=") + source, "of=" + file.string(), "bs=1M",
                          "seek=" + std::to_string(mib), "count=" + std::to_string(count), "conv=notrunc" }),
                0);
        }
        // GoogleTest builds a new fixture for each test, so files never carry over between tests.
        TemporaryFolder folder;
    };

    TEST_F(DiskReclaimTest, PunchesZeroRunsLikeFallocateDigHoles)
    {
        if (!testing::hasTool("dd") || !testing::hasTool("fallocate"))
            GTEST_SKIP() << "dd and fallocate (coreutils, util-linux) are needed for this test";
        auto disk = at("disk.img");
        dd(disk, "/dev/urandom", 0, 1);
        dd(disk, "/dev/zero", 1, 6); // a run across the 4 MiB read boundary
        dd(disk, "/dev/urandom", 7, 1);
        dd(disk, "/dev/zero", 8, 2); // a run at the end of the data
        // A block with one non-zero byte in a zero stretch is kept.
        FileDescriptor file(::open(disk.c_str(), O_WRONLY));
        // 5000 lies in the second 4096-byte block after 3 MiB, so exactly one block of the zero
        // run has to survive.
        ASSERT_EQ(::pwrite(file.get(), "x", 1, (3 << 20) + 5000), 1);
        file.reset();
        auto before = testing::readFile(disk);
        // The peer starts with its zeros written out too, so fallocate has the same work to do and
        // the final allocations can be compared.
        ASSERT_EQ(run({ "cp", "--sparse=never", disk.string(), at("peer.img").string() }), 0);
        ASSERT_EQ(run({ "fallocate", "--dig-holes", at("peer.img").string() }), 0);

        std::vector<double> reports;
        // The comma expression records the fraction and then yields true, which lets the run
        // continue.
        auto result = DiskReclaim::run(disk, [&](double f) { return reports.push_back(f), true; });
        EXPECT_TRUE(testing::readFile(disk) == before);
        EXPECT_EQ(std::filesystem::file_size(disk), 10u << 20);
        EXPECT_EQ(result.allocatedBefore, 10 << 20);
        EXPECT_EQ(result.allocatedAfter, testing::allocatedBytes(disk));
        EXPECT_EQ(result.allocatedAfter, testing::allocatedBytes(at("peer.img")));
        // The 6 MiB run loses the one kept block and the 2 MiB run is freed whole: 8388608 - 4096
        // = 8384512 bytes. This assumes a block size of 4096.
        EXPECT_EQ(result.punchedBytes, uint64_t((6 << 20) - 4096 + (2 << 20)));
        EXPECT_EQ(result.reclaimedBytes(), result.allocatedBefore - result.allocatedAfter);
        EXPECT_EQ(result.summary(), "Reclaimed " + DiskReclaim::formatByteCount(result.reclaimedBytes()) + ".");
        EXPECT_EQ(reports.back(), 1.0);

        // A second run finds nothing more to free.
        auto again = DiskReclaim::run(disk);
        EXPECT_EQ(again.punchedBytes, 0u);
        EXPECT_EQ(again.summary(), "There was no space to reclaim.");
    }

    TEST_F(DiskReclaimTest, StopsWhenAskedAndHandlesEmptyFiles)
    {
        auto disk = at("zeros.img");
        FileDescriptor file(::open(disk.c_str(), O_WRONLY | O_CREAT, 0644));
        std::vector<uint8_t> zeros(10 << 20, 0);
        ASSERT_EQ(::pwrite(file.get(), zeros.data(), zeros.size(), 0), ssize_t(zeros.size()));
        ::fsync(file.get());
        file.reset();
        int calls = 0;
        // Answers false at the first report, so the 10 MiB file is left partly processed.
        auto result = DiskReclaim::run(disk, [&](double) { return ++calls, false; });
        EXPECT_EQ(calls, 1);
        // The first read's pending run is punched before returning.
        EXPECT_EQ(result.punchedBytes, uint64_t(DiskReclaim::readSize));

        auto empty = at("empty.img");
        testing::writeText(empty, "");
        EXPECT_EQ(DiskReclaim::run(empty).summary(), "There was no space to reclaim.");
        auto holes = at("holes.img");
        FileDescriptor sparse(::open(holes.c_str(), O_WRONLY | O_CREAT, 0644));
        // Extending an empty file makes 1 GiB of hole with no data, so there is nothing to punch.
        ASSERT_EQ(::ftruncate(sparse.get(), 1 << 30), 0);
        sparse.reset();
        EXPECT_EQ(DiskReclaim::run(holes).punchedBytes, 0u);
        // A range smaller than a block is never read or punched.
        testing::writeText(at("tiny.img"), std::string(100, '\0'));
        EXPECT_EQ(DiskReclaim::run(at("tiny.img")).punchedBytes, 0u);

        // Reaching ADD_FAILURE means that run accepted a missing file without throwing.
        try {
            DiskReclaim::run(at("missing.img"));
            ADD_FAILURE();
        } catch (const DiskReclaimError& error) {
            EXPECT_EQ(error.kind(), DiskReclaimErrorKind::unreadable);
            EXPECT_EQ(error.text(), "The disk couldn't be read (" + error.reason() + ").");
        }
        EXPECT_EQ(DiskReclaimError::notSupported().text(),
            "This disk's volume can't free space inside files. Move the VM to a volume that can, such as ext4, XFS or Btrfs.");
    }

}
}
