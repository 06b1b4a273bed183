/*
 * Checks descriptor parsing, sparse header parsing and the reading of whole disks. The first two
 * suites work on text and bytes in memory. The VMDKImageTest cases build disks with qemu-img and
 * qemu-io in a temporary folder, then either compare a conversion with qemu-img's result or alter
 * bytes and names to provoke one particular refusal. The outcome helpers reduce success or a
 * VMDKError to a string, so that accepted and refused inputs can share a table.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/DiskImages/DiskFileAccess.h"
#include "QuillmoorKit/DiskImages/DiskImageConverter.h"
#include "QuillmoorKit/DiskImages/DiskImageTestSupport.h"
#include "QuillmoorKit/DiskImages/VMDKError.h"
#include "QuillmoorKit/DiskImages/VMDKImage.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using testing::run;
    using Kind = VMDKDescriptor::Extent::Kind;

    // Gives the error's user text, which contains the detail, so one comparison covers both the
    // kind of refusal and its reason. An exception of another type passes through and fails the
    // test.
    std::string parseOutcome(const std::string& text)
    {
        try {
            VMDKDescriptor::parse(text);
            return "parsed";
        } catch (const VMDKError& error) {
            return error.text();
        }
    }

    TEST(VMDKDescriptor, ParsesExtentsAndSettings)
    {
        // The input mixes CRLF and LF line ends, and puts an equals sign and a space inside quoted
        // names, where a careless split would go wrong.
        auto descriptor = VMDKDescriptor::parse("# Disk DescriptorFile\r\nversion=1\r\nCID=fffffffe\r\n"
                                                "parentCID=FFFFFFFF\r\ncreateType=\"twoGbMaxExtentFlat\"\r\n\r\n"
                                                "RW 4192256 FLAT \"disk=a-f001.vmdk\" 0\n"
                                                "RDONLY +100 flat \"with space.vmdk\" notanumber\n"
                                                "NOACCESS 20 ZERO\n"
                                                "rw 10 SPARSE \"ignored.vmdk\"\n"
                                                "RW 8 VMFSSPARSE \"x.vmdk\" 7\n"
                                                "ddb.adapterType = \"lsilogic\"\n");
        EXPECT_EQ(descriptor.createType, "twoGbMaxExtentFlat");
        // A parentCID of all F digits means there is no parent; the 1234abcd further down is a
        // real one.
        EXPECT_FALSE(descriptor.hasParent());
        // Five lines look like extents, but the one with lower-case "rw" is not taken as one.
        ASSERT_EQ(descriptor.extents.size(), 4u);
        // The equals sign in the file name must not turn this line into a setting.
        EXPECT_EQ(descriptor.extents[0],
            (VMDKDescriptor::Extent { "RW", 4192256, Kind::flat, std::string("disk=a-f001.vmdk"), 0 }));
        // "+100" reads as 100, lower-case "flat" is accepted as the type, and an offset that isn't
        // a number becomes 0.
        EXPECT_EQ(descriptor.extents[1],
            (VMDKDescriptor::Extent { "RDONLY", 100, Kind::flat, std::string("with space.vmdk"), 0 }));
        EXPECT_EQ(descriptor.extents[2], (VMDKDescriptor::Extent { "NOACCESS", 20, Kind::zero, std::nullopt, 0 }));
        // The parser accepts this type; it is VMDKImage that refuses it on opening.
        EXPECT_EQ(descriptor.extents[3].kind, Kind::vmfsSparse);
        EXPECT_EQ(descriptor.extents[3].offset, 7u);
        // The ignored line's 10 sectors are not in the sum, which comes to 4192384.
        EXPECT_EQ(descriptor.totalSectors(), 4192256u + 100 + 20 + 8);
        EXPECT_TRUE(VMDKDescriptor::parse("parentCID=1234abcd\nRW 1 ZERO").hasParent());

        // The first row has just a lower-case "rw" line, so no extent remains. 36028797018963968
        // is 2^55 and fails by itself; one less passes alone, but the following single sector
        // brings the sum up to the limit. The unknown type is quoted with the case it was written
        // in.
        const std::pair<const char*, const char*> refusals[] = {
            { "rw 10 SPARSE \"a.vmdk\"\n", "The VMware disk is damaged (no extents in the descriptor)." },
            { "createType=\"x\"\n", "The VMware disk is damaged (no extents in the descriptor)." },
            { "RW ten SPARSE \"a.vmdk\"", "The VMware disk is damaged (extent size)." },
            { "RW 36028797018963968 FLAT \"a\"", "The VMware disk is damaged (extent size)." },
            { "RW 36028797018963967 ZERO\nRW 1 ZERO", "The VMware disk is damaged (extent size)." },
            { "RW 10 Magic \"a.vmdk\"", "Its disk uses a VMware extent type (Magic) Quillmoor can't read." },
        };
        for (auto [text, expected] : refusals)
            EXPECT_EQ(parseOutcome(text), expected) << text;
    }

    // Builds a header that parses unless an argument spoils it. The capacity is fixed at 2048
    // sectors and the grain directory at sector 1; the descriptor fields stay 0.
    std::vector<uint8_t> sparseHeader(
        uint32_t version, uint32_t flags, uint64_t grain, uint32_t gtes, uint16_t compression)
    {
        std::vector<uint8_t> b(512, 0);
        // Writes little-endian, lowest byte first, so the magic comes out as the bytes "KDMV".
        auto put = [&](size_t at, uint64_t v, int width) {
            for (int i = 0; i < width; ++i)
                b[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        put(0, 0x564D444B, 4);
        put(4, version, 4);
        put(8, flags, 4);
        put(12, 2048, 8);
        put(20, grain, 8);
        put(44, gtes, 4);
        put(56, 1, 8);
        // The newline check bytes are correct here; a test that wants them wrong changes them
        // afterwards.
        b[73] = 0x0A, b[74] = 0x20, b[75] = 0x0D, b[76] = 0x0A;
        put(77, compression, 2);
        return b;
    }

    // Same scheme as parseOutcome, for header bytes.
    std::string headerOutcome(const std::vector<uint8_t>& bytes)
    {
        try {
            VMDKSparseHeader::parse(bytes);
            return "parsed";
        } catch (const VMDKError& error) {
            return error.text();
        }
    }

    TEST(VMDKSparseHeader, ChecksInOrder)
    {
        auto textCopied = sparseHeader(1, 1, 128, 512, 0);
        // Turns the CR into a LF, as a text-mode copy could.
        textCopied[75] = 0x0A;
        auto unchecked = textCopied;
        unchecked[8] = 0; // without flag bit 0 the newline bytes are not looked at
        // The rows sit at the edges of the checks. 78 bytes is one short of the minimum; 96 is
        // within range but no power of two, and 131072 is a power of two but too large. The
        // largest grain size gets through, so the table size of 65537 is what fails, and the
        // smallest grain and table sizes get through to reach the compression check. 0x30005 sets
        // bits 0, 2, 16 and 17 together.
        const std::pair<std::vector<uint8_t>, std::string> cases[] = {
            { std::vector<uint8_t>(78, 0), "The disk isn't a VMware disk (VMDK)." },
            { sparseHeader(4, 0, 128, 512, 0), "Its disk uses a VMware disk version (4) Quillmoor can't read." },
            { textCopied, "The VMware disk is damaged (it was copied as text, which changed its bytes)." },
            { unchecked, "parsed" },
            { sparseHeader(1, 0, 96, 512, 0), "The VMware disk is damaged (grain size)." },
            { sparseHeader(1, 0, 131072, 512, 0), "The VMware disk is damaged (grain size)." },
            { sparseHeader(3, 0, 65536, 65537, 0), "The VMware disk is damaged (grain table size)." },
            { sparseHeader(1, 0, 1, 1, 2), "Its disk uses a VMware compression Quillmoor can't read." },
            { sparseHeader(3, 0x30005, 128, 512, 1), "parsed" },
        };
        for (const auto& [bytes, expected] : cases)
            EXPECT_EQ(headerOutcome(bytes), expected);
    }

    // The bytes of the aligned blocks of this size that hold any data.
    int64_t dataBlockBytes(const std::vector<uint8_t>& bytes, size_t block)
    {
        // A block counts in full even when the file ends inside it, so the total is an upper bound
        // for what a converter working in such blocks may allocate.
        int64_t total = 0;
        for (size_t at = 0; at < bytes.size(); at += block) {
            auto end = bytes.begin() + long(std::min(bytes.size(), at + block));
            if (std::any_of(bytes.begin() + long(at), end, [](uint8_t b) { return b != 0; }))
                total += int64_t(block);
        }
        return total;
    }

    class VMDKImageTest : public ::testing::Test {
    protected:
        // Skipping in SetUp keeps the test body from running, so a machine without the tools
        // reports skipped tests, not failed ones.
        void SetUp() override
        {
            if (!testing::hasTool("qemu-img") || !testing::hasTool("qemu-io"))
                GTEST_SKIP() << "qemu-img and qemu-io (Debian qemu-utils) are needed for these tests";
        }
        std::filesystem::path at(const std::string& name) const { return folder.path() / name; }

        // Runs the constructor alone. A fault that shows up first in writeData therefore counts as
        // "opened" here.
        std::string openOutcome(const std::filesystem::path& path)
        {
            try {
                VMDKImage image(path);
                return "opened";
            } catch (const VMDKError& error) {
                return error.text();
            }
        }
        // gtest constructs a fixture object for each test, so the tests don't share this folder.
        TemporaryFolder folder;
    };

    TEST_F(VMDKImageTest, ConvertsEverySubformatLikeQemuImg)
    {
        const char* subformats[]
            = { "monolithicSparse", "monolithicFlat", "twoGbMaxExtentSparse", "twoGbMaxExtentFlat", "streamOptimized" };
        for (const char* subformat : subformats) {
            // The zeroed grain variant applies to monolithicSparse alone, which makes six runs in
            // total.
            for (bool zeroedGrain : { false, true }) {
                if (zeroedGrain && std::string(subformat) != "monolithicSparse")
                    continue;
                SCOPED_TRACE(std::string(subformat) + (zeroedGrain ? " zeroed_grain" : ""));
                TemporaryFolder work;
                auto source = work.path() / "source.raw";
                // 5000 KiB is a multiple of neither 64 KiB nor 1 MiB, so the last grain and the
                // last flat chunk are both partial.
                ASSERT_EQ(run({ "qemu-img", "create", "-f", "raw", source.string(), "5000k" }), 0);
                // One pattern fills exactly the first grain, one has a length that is no multiple
                // of a sector, and one runs up to the end of the disk. The space between them must
                // come out as holes.
                ASSERT_EQ(run({ "qemu-io", "-f", "raw", "-c", "write -P 0xab 0 64k", "-c", "write -P 0x11 1M 5000",
                              "-c", "write -P 0x5a 4900k 100k", source.string() }),
                    0);
                auto disk = work.path() / "Disk.vmdk";
                std::string options = std::string("subformat=") + subformat + (zeroedGrain ? ",zeroed_grain=on" : "");
                ASSERT_EQ(run({ "qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", options, source.string(),
                              disk.string() }),
                    0);
                if (zeroedGrain) {
                    // Zeroing a written grain leaves a grain table entry of 1 (flag bit 2).
                    ASSERT_EQ(run({ "qemu-io", "-f", "vmdk", "-c", "write -z 0 64k", disk.string() }), 0);
                    // The raw source gets the same change, so it remains the reference for the
                    // comparison below.
                    ASSERT_EQ(run({ "qemu-io", "-f", "raw", "-c", "write -z 0 64k", source.string() }), 0);
                }
                // Opened directly as well as through the converter, to check the size and the
                // extent list by themselves.
                VMDKImage image(disk);
                EXPECT_EQ(image.virtualSize(), 5000u << 10);
                for (auto& url : image.extentURLs())
                    EXPECT_TRUE(std::filesystem::exists(url)) << url;
                auto ours = work.path() / "ours.raw";
                EXPECT_EQ(DiskImageConverter::convert(disk, ForeignDiskFormat::vmdk, ours), 5000u << 10);
                auto theirs = work.path() / "theirs.raw";
                ASSERT_EQ(run({ "qemu-img", "convert", "-O", "raw", disk.string(), theirs.string() }), 0);
                // Agreement with qemu-img shows the format is read the same way; agreement with
                // the source also rules out an error common to both readers.
                EXPECT_TRUE(testing::readFile(ours) == testing::readFile(theirs));
                EXPECT_TRUE(testing::readFile(ours) == testing::readFile(source));
                // Holes stay holes: only whole grains (64 KiB) or flat chunks (1 MiB) holding data are written.
                bool flat = std::string(subformat).find("Flat") != std::string::npos;
                // In 64 KiB blocks the patterns touch block 0, block 16 and blocks 76 to 78, so
                // 320 KiB may be allocated, or 256 KiB once the first grain is zeroed. In 1 MiB
                // blocks they touch 0, 1 and 4, which allows 3 MiB.
                EXPECT_LE(
                    testing::allocatedBytes(ours), dataBlockBytes(testing::readFile(source), flat ? 1 << 20 : 65536));
                EXPECT_EQ(virtualSize(ForeignDiskFormat::vmdk, disk), 5000u << 10);
            }
        }
    }

    TEST_F(VMDKImageTest, RefusesWhatItCannotRead)
    {
        auto parent = at("parent.vmdk");
        ASSERT_EQ(run({ "qemu-img", "create", "-f", "vmdk", parent.string(), "1M" }), 0);
        auto child = at("child.vmdk");
        // The backing file makes qemu-img record a parent in the child's descriptor, which is what
        // a VMware snapshot looks like.
        ASSERT_EQ(run({ "qemu-img", "create", "-f", "vmdk", "-b", parent.string(), "-F", "vmdk", child.string() }), 0);
        EXPECT_EQ(openOutcome(child),
            "Its disk has VMware snapshots, so delete its snapshots in VMware Fusion (which "
            "merges them) and import it again.");

        // The four letters alone decide; the NUL bytes just make the file longer than one sector.
        testing::writeText(at("cowd.vmdk"), "COWD" + std::string(600, '\0'));
        EXPECT_EQ(openOutcome(at("cowd.vmdk")), "Its disk is an ESX sparse disk, which Quillmoor can't read.");
        // Valid UTF-8, but without "createType" it is not taken for a descriptor.
        testing::writeText(at("notes.vmdk"), "just some text");
        EXPECT_EQ(openOutcome(at("notes.vmdk")), "The disk isn't a VMware disk (VMDK).");
        // NUL padding at the end of a descriptor (as qemu-img writes it) is accepted; a NUL inside is not.
        testing::writeText(at("padded.vmdk"), std::string("createType=\"x\"\nRW 1 ZERO\n") + std::string(100, 0));
        EXPECT_EQ(openOutcome(at("padded.vmdk")), "opened");
        // As qemu-img writes it for some text lengths: a line break among the padding.
        testing::writeText(at("padded-break.vmdk"),
            std::string("createType=\"x\"\nRW 1 ZERO\n") + std::string(1, 0) + "\n" + std::string(100, 0));
        EXPECT_EQ(openOutcome(at("padded-break.vmdk")), "opened");
        // Here the NUL is followed by more text, so the file counts as binary although both halves
        // would be good descriptor lines.
        testing::writeText(at("nul.vmdk"), std::string("createType=\"x\"\n") + std::string(1, 0) + "RW 1 ZERO\n");
        EXPECT_EQ(openOutcome(at("nul.vmdk")), "The disk isn't a VMware disk (VMDK).");
        // The disk itself is absent, and the message gives its name without the folder.
        EXPECT_EQ(openOutcome(at("missing.vmdk")), "Part of the VMware disk (missing.vmdk) is missing.");
        // The descriptor is readable, so this shows that extent files are looked up on opening,
        // not first when data is read.
        testing::writeText(at("gone.vmdk"), "createType=\"monolithicFlat\"\nRW 8 FLAT \"gone-flat.vmdk\" 0\n");
        EXPECT_EQ(openOutcome(at("gone.vmdk")), "Part of the VMware disk (gone-flat.vmdk) is missing.");
        // The type is checked before the name; otherwise the absolute path would give the message
        // about files outside the folder.
        testing::writeText(at("rdm.vmdk"), "createType=\"vmfsRaw\"\nRW 8 VMFSRAW \"/dev/sda\"\n");
        EXPECT_EQ(openOutcome(at("rdm.vmdk")), "Its disk uses a VMware extent type (VMFSRAW) Quillmoor can't read.");

        // A descriptor that is opened but whose FLAT extent has no file fails only when read.
        testing::writeText(at("nofile.vmdk"), "createType=\"x\"\nRW 8 FLAT\nRW 8 ZERO\n");
        VMDKImage image(at("nofile.vmdk"));
        // Both extents count towards the size, including the one that can't be read.
        EXPECT_EQ(image.virtualSize(), 16u * 512);
        try {
            // The writer accepts everything, so the error can come from nowhere but the first
            // extent, before any data is handed over.
            image.writeData([](uint64_t, std::span<const uint8_t>) { return true; });
            // Reached if writeData returns without throwing, which must fail the test.
            ADD_FAILURE();
        } catch (const VMDKError& error) {
            EXPECT_EQ(error, VMDKError::damaged("flat extent without a file"));
        }
    }

    TEST_F(VMDKImageTest, FlatExtentsShorterThanDeclaredAndSubstituteDescriptors)
    {
        // A flat file shorter than its extent hands over what it has; the rest stays zeros.
        std::vector<uint8_t> data(3000, 7);
        testing::writeFile(at("short-flat.bin"), data);
        // The last number is an offset in sectors, so reading starts at byte 1024 of the 3000. The
        // extent declares 16 sectors, or 8192 bytes, far more than the file has left.
        testing::writeText(at("short.vmdk"), "createType=\"monolithicFlat\"\nRW 16 FLAT \"short-flat.bin\" 2\n");
        std::vector<std::pair<uint64_t, size_t>> handed;
        VMDKImage(at("short.vmdk")).writeData([&](uint64_t offset, std::span<const uint8_t> bytes) {
            handed.emplace_back(offset, bytes.size());
            return true;
        });
        // The remaining 1976 bytes fit one chunk and arrive in a single call at offset 0. The next
        // read is empty and ends the loop without an error.
        EXPECT_EQ(handed, (std::vector<std::pair<uint64_t, size_t>> { { 0, 3000 - 1024 } }));

        // A monolithic sparse file without an embedded descriptor gets one SPARSE extent of its capacity.
        auto disk = at("plain.vmdk");
        ASSERT_EQ(run({ "qemu-img", "create", "-f", "vmdk", disk.string(), "2M" }), 0);
        auto bytes = testing::readFile(disk);
        // Bytes 28 to 35 hold the descriptor's sector; 0 there means none is embedded.
        std::fill(bytes.begin() + 28, bytes.begin() + 36, 0); // descriptor offset 0
        testing::writeFile(disk, bytes);
        VMDKImage image(disk);
        ASSERT_EQ(image.descriptor().extents.size(), 1u);
        EXPECT_EQ(image.descriptor().createType, "monolithicSparse");
        // The extent's 4096 sectors are the 2 MiB capacity, and its name is that of the opened
        // file.
        EXPECT_EQ(image.descriptor().extents[0],
            (VMDKDescriptor::Extent { "RW", 4096, Kind::sparse, std::string("plain.vmdk"), 0 }));
    }

    TEST_F(VMDKImageTest, DamagedStreamOptimizedFiles)
    {
        auto source = at("source.raw");
        ASSERT_EQ(run({ "qemu-img", "create", "-f", "raw", source.string(), "1M" }), 0);
        // Data in the first grain ensures that the first directory entry and the first table entry
        // are in use, which the lookup below relies on.
        ASSERT_EQ(run({ "qemu-io", "-f", "raw", "-c", "write -P 0x33 0 64k", source.string() }), 0);
        auto disk = at("stream.vmdk");
        ASSERT_EQ(run({ "qemu-img", "convert", "-O", "vmdk", "-o", "subformat=streamOptimized", source.string(),
                      disk.string() }),
            0);
        auto good = testing::readFile(disk);
        auto extent = VMDKSparseExtent::open(disk);
        // Without compressed grains there would be no marker to damage, and the offsets used below
        // would mean nothing.
        ASSERT_TRUE(extent.header.hasCompressedGrains());

        // The first grain's marker: find it through the grain directory and table.
        auto file = openForReading(disk);
        // Follows the same path as writeSparse: directory entry 0 gives the table's sector, and
        // table entry 0 gives the grain's sector. Times 512, that is the byte position of the
        // marker.
        auto gd = readExactlyVMDK(file, extent.header.gdOffset * 512, 4, good.size());
        uint64_t table = littleEndianUInt32(gd, 0);
        auto gt = readExactlyVMDK(file, table * 512, 4, good.size());
        uint64_t grain = littleEndianUInt32(gt, 0) * 512ull;

        // Writes the altered bytes, then opens and reads the disk in one expression, so the error
        // may come from either step. The file is overwritten on each call.
        auto expectDamaged = [&](std::vector<uint8_t> bytes, const char* detail) {
            // Same file name in another folder: the embedded descriptor names its own file.
            std::filesystem::create_directories(at("bad"));
            testing::writeFile(at("bad") / "stream.vmdk", bytes);
            try {
                VMDKImage(at("bad") / "stream.vmdk").writeData([](uint64_t, std::span<const uint8_t>) { return true; });
                ADD_FAILURE() << detail;
            } catch (const VMDKError& error) {
                EXPECT_EQ(error.text(), VMDKError::damaged(detail).text());
            }
        };
        auto zeroMarker = good;
        // Bytes 8 to 11 of the marker are the data size; 0 is below the 3 bytes needed at least.
        std::fill(zeroMarker.begin() + long(grain + 8), zeroMarker.begin() + long(grain + 12), 0);
        expectDamaged(zeroMarker, "grain marker");
        auto badZlib = good;
        // The zlib header follows the 12-byte marker. 0x79 has 9 in its low nibble, not the 8 for
        // DEFLATE, so it is refused before inflating starts.
        badZlib[grain + 12] = 0x79;
        expectDamaged(badZlib, "compressed grain");
        auto badDeflate = good;
        // Two bytes further on is the first DEFLATE byte. 0xFF sets both block type bits, a
        // reserved type, so this time the inflater itself fails.
        badDeflate[grain + 14] = 0xFF;
        expectDamaged(badDeflate, "compressed grain");
        // A header that defers the grain directory to a footer the file is too short to hold.
        std::vector<uint8_t> cut(good.begin(), good.begin() + 1024);
        // Bytes 56 to 63 are the directory offset, and all ones defers it to the footer. The 1024
        // bytes kept are fewer than the 1536 a file with a footer must have.
        std::fill(cut.begin() + 56, cut.begin() + 64, 0xFF);
        expectDamaged(cut, "missing footer");
        // qemu-img keeps the directory in the header; move it to a footer as VMware writes it.
        auto withFooter = good;
        // Adds three sectors. The middle one, 1024 bytes before the end, receives the untouched
        // header with the real directory offset, and then the header in front is set to defer to
        // it.
        withFooter.resize(withFooter.size() + 1536, 0);
        std::copy(good.begin(), good.begin() + 512, withFooter.end() - 1024);
        std::fill(withFooter.begin() + 56, withFooter.begin() + 64, 0xFF);
        std::filesystem::create_directories(at("footer"));
        testing::writeFile(at("footer") / "stream.vmdk", withFooter);
        DiskImageConverter::convert(at("footer") / "stream.vmdk", ForeignDiskFormat::vmdk, at("footer.raw"));
        // The grains did not move, so reading through the footer must give the same disk as
        // before.
        EXPECT_TRUE(testing::readFile(at("footer.raw")) == testing::readFile(source));
        auto noDirectory = withFooter;
        // Now the footer defers as well, which leaves no directory to find.
        std::fill(noDirectory.end() - 1024 + 56, noDirectory.end() - 1024 + 64, 0xFF);
        expectDamaged(noDirectory, "missing grain directory");
    }

    // The extents a descriptor names must be files of the descriptor's own folder: an absolute
    // name, a ".." or a link leading elsewhere would copy a host file into the guest's disk.
    TEST_F(VMDKImageTest, RefusesExtentsOutsideItsFolder)
    {
        // A folder within the temporary one, so that there is an outside the test can also put
        // files in.
        auto bundle = at("Bundle");
        std::filesystem::create_directories(bundle);
        // This subformat keeps the descriptor as a separate text file beside Disk-s001.vmdk, so
        // the extent's name can be edited as text.
        ASSERT_EQ(run({ "qemu-img", "create", "-f", "vmdk", "-o", "subformat=twoGbMaxExtentSparse",
                      (bundle / "Disk.vmdk").string(), "1M" }),
            0);
        // The first byte, 0x42, later shows that the data really came from the extent.
        ASSERT_EQ(run({ "qemu-io", "-f", "vmdk", "-c", "write -P 0x42 0 64k", (bundle / "Disk.vmdk").string() }), 0);
        // A valid extent outside the folder, and links to it and to one inside.
        std::filesystem::copy_file(bundle / "Disk-s001.vmdk", at("secret-s001.vmdk"));
        std::filesystem::create_symlink("../secret-s001.vmdk", bundle / "link-s001.vmdk");
        std::filesystem::create_symlink("Disk-s001.vmdk", bundle / "alias-s001.vmdk");
        std::filesystem::create_directories(bundle / "Sub");
        std::filesystem::copy_file(bundle / "Disk-s001.vmdk", bundle / "Sub" / "inner-s001.vmdk");
        auto descriptorBytes = testing::readFile(bundle / "Disk.vmdk");
        std::string descriptor(descriptorBytes.begin(), descriptorBytes.end());
        auto name = descriptor.find("\"Disk-s001.vmdk\"");
        ASSERT_NE(name, std::string::npos);
        // Starts from the unedited descriptor each time and replaces 16 characters, the 14 of
        // Disk-s001.vmdk and its two quotes. Edited.vmdk is overwritten for each case.
        auto naming = [&](const std::string& extent) {
            auto text = descriptor;
            text.replace(name, 16, "\"" + extent + "\"");
            testing::writeText(bundle / "Edited.vmdk", text);
            return bundle / "Edited.vmdk";
        };
        auto refusal = [](const std::string& extent) {
            return "Part of the VMware disk (" + extent
                + ") isn't a file in the disk's own folder, so Quillmoor won't read it.";
        };
        // The names that are refused all lead to something that exists, so none of them can be
        // turned down merely as missing. "Sub/../Disk-s001.vmdk" leads to a permitted file and
        // fails for its ".." alone. The two links differ just in where they point: alias-s001.vmdk
        // stays in the folder, link-s001.vmdk leaves it.
        std::vector<std::pair<std::string, std::string>> cases = {
            { at("secret-s001.vmdk").string(), refusal(at("secret-s001.vmdk").string()) },
            { "../secret-s001.vmdk", refusal("../secret-s001.vmdk") },
            { "Sub/../../secret-s001.vmdk", refusal("Sub/../../secret-s001.vmdk") },
            { "link-s001.vmdk", refusal("link-s001.vmdk") },
            { "/dev/zero", refusal("/dev/zero") },
            { "Sub/../Disk-s001.vmdk", refusal("Sub/../Disk-s001.vmdk") },
            { "alias-s001.vmdk", "opened" },
            { "Sub/inner-s001.vmdk", "opened" },
            { "Disk-s001.vmdk", "opened" },
        };
        for (const auto& [extent, expected] : cases) {
            SCOPED_TRACE(extent);
            auto disk = naming(extent);
            EXPECT_EQ(openOutcome(disk), expected);
            if (expected != "opened") {
                // The converter has to refuse as well, not just the constructor called directly.
                try {
                    DiskImageConverter::convert(disk, ForeignDiskFormat::vmdk, at("out.raw"));
                    ADD_FAILURE() << "converted";
                } catch (const VMDKError& error) {
                    // Equality compares kind and payload, so the error must carry the name exactly
                    // as the descriptor gives it.
                    EXPECT_EQ(error, VMDKError::extentOutsideFolder(extent));
                }
            } else {
                DiskImageConverter::convert(disk, ForeignDiskFormat::vmdk, at("out.raw"));
                auto bytes = testing::readFile(at("out.raw"));
                // Checked with ASSERT so that bytes[0] is not read from an empty result.
                ASSERT_EQ(bytes.size(), 1u << 20);
                EXPECT_EQ(bytes[0], 0x42);
            }
        }
        // A flat extent that is a link to a host file is refused the same way.
        std::filesystem::create_symlink("/etc/hostname", bundle / "host-flat.vmdk");
        testing::writeText(bundle / "Host.vmdk", "createType=\"monolithicFlat\"\nRW 8 FLAT \"host-flat.vmdk\" 0\n");
        EXPECT_EQ(openOutcome(bundle / "Host.vmdk"), refusal("host-flat.vmdk"));
    }

    TEST_F(VMDKImageTest, ConvertsAMultiExtentDiskLikeQemuImg)
    {
        auto disk = at("Multi") / "Disk.vmdk";
        std::filesystem::create_directories(at("Multi"));
        // At 2049 MiB the disk is larger than one 2 GiB extent can hold, so qemu-img makes two
        // extent files.
        ASSERT_EQ(
            run({ "qemu-img", "create", "-f", "vmdk", "-o", "subformat=twoGbMaxExtentSparse", disk.string(), "2049M" }),
            0);
        // Data at the start, across the first extent's end, and in the second extent.
        ASSERT_EQ(run({ "qemu-io", "-f", "vmdk", "-c", "write -P 0x61 0 64k", "-c", "write -P 0x62 2047M 2M", "-c",
                      "write -P 0x63 2048M 5000", disk.string() }),
            0);
        // The 2 MiB write from 2047 MiB straddles the boundary, so the second extent's base must
        // be exactly 2048 MiB for both halves to meet. The last write then replaces the first 5000
        // bytes of that extent.
        VMDKImage image(disk);
        EXPECT_EQ(image.extentURLs().size(), 2u);
        auto ours = at("ours.raw");
        EXPECT_EQ(DiskImageConverter::convert(disk, ForeignDiskFormat::vmdk, ours), 2049ull << 20);
        auto theirs = at("theirs.raw");
        ASSERT_EQ(run({ "qemu-img", "convert", "-O", "raw", disk.string(), theirs.string() }), 0);
        // qemu-img compare exits with 0 for equal contents, which avoids loading two files of over
        // 2 GiB into memory.
        EXPECT_EQ(run({ "qemu-img", "compare", "-q", "-f", "raw", "-F", "raw", ours.string(), theirs.string() }), 0);
    }

}
}
