/*
 * Exercises the converter from three sides: qcow2 images made by qemu-img and qemu-io, a hand-made
 * sparse raw file, and a small in-memory source. The fixture tests fill an image with qemu-io,
 * convert it, and compare the result with qemu-img's own output or with an expected error. Tests
 * that expect a conversion to fail also check that the destination path is empty afterwards, often
 * after planting an old file there. The tests outside the fixture need no outside tools. ASIF
 * recognition and the parsing of format names are checked at the end.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/DiskImages/ASIFSupport.h"
#include "QuillmoorKit/DiskImages/DiskFileAccess.h"
#include "QuillmoorKit/DiskImages/DiskImageConverter.h"
#include "QuillmoorKit/DiskImages/DiskImageError.h"
#include "QuillmoorKit/DiskImages/DiskImageTestSupport.h"
#include "QuillmoorKit/DiskImages/Inflate.h"
#include "QuillmoorKit/DiskImages/QCOW2Header.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using testing::run;

    // gtest builds a new fixture object for each test, so tests can reuse names such as disk.qcow2
    // without meeting one another's files.
    class DiskImageConverterTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // A skip raised in SetUp keeps the test body from running, so a machine without the
            // tools reports skipped tests rather than failed ones.
            if (!testing::hasTool("qemu-img") || !testing::hasTool("qemu-io"))
                GTEST_SKIP() << "qemu-img and qemu-io (Debian qemu-utils) are needed for these tests";
        }
        std::filesystem::path at(const std::string& name) const { return folder.path() / name; }

        // Writes a few patterns, a zeroed range and an all-zero stretch of data.
        void fill(const std::filesystem::path& image, const std::string& format)
        {
            // The patterns reach different paths: a full 64k run, 5000 bytes that end inside a
            // cluster, a range zeroed by request without data, and zeros written as ordinary data.
            // The last write ends at 4000k + 96k = 4096k, exactly 4 MiB, so the image must be at
            // least that large or qemu-io fails.
            ASSERT_EQ(run({ "qemu-io", "-f", format, "-c", "write -P 0xab 0 64k", "-c", "write -P 0x11 1M 5000", "-c",
                          "write -z 2M 256k", "-c", "write -P 0x00 3M 64k", "-c", "write -P 0x5a 4000k 96k",
                          image.string() }),
                0);
        }

        // Our raw bytes equal qemu-img's, and our file is no less sparse than qemu-img's when it too
        // detects zeros per cluster (we skip all-zero clusters, never parts of one).
        void expectSameAsQemu(const std::filesystem::path& image, uint64_t virtualSize, uint64_t clusterSize)
        {
            // Both names are reused by later calls in the same test, so the second case onwards
            // also checks conversion over an existing file.
            auto ours = at("ours.raw");
            auto theirs = at("theirs.raw");
            EXPECT_EQ(DiskImageConverter::convertQCOW2(image, ours), virtualSize);
            // The -S value sets how long a run of zeros must be before qemu-img leaves a hole.
            // Giving it the cluster size puts both programs on the same granularity, without which
            // the allocation comparison below would mean little.
            ASSERT_EQ(run({ "qemu-img", "convert", "-S", std::to_string(clusterSize), "-O", "raw", image.string(),
                          theirs.string() }),
                0);
            EXPECT_EQ(std::filesystem::file_size(ours), virtualSize);
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of bytes, as
            // EXPECT_EQ on the vectors would try to do.
            EXPECT_TRUE(testing::readFile(ours) == testing::readFile(theirs));
            // Only an upper bound is checked: a file that takes less room than qemu-img's is fine,
            // since the bytes were compared above.
            EXPECT_LE(testing::allocatedBytes(ours), testing::allocatedBytes(theirs));
        }

        // Declared in the fixture so that the folder outlives the whole test body, including the
        // paths that at() hands out.
        TemporaryFolder folder;
    };

    TEST_F(DiskImageConverterTest, QCOW2MatchesQemuImg)
    {
        // The size is given twice, as text for qemu-img and as a number for the checks. The two
        // must agree: "4500k" goes with 4500 << 10 = 4608000.
        struct Case {
            const char* options;
            const char* size;
            uint64_t bytes;
            bool compress;
        };
        // The cases vary the header version, the cluster size from 512 bytes to 2 MiB, and
        // compression. The 10240-byte disk is two and a half clusters of 4096, so its last cluster
        // holds only 2048 bytes of the disk.
        const Case cases[] = {
            { "compat=0.10,cluster_size=65536", "5M", 5 << 20, false },
            { "compat=1.1,cluster_size=512", "4500k", 4500 << 10, false },
            { "compat=1.1,cluster_size=2M", "5M", 5 << 20, false },
            { "compat=1.1,cluster_size=4096", "10240", 10240, false }, // last cluster partial
            { "compat=1.1,cluster_size=65536", "5M", 5 << 20, true },
            { "compat=0.10,cluster_size=4096", "4100k", 4100 << 10, true },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.options) + (c.compress ? " compressed" : ""));
            auto image = at("disk.qcow2");
            // The name is shared by the cases, so the earlier image goes first and a failed create
            // cannot leave it to be tested again.
            std::filesystem::remove(image);
            ASSERT_EQ(run({ "qemu-img", "create", "-f", "qcow2", "-o", c.options, image.string(), c.size }), 0);
            // fill() needs 4 MiB, and 4100k = 4198400 is just above the limit of 4194304. The
            // 10240-byte disk gets one write of 10140 bytes instead, which leaves its last 100
            // bytes unwritten.
            if (c.bytes > 4 << 20)
                fill(image, "qcow2");
            else
                ASSERT_EQ(run({ "qemu-io", "-f", "qcow2", "-c", "write -P 0x77 0 " + std::to_string(c.bytes - 100),
                              image.string() }),
                    0);
            // The image is written plain and then repacked, because -c makes qemu-img convert
            // store compressed clusters. The same options are passed again, as the new file would
            // otherwise get default ones.
            if (c.compress) {
                auto packed = at("packed.qcow2");
                std::filesystem::remove(packed);
                ASSERT_EQ(run({ "qemu-img", "convert", "-c", "-O", "qcow2", "-o", c.options, image.string(),
                              packed.string() }),
                    0);
                image = packed;
            }
            // The cluster size comes from the finished image's header, so the option string needs
            // no parsing here.
            expectSameAsQemu(image, c.bytes, QCOW2Header::parse(testing::readFile(image)).clusterSize());
        }
    }

    TEST_F(DiskImageConverterTest, RefusesWhatItCannotRead)
    {
        // Only the backing-file case uses this image. It has to exist because qemu-img opens the
        // backing file when it creates the overlay.
        auto base = at("base.qcow2");
        ASSERT_EQ(run({ "qemu-img", "create", "-f", "qcow2", base.string(), "1M" }), 0);
        // Holds the extra qemu-img arguments that make an image unreadable for the converter, with
        // the error it must give. The comparison covers kind and payload, so the feature phrases
        // must match word for word.
        struct Case {
            std::vector<std::string> create;
            DiskImageError expected;
        };
        const Case cases[] = {
            { { "-b", base.string(), "-F", "qcow2" }, DiskImageError::hasBackingFile() },
            { { "-o", "encrypt.format=luks,encrypt.key-secret=sec0,encrypt.iter-time=10", "--object",
                  "secret,id=sec0,data=pw" },
                DiskImageError::encrypted() },
            { { "-o", "data_file=" + at("data.bin").string() },
                DiskImageError::unsupportedFeature("an external data file") },
            { { "-o", "extended_l2=on" }, DiskImageError::unsupportedFeature("extended L2 entries") },
            { { "-o", "compression_type=zstd" }, DiskImageError::unsupportedFeature("zstd compression") },
        };
        for (const auto& c : cases) {
            auto image = at("refused.qcow2");
            std::filesystem::remove(image);
            std::vector<std::string> arguments { "qemu-img", "create", "-f", "qcow2" };
            arguments.insert(arguments.end(), c.create.begin(), c.create.end());
            arguments.push_back(image.string());
            arguments.push_back("1M");
            // qemu-img times its LUKS key stretching by the thread's CPU clock and gives up when a
            // busy machine shows it none ("Unable to get accurate CPU usage"): that one is worth a retry.
            int attempts = 0;
            // Stops at the first success or after three failures. A success on the third try
            // leaves attempts at 2, so a value of 3 means that no try worked.
            while (run(arguments) != 0 && ++attempts < 3) { }
            if (attempts == 3) {
                ADD_FAILURE() << "qemu-img could not make " << c.expected.text();
                // The remaining cases still run when one image cannot be made.
                continue;
            }
            // A destination that existed before is gone after the refusal.
            testing::writeText(at("out.raw"), "old");
            try {
                DiskImageConverter::convertQCOW2(image, at("out.raw"));
                ADD_FAILURE() << "accepted, expected " << c.expected.text();
            } catch (const DiskImageError& error) {
                EXPECT_EQ(error, c.expected);
            }
            EXPECT_FALSE(std::filesystem::exists(at("out.raw")));
        }
    }

    TEST_F(DiskImageConverterTest, SizesProgressAndCancellation)
    {
        // Small clusters of 4096 bytes give 1024 clusters over the 4 MiB disk.
        auto image = at("disk.qcow2");
        ASSERT_EQ(run({ "qemu-img", "create", "-f", "qcow2", "-o", "cluster_size=4096", image.string(), "4M" }), 0);
        fill(image, "qcow2");

        // A minimum size lengthens the result but the virtual size is answered.
        std::vector<double> reports;
        auto progress = [&](double fraction) {
            reports.push_back(fraction);
            return true;
        };
        // The result is padded from 4 MiB to 8 MiB, yet the return value stays at 4 MiB, so a
        // caller can still learn the source's own size.
        EXPECT_EQ(DiskImageConverter::convertQCOW2(image, at("big.raw"), 8 << 20, progress), 4u << 20);
        EXPECT_EQ(std::filesystem::file_size(at("big.raw")), 8u << 20);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), 1.0);
        // Neighbouring reports must be at least half a percent apart. The last one is left out of
        // the check because the closing 1.0 may follow its predecessor more closely.
        for (size_t i = 1; i + 1 < reports.size(); ++i)
            EXPECT_GE(reports[i] - reports[i - 1], 0.005);

        // A cancel on the first report leaves no destination, not even one that was there before.
        testing::writeText(at("cancelled.raw"), "old");
        // The callback's false return is the cancel signal, and it surfaces as an exception rather
        // than as a short result.
        EXPECT_THROW(DiskImageConverter::convertQCOW2(image, at("cancelled.raw"), 0, [](double) { return false; }),
            CancellationError);
        EXPECT_FALSE(std::filesystem::exists(at("cancelled.raw")));

        // No L2 tables at all: an all-hole file and one final report.
        auto empty = at("empty.qcow2");
        // A new image with nothing written has no data to convert, so the 1 GiB result must take
        // no disk blocks at all.
        ASSERT_EQ(run({ "qemu-img", "create", "-f", "qcow2", empty.string(), "1G" }), 0);
        reports.clear();
        EXPECT_EQ(DiskImageConverter::convertQCOW2(empty, at("empty.raw"), 0, progress), 1u << 30);
        EXPECT_EQ(reports, std::vector<double> { 1.0 });
        EXPECT_EQ(testing::allocatedBytes(at("empty.raw")), 0);
        // The size can also be asked for without converting, and both ways must agree.
        EXPECT_EQ(virtualSize(ForeignDiskFormat::rawOrQCOW2, empty), 1u << 30);
    }

    TEST_F(DiskImageConverterTest, DamagedCompressedClustersAreRefused)
    {
        auto image = at("disk.qcow2");
        ASSERT_EQ(run({ "qemu-img", "create", "-f", "qcow2", "-o", "cluster_size=65536", image.string(), "1M" }), 0);
        // Writing just the first 64k leaves a single cluster with data, so the lookup below can
        // take the first entry of each table.
        ASSERT_EQ(run({ "qemu-io", "-f", "qcow2", "-c", "write -P 0x42 0 64k", image.string() }), 0);
        auto packed = at("packed.qcow2");
        ASSERT_EQ(run({ "qemu-img", "convert", "-c", "-O", "qcow2", image.string(), packed.string() }), 0);
        auto bytes = testing::readFile(packed);
        // Make the one compressed cluster's stream begin with block type 3.
        auto header = QCOW2Header::parse(bytes);
        // Follows the path to guest offset 0 by hand: the first L1 entry, masked to its offset
        // bits, gives the L2 table, whose first entry describes the cluster.
        uint64_t l1 = bigEndianUInt64(bytes, size_t(header.l1TableOffset)) & QCOW2Header::offsetMask;
        auto location = header.clusterLocation(bigEndianUInt64(bytes, size_t(l1)));
        auto* compressed = std::get_if<QCOW2Header::Compressed>(&location);
        // Without this check a plain or absent cluster would be dereferenced as null in the next
        // step.
        ASSERT_NE(compressed, nullptr);
        // Deflate reads bits from the lowest up. 0x07 is binary 111: the first bit marks the final
        // block and the next two give type 3, which the format reserves.
        bytes[size_t(compressed->offset)] = 0x07; // block type 3
        testing::writeFile(packed, bytes);
        try {
            DiskImageConverter::convertQCOW2(packed, at("out.raw"));
            ADD_FAILURE() << "accepted";
        } catch (const InflateError& error) {
            // The inflater's own error must come through unchanged, not wrapped as a
            // DiskImageError.
            EXPECT_EQ(error.kind(), InflateErrorKind::invalidBlockType);
        }
        EXPECT_FALSE(std::filesystem::exists(at("out.raw")));
    }

    TEST(DiskImageConverter, RawFilesAreCopiedSparsely)
    {
        TemporaryFolder folder;
        auto source = folder.path() / "disk.img";
        {
            // The inner scope closes the descriptor before the conversion opens the file.
            FileDescriptor file(::open(source.c_str(), O_WRONLY | O_CREAT, 0644));
            // Sets the length to 24 MiB without writing, so the file starts as one hole.
            ASSERT_EQ(::ftruncate(file.get(), 24 << 20), 0);
            ASSERT_EQ(::pwrite(file.get(), "data", 4, 10 << 20), 4);
            // This megabyte of zeros is stored as real data in the source. The copy must find it
            // by content, since the file system does not show it as a hole.
            std::vector<uint8_t> zeros(1 << 20);
            ASSERT_EQ(::pwrite(file.get(), zeros.data(), zeros.size(), 20 << 20), ssize_t(zeros.size()));
        }
        auto copy = folder.path() / "copy.raw";
        int finals = 0;
        // The comma makes the lambda count a final report and still return true, which lets the
        // copy go on. The minimum of 30 MiB must not change the returned 24 MiB.
        EXPECT_EQ(DiskImageConverter::convertQCOW2(
                      source, copy, 30 << 20, [&](double f) { return finals += f == 1.0, true; }),
            24u << 20);
        EXPECT_EQ(finals, 1);
        EXPECT_EQ(std::filesystem::file_size(copy), 30u << 20);
        auto original = testing::readFile(source);
        auto copied = testing::readFile(copy);
        // The comparison runs over the original's 24 MiB; the copy is 6 MiB longer.
        EXPECT_TRUE(std::equal(original.begin(), original.end(), copied.begin()));
        // Four bytes of data may cost a few blocks, but the stored megabyte of zeros would break
        // this limit.
        EXPECT_LE(testing::allocatedBytes(copy), 64 * 1024);
    }

    // A source that offers more than its stated 10000 bytes, to test how the converter trims it.
    // It stops as soon as the writer returns false, as a real source must.
    class Stretches final : public SparseDiskSource {
    public:
        uint64_t virtualSize() const override { return 10000; }
        void writeData(const Writer& writer) const override
        {
            std::vector<uint8_t> ones(3000, 1);
            // The four stretches are 3000 bytes long: one fits, one crosses the end, one starts
            // exactly at the end and one lies far past it.
            for (uint64_t offset : { uint64_t(0), uint64_t(8000), uint64_t(10000), uint64_t(20000) }) {
                if (!writer(offset, ones))
                    return;
            }
        }
    };

    TEST(DiskImageConverter, SparseSourcesAreCutAtTheirSize)
    {
        TemporaryFolder folder;
        auto out = folder.path() / "out.raw";
        EXPECT_EQ(DiskImageConverter::convertSparse(Stretches(), out), 10000u);
        auto bytes = testing::readFile(out);
        ASSERT_EQ(bytes.size(), 10000u);
        // The stretch at 8000 would run to 11000 and is cut at 10000, which leaves 2000 bytes. The
        // last two add nothing.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 1), 3000 + 2000);
        EXPECT_EQ(bytes[2999], 1);
        EXPECT_EQ(bytes[3000], 0);
        EXPECT_EQ(bytes[9999], 1);

        testing::writeText(out, "old");
        EXPECT_THROW(
            DiskImageConverter::convertSparse(Stretches(), out, 0, [](double) { return false; }), CancellationError);
        EXPECT_FALSE(std::filesystem::exists(out));
        try {
            // The source path does not exist, so getting the format error shows that the refusal
            // comes before the file is opened.
            DiskImageConverter::convert(folder.path() / "x.asif", ForeignDiskFormat::asif, out);
            ADD_FAILURE();
        } catch (const DiskImageError& error) {
            EXPECT_EQ(error.text(), "The image uses the ASIF format, which Quillmoor can't read.");
        }
    }

    TEST(ASIFSupport, RecognisesByExtensionOrMagic)
    {
        TemporaryFolder folder;
        // The extension decides alone and without regard to case; the contents here carry no
        // magic.
        testing::writeText(folder.path() / "disk.ASIF", "anything");
        testing::writeText(folder.path() / "disk.img", "shdw and more");
        // Three bytes are one short of the magic, so this must answer false rather than fail.
        testing::writeText(folder.path() / "short.img", "shd");
        EXPECT_TRUE(ASIFSupport::isASIF(folder.path() / "disk.ASIF"));
        EXPECT_TRUE(ASIFSupport::isASIF(folder.path() / "disk.img"));
        EXPECT_FALSE(ASIFSupport::isASIF(folder.path() / "short.img"));
        EXPECT_FALSE(ASIFSupport::isASIF(folder.path() / "missing.img"));
        const std::vector<uint8_t> header { 's', 'h', 'd', 'w' };
        // With header bytes supplied by the caller, the magic is found even though the file is
        // missing.
        EXPECT_TRUE(ASIFSupport::isASIF(folder.path() / "missing.img", header));
        EXPECT_TRUE(ASIFSupport::isSupported(26));
        EXPECT_FALSE(ASIFSupport::isSupported(15));
        EXPECT_FALSE(ASIFSupport::hostIsSupported());
        EXPECT_EQ(foreignDiskFormatFromString("rawOrQCOW2"), ForeignDiskFormat::rawOrQCOW2);
        // Names must match a format's full spelling; a plain "qcow2" belongs to the other format
        // enum and gives nothing here.
        EXPECT_EQ(foreignDiskFormatFromString("qcow2"), std::nullopt);
    }

}
}
