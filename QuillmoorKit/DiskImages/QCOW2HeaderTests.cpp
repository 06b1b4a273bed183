/*
 * Tests the qcow2 header checks, the file reading helpers and the detection of image formats. Most
 * header tests build their bytes in memory: HeaderFields holds a valid image's values, a test
 * changes a few, and header lays them out big-endian. Failures are compared by their text or
 * payload, so the tests fix which check fires as well as that one does. The last test runs
 * requireSelfContained on images made by qemu-img and is skipped where that tool is missing.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/DiskImages/DiskFileAccess.h"
#include "QuillmoorKit/DiskImages/DiskImageError.h"
#include "QuillmoorKit/DiskImages/DiskImageFormat.h"
#include "QuillmoorKit/DiskImages/DiskImageTestSupport.h"
#include "QuillmoorKit/DiskImages/QCOW2Header.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    // The defaults form a version 3 header that parse accepts: with 16 cluster bits one L1 entry
    // spans 512 MiB, so l1Size 1 is plenty for the 1 MiB disk. A case that changes one field
    // therefore fails for that field alone.
    struct HeaderFields {
        uint32_t version = 3;
        uint64_t backing = 0;
        uint32_t clusterBits = 16;
        uint64_t size = 1 << 20;
        uint32_t encryption = 0;
        uint32_t l1Size = 1;
        uint64_t l1Offset = 0x30000;
        uint64_t features = 0;
        // Stored in the header as its claimed length, independent of bytes, which sets how much
        // data the test really hands over.
        uint32_t headerLength = 112;
        uint8_t compression = 0;
        size_t bytes = 112;
    };

    // Writes the highest byte first: for width 4 and value 0x514649FB, i = 0 shifts by 24 and
    // stores 0x51. The caller must make sure that at + width fits in b.
    void putBE(std::vector<uint8_t>& b, size_t at, uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i)
            b[at + size_t(i)] = uint8_t(value >> (8 * (width - 1 - i)));
    }

    std::vector<uint8_t> header(const HeaderFields& f)
    {
        // The buffer starts with at least 112 bytes, so each field below can be written even when
        // a case asks for 4 bytes. The resize at the end then cuts it to the wanted length.
        std::vector<uint8_t> b(std::max<size_t>(f.bytes, 112), 0);
        putBE(b, 0, 0x514649FB, 4);
        putBE(b, 4, f.version, 4);
        putBE(b, 8, f.backing, 8);
        putBE(b, 20, f.clusterBits, 4);
        putBE(b, 24, f.size, 8);
        putBE(b, 32, f.encryption, 4);
        putBE(b, 36, f.l1Size, 4);
        putBE(b, 40, f.l1Offset, 8);
        putBE(b, 72, f.features, 8);
        putBE(b, 100, f.headerLength, 4);
        b[104] = f.compression;
        b.resize(f.bytes);
        return b;
    }

    // Turns a parse result into a string so that accepted and refused headers fit in one table.
    // Exceptions other than DiskImageError pass through and fail the test.
    std::string outcome(const std::vector<uint8_t>& bytes)
    {
        try {
            QCOW2Header::parse(bytes);
            return "accepted";
        } catch (const DiskImageError& error) {
            return error.text();
        }
    }

    TEST(QCOW2Header, ValidationStepsInOrder)
    {
        // Starts from fresh defaults on each call, so no change leaks from one case into the next.
        auto with = [](auto change) {
            HeaderFields f;
            change(f);
            return header(f);
        };
        auto badMagic = header({});
        // Only the last of the four magic bytes differs, so a check of the first three would
        // wrongly pass it.
        badMagic[3] = 0xFA;
        const std::string damaged = "The disk image is damaged (";
        struct Case {
            const char* name;
            std::vector<uint8_t> bytes;
            std::string expected;
        };
        // Some cases sit right at a limit. With 9 cluster bits a span is 2^15 bytes, so 1 MiB
        // needs exactly 32 L1 entries. With the default 16 bits, 2^29 + 1 bytes need two entries
        // but l1Size is 1. For the size near 2^64, rounding up would wrap to 2^29 - 7 and give 0
        // required entries, so the image would be accepted if parse did not refuse it first. Where
        // two faults are combined, the expected text shows which check comes first.
        const Case cases[] = {
            { "71 bytes", with([](auto& f) { f.bytes = 71; }), "The image isn't a qcow2 disk image." },
            { "4 bytes of magic", with([](auto& f) { f.bytes = 4; }), "The image isn't a qcow2 disk image." },
            { "wrong magic", badMagic, "The image isn't a qcow2 disk image." },
            { "version 1", with([](auto& f) { f.version = 1; }), "This qcow2 version (1) isn't supported." },
            { "version 4", with([](auto& f) { f.version = 4; }), "This qcow2 version (4) isn't supported." },
            { "backing file", with([](auto& f) { f.backing = 0x200; }),
                "The image depends on another image file, which isn't supported." },
            { "cluster bits 8", with([](auto& f) { f.clusterBits = 8; }), damaged + "cluster size)." },
            { "cluster bits 22", with([](auto& f) { f.clusterBits = 22; }), damaged + "cluster size)." },
            { "cluster bits 9", with([](auto& f) { f.clusterBits = 9, f.l1Size = 32; }), "accepted" },
            { "cluster bits 21", with([](auto& f) { f.clusterBits = 21; }), "accepted" },
            { "encrypted", with([](auto& f) { f.encryption = 2; }), "The image is encrypted, which isn't supported." },
            { "v3 from 100 bytes", with([](auto& f) { f.bytes = 100; }), damaged + "header)." },
            { "v2 from 72 bytes with junk after", with([](auto& f) { f.version = 2, f.bytes = 72; }), "accepted" },
            { "v2 ignores feature bits", with([](auto& f) { f.version = 2, f.features = ~0ull; }), "accepted" },
            { "dirty only", with([](auto& f) { f.features = 1; }), "accepted" },
            { "corrupt wins over external data", with([](auto& f) { f.features = 2 | 4; }),
                damaged + "marked corrupt)." },
            { "external data file", with([](auto& f) { f.features = 4; }),
                "The image uses an external data file, which Quillmoor can't read." },
            { "extended L2", with([](auto& f) { f.features = 16; }),
                "The image uses extended L2 entries, which Quillmoor can't read." },
            { "zstd", with([](auto& f) { f.features = 8, f.compression = 1; }),
                "The image uses zstd compression, which Quillmoor can't read." },
            { "zstd byte beyond a 104-byte header",
                with([](auto& f) { f.features = 8, f.compression = 1, f.headerLength = 104; }), "accepted" },
            { "only 104 bytes read", with([](auto& f) { f.features = 8, f.compression = 1, f.bytes = 104; }),
                "accepted" },
            { "unknown feature", with([](auto& f) { f.features = 32; }),
                "The image uses an unknown feature, which Quillmoor can't read." },
            { "empty disk", with([](auto& f) { f.size = 0, f.l1Size = 0; }), "accepted" },
            { "one byte past one L1 span", with([](auto& f) { f.size = (1ull << 29) + 1; }),
                damaged + "L1 table too small)." },
            { "size near 2^64", with([](auto& f) { f.size = ~0ull - 5, f.l1Size = ~0u; }),
                damaged + "L1 table too small)." },
        };
        for (const auto& c : cases)
            EXPECT_EQ(outcome(c.bytes), c.expected) << c.name;

        // The table shows just that a header is accepted; this checks that each value lands in its
        // own field.
        auto parsed = QCOW2Header::parse(header({}));
        EXPECT_EQ(parsed, (QCOW2Header { 3, 16, 1 << 20, 1, 0x30000 }));
        EXPECT_EQ(parsed.clusterSize(), 65536u);
    }

    TEST(QCOW2Header, ClusterLocations)
    {
        // The two headers differ in version alone, so a different answer for the same entry comes
        // from the version.
        QCOW2Header v2 { 2, 16, 1 << 20, 1, 0 };
        QCOW2Header v3 { 3, 16, 1 << 20, 1, 0 };
        using L = QCOW2Header::ClusterLocation;
        // Bit 0 is the zero flag from version 3 on. For version 2 it is simply masked off, leaving
        // offset 0x50000.
        EXPECT_EQ(v2.clusterLocation(0x50001), L(QCOW2Header::Standard { 0x50000 }));
        EXPECT_EQ(v3.clusterLocation(0x50001), L(QCOW2Header::Zero {}));
        // Bit 63 lies outside offsetMask. Alone it leaves offset 0, which means unallocated;
        // together with an offset it changes nothing.
        EXPECT_EQ(v3.clusterLocation(1ull << 63), L(QCOW2Header::Unallocated {}));
        EXPECT_EQ(v3.clusterLocation(0x80000000'00050000ull), L(QCOW2Header::Standard { 0x50000 }));
        uint64_t compressed = 1ull << 62;
        // Offset 1000 is 488 bytes into its 512-byte sector. A count of 0 stands for one sector,
        // which leaves 512 - 488 = 24 bytes.
        EXPECT_EQ(v3.clusterLocation(compressed | 1000), L(QCOW2Header::Compressed { 1000, 24 }));
        // With clusterBits 16 the count starts at bit 54. A count of 3 means four sectors, so the
        // length is 2048 - 488 = 1560.
        EXPECT_EQ(v3.clusterLocation(compressed | (3ull << 54) | 1000), L(QCOW2Header::Compressed { 1000, 1560 }));
    }

    // The arguments after the file are the offset, the byte count and the file size as the caller
    // knows it.
    TEST(DiskFileAccess, ReadExactlyChecksTheRange)
    {
        TemporaryFolder folder;
        auto path = folder.path() / "f";
        testing::writeFile(path, { 1, 2, 3, 4, 5 });
        auto file = openForReading(path);
        EXPECT_EQ(readExactly(file, 1, 3, 5), (std::vector<uint8_t> { 2, 3, 4 }));
        // A read of zero bytes succeeds even far past the end, so callers need no special case for
        // empty ranges.
        EXPECT_TRUE(readExactly(file, 100, 0, 5).empty());
        EXPECT_EQ(readExactly(file, 5, 0, 5).size(), 0u);
        try {
            // Offset 5 is the end of the file: zero bytes may be read there, as above, but one
            // byte already goes too far.
            readExactly(file, 5, 1, 5);
            FAIL();
        } catch (const DiskImageError& error) {
            EXPECT_EQ(error, DiskImageError::damaged("offset past end"));
        }
        // The caller's measured size is larger than the file: a short read.
        EXPECT_THROW(
            try { readExactly(file, 3, 4, 10); } catch (const DiskImageError& e) {
                // 3 + 4 is within the claimed size of 10, so the range check passes, but the file
                // has just two bytes left after offset 3.
                EXPECT_EQ(e, DiskImageError::damaged("short read"));
                // Thrown again so that EXPECT_THROW sees the exception after its content was
                // compared.
                throw;
            },
            DiskImageError);
        // Sixteen bytes make two values. The 0xFF at the start of the second group must end up in
        // the top byte, which shows the byte order.
        EXPECT_EQ(bigEndianUInt64Array(std::vector<uint8_t> { 0, 0, 0, 0, 0, 0, 1, 2, 0xFF, 0, 0, 0, 0, 0, 0, 0 }),
            (std::vector<uint64_t> { 0x102, 0xFF00000000000000ull }));
    }

    TEST(DiskFileAccess, RefusesWhatIsNotAFile)
    {
        TemporaryFolder folder;
        // A plain blocking open of a pipe for reading waits for a writer. None exists here, so
        // such an open would hang the test instead of failing it.
        auto fifo = folder.path() / "pipe";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        EXPECT_THROW(openForReading(fifo), FileError);
        // POSIX lets a folder be opened for reading, so a successful open alone does not prove
        // that the path is a file.
        EXPECT_THROW(openForReading(folder.path()), FileError);
        EXPECT_THROW(openForReading(folder.path() / "missing"), FileError);
    }

    TEST(DiskImageFormat, DetectsByMagic)
    {
        TemporaryFolder folder;
        // Files shorter than the magic, even empty ones, count as raw and are no error. The four
        // bytes must match in full, and 0xFC in the last place is enough to make the file raw.
        const std::pair<std::vector<uint8_t>, DiskImageFormat> cases[] = {
            { {}, DiskImageFormat::raw },
            { { 0x51, 0x46, 0x49 }, DiskImageFormat::raw },
            { { 0x51, 0x46, 0x49, 0xFB }, DiskImageFormat::qcow2 },
            { { 0x51, 0x46, 0x49, 0xFC, 0 }, DiskImageFormat::raw },
        };
        for (const auto& [bytes, expected] : cases) {
            testing::writeFile(folder.path() / "d", bytes);
            // The sizes 0, 3, 4 and 5 all differ, so the size printed on failure tells which case
            // it was.
            EXPECT_EQ(DiskImageFormats::detect(folder.path() / "d"), expected) << bytes.size();
        }
        EXPECT_THROW(DiskImageFormats::detect(folder.path() / "missing"), FileError);
    }

    // Images made by the peer tool: only the plain one may be opened by an engine.
    TEST(QCOW2Header, RequiresSelfContainedImages)
    {
        if (!testing::hasTool("qemu-img"))
            GTEST_SKIP() << "qemu-img is missing";
        TemporaryFolder folder;
        auto at = [&](const char* name) { return (folder.path() / name).string(); };
        // Serves twice: as the backing file of the images below and as a file without the qcow2
        // magic.
        ASSERT_EQ(testing::run({ "qemu-img", "create", "-q", "-f", "raw", at("host.raw"), "1M" }), 0);
        ASSERT_EQ(testing::run({ "qemu-img", "create", "-q", "-f", "qcow2", at("plain.qcow2"), "1M" }), 0);
        // compat=0.10 makes qemu-img write a version 2 header, which has no feature field.
        ASSERT_EQ(testing::run({ "qemu-img", "create", "-q", "-f", "qcow2", "-o", "compat=0.10", at("v2.qcow2"), "1M" }), 0);
        ASSERT_EQ(testing::run({ "qemu-img", "create", "-q", "-f", "qcow2", "-b", at("host.raw"), "-F", "raw",
                      at("backed.qcow2"), "1M" }),
            0);
        ASSERT_EQ(testing::run({ "qemu-img", "create", "-q", "-f", "qcow2", "-o", "compat=0.10", "-b",
                      at("host.raw"), "-F", "raw", at("backed-v2.qcow2"), "1M" }),
            0);
        ASSERT_EQ(testing::run({ "qemu-img", "create", "-q", "-f", "qcow2", "-o", "data_file=" + at("data.raw"),
                      at("external.qcow2"), "1M" }),
            0);

        // Returns the payload, which names the kind of second file, rather than the whole message.
        // FileError is not caught here, which is why the missing file is tested by a direct call.
        auto outcome = [&](const char* name, DiskImageFormat format) -> std::string {
            try {
                QCOW2Header::requireSelfContained(folder.path() / name, format);
                return "accepted";
            } catch (const DiskImageError& error) {
                return error.payload();
            }
        };
        EXPECT_EQ(outcome("plain.qcow2", DiskImageFormat::qcow2), "accepted");
        EXPECT_EQ(outcome("v2.qcow2", DiskImageFormat::qcow2), "accepted");
        // Without the magic the bytes name no other file, so the check passes even though the
        // format given is wrong.
        EXPECT_EQ(outcome("host.raw", DiskImageFormat::qcow2), "accepted");
        EXPECT_EQ(outcome("backed.qcow2", DiskImageFormat::qcow2), "a backing file");
        EXPECT_EQ(outcome("backed-v2.qcow2", DiskImageFormat::qcow2), "a backing file");
        EXPECT_EQ(outcome("external.qcow2", DiskImageFormat::qcow2), "an external data file");
        // A raw disk is opened as raw, whatever its bytes say.
        EXPECT_EQ(outcome("backed.qcow2", DiskImageFormat::raw), "accepted");
        EXPECT_THROW(QCOW2Header::requireSelfContained(folder.path() / "missing", DiskImageFormat::qcow2), FileError);
        try {
            QCOW2Header::requireSelfContained(folder.path() / "external.qcow2", DiskImageFormat::qcow2);
        } catch (const DiskImageError& error) {
            // The message shows the file name without its folder, because requireSelfContained
            // passes on image.filename().
            EXPECT_EQ(error.text(),
                "The disk image \u201Cexternal.qcow2\u201D depends on an external data file, which isn't allowed: "
                "a VM's disk must hold all its data itself.");
        }
        // Header fields alone: short, foreign and version-2 bytes never name a data file.
        EXPECT_EQ(QCOW2Header::otherFile(header({ .bytes = 71 })), QCOW2Header::OtherFile::none);
        // In version 2 the bytes at 72 are not feature bits, so a 4 there must not be taken for a
        // data file.
        EXPECT_EQ(QCOW2Header::otherFile(header({ .version = 2, .features = 4 })), QCOW2Header::OtherFile::none);
        EXPECT_EQ(QCOW2Header::otherFile(header({ .features = 4 })), QCOW2Header::OtherFile::dataFile);
        EXPECT_EQ(QCOW2Header::otherFile(header({ .backing = 0x200 })), QCOW2Header::OtherFile::backingFile);
    }

}
}
