/*
 * Checks the XML reader, the header parser and the whole path from a Parallels disk to the data
 * handed to a writer. The header and descriptor builders make small inputs with one property
 * changed at a time, and the fixture writes them into a temporary folder. Refusals are compared by
 * their full message, and data mostly by offset and length through a recording writer. One test
 * instead compares converted bytes with the result of qemu-img and is skipped where the tools are
 * absent.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/DiskImages/DiskImageConverter.h"
#include "QuillmoorKit/DiskImages/DiskImageTestSupport.h"
#include "QuillmoorKit/DiskImages/ParallelsDisk.h"
#include "QuillmoorKit/DiskImages/XMLNode.h"

#include <cstring>
#include <gtest/gtest.h>

namespace qm {
namespace {

    using testing::run;

    // Pins down the tree behaviour that descriptor loading depends on: own text, lookup by name or
    // path, null for a missing node, and null for malformed input.
    TEST(XMLNode, KeepsOwnTextAndChildren)
    {
        // The root's text joins the pieces around <b/> to "12". CDATA content is left out, and so
        // is the text of children.
        auto root = XMLNode::parse(std::string_view("<a>1<b/>2<![CDATA[gone]]><c><d>deep</d></c><b>x</b></a>"));
        ASSERT_TRUE(root);
        EXPECT_EQ(root->name(), "a");
        EXPECT_EQ(root->text(), "12");
        EXPECT_EQ(root->childrenNamed("b").size(), 2u);
        EXPECT_EQ(root->child("b")->text(), "");
        EXPECT_EQ(root->childAtPath({ "c", "d" })->text(), "deep");
        EXPECT_EQ(root->childAtPath({ "c", "x" }), nullptr);
        EXPECT_EQ(root->firstDescendant("d")->text(), "deep");
        // The search covers descendants only, so the root doesn't find itself.
        EXPECT_EQ(root->firstDescendant("a"), nullptr);

        // Depth first: a child's subtree is searched before its later siblings.
        auto order = XMLNode::parse(std::string_view("<r><p><q>1</q></p><q>2</q></r>"));
        EXPECT_EQ(order->firstDescendant("q")->text(), "1");

        // Covers empty input, an unclosed element, a mismatched end tag, two roots, text before
        // the root and text with no element.
        for (const char* bad : { "", "<a>", "<a></b>", "<a/><b/>", "text<a/>", "no markup" })
            EXPECT_EQ(XMLNode::parse(std::string_view(bad)), nullptr) << bad;

        // Whitespace around the number and a leading plus are accepted. The smallest 64-bit value
        // fits, while 9223372036854775808 is one above the largest and gives nullopt.
        const std::pair<const char*, std::optional<int64_t>> numbers[] = {
            { "<n> 63\n</n>", 63 },
            { "<n>+7</n>", 7 },
            { "<n>-9223372036854775808</n>", INT64_MIN },
            { "<n>9223372036854775808</n>", std::nullopt },
            { "<n></n>", std::nullopt },
            { "<n>1 2</n>", std::nullopt },
        };
        for (auto [text, expected] : numbers)
            EXPECT_EQ(XMLNode::parse(std::string_view(text))->integerValue(), expected) << text;

        // Deep nesting neither overflows the stack on the way in nor on the way out.
        std::string deep;
        for (int i = 0; i < 200000; ++i)
            deep += "<e>";
        for (int i = 0; i < 200000; ++i)
            deep += "</e>";
        // The tree is a temporary, so it is torn down at the end of this statement and both
        // directions are exercised here.
        EXPECT_TRUE(XMLNode::parse(std::string_view(deep)));
    }

    // Builds a 64-byte header with the fields at the offsets parse reads, and zeros elsewhere.
    // Nothing is checked, so tests can pass values that parse must refuse. The signature needs at
    // least 16 characters, since exactly 16 are copied.
    std::vector<uint8_t> expandingHeader(const char* signature, uint32_t version, uint32_t clusterSectors,
        uint32_t entries, uint64_t sectors, uint32_t inUse = 0)
    {
        std::vector<uint8_t> b(64, 0);
        std::memcpy(b.data(), signature, 16);
        // Writes the low byte first, whatever the byte order of the host: 2 with width 4 becomes
        // 02 00 00 00.
        auto put = [&](size_t at, uint64_t v, int width) {
            for (int i = 0; i < width; ++i)
                b[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        put(16, version, 4);
        put(28, clusterSectors, 4);
        put(32, entries, 4);
        put(36, sectors, 8);
        put(44, inUse, 4);
        return b;
    }

    // Each refused header passes the checks that come before the one it is meant to fail, so a
    // changed order or a dropped check shows up as a different message.
    TEST(ParallelsExpandingHeader, ChecksInOrder)
    {
        auto outcome = [](std::vector<uint8_t> bytes) {
            try {
                ParallelsExpandingHeader::parse(bytes);
                return std::string("parsed");
            } catch (const ParallelsDiskError& error) {
                return error.text();
            }
        };
        const std::string damaged = "The Parallels disk is damaged (";
        // One byte short of the 64 that parse needs.
        EXPECT_EQ(outcome(std::vector<uint8_t>(63)), damaged + "header).");
        // Differs from a valid signature in its last letter only, which shows that all 16 bytes
        // are compared.
        EXPECT_EQ(outcome(expandingHeader("WithoutFreeSpacX", 2, 8, 1, 8)), damaged + "not an expanding disk).");
        EXPECT_EQ(outcome(expandingHeader("WithoutFreeSpace", 3, 8, 1, 8)),
            "Its disk uses a Parallels disk version Quillmoor can't read.");
        EXPECT_EQ(outcome(expandingHeader("WithoutFreeSpace", 2, 0, 1, 8)), damaged + "cluster size).");
        // 65536 is the largest cluster size allowed, so this is the first value above it.
        EXPECT_EQ(outcome(expandingHeader("WithoutFreeSpace", 2, 65537, 1, 8)), damaged + "cluster size).");
        // 9 sectors in clusters of 8 need two entries. One is refused here, and the next header
        // but one differs in having two and is accepted.
        EXPECT_EQ(outcome(expandingHeader("WithoutFreeSpace", 2, 8, 1, 9)), damaged + "allocation table too small).");
        EXPECT_EQ(outcome(expandingHeader("WithouFreSpacExt", 2, 8, 2, 9)), "parsed");
        // The table would be too small as well, since 2^55 one-sector clusters exceed 32 bits of
        // entries. The size message proves that the limit is checked first.
        EXPECT_EQ(outcome(expandingHeader("WithouFreSpacExt", 2, 1, ~0u, 1ull << 55)), damaged + "image size).");
        // 8000 sectors fill three clusters of 2048 and part of a fourth, so four entries are just
        // enough.
        auto header
            = ParallelsExpandingHeader::parse(expandingHeader("WithouFreSpacExt", 2, 2048, 4, 8000, 0x746F6E59));
        EXPECT_EQ(header, (ParallelsExpandingHeader { true, 2048, 4, 8000, true }));
    }

    // Gives each test its own temporary folder, plus builders for images and descriptors and two
    // ways to observe a disk: the message load ends with, and the stretches writeData hands over.
    class ParallelsDiskTest : public ::testing::Test {
    protected:
        std::filesystem::path at(const std::string& name) const { return folder.path() / name; }

        // Catches just ParallelsDiskError, so another exception, such as a FileError, fails the
        // test instead of passing as an outcome.
        std::string loadOutcome(const std::filesystem::path& path)
        {
            try {
                ParallelsDisk::load(path);
                return "loaded";
            } catch (const ParallelsDiskError& error) {
                return error.text();
            }
        }

        // An expanding image whose cluster i holds `fill[i]` (0: no cluster).
        void writeExpanding(const std::filesystem::path& path, bool extended, const std::vector<uint8_t>& fill,
            uint32_t clusterSectors = 8, uint32_t inUse = 0)
        {
            // Clusters are appended in table order after the header and table.
            uint64_t clusterBytes = clusterSectors * 512ull;
            auto bytes = expandingHeader(extended ? "WithouFreSpacExt" : "WithoutFreeSpace", 2, clusterSectors,
                uint32_t(fill.size()), fill.size() * clusterSectors, inUse);
            bytes.resize(64 + 4 * fill.size());
            // Pads header and table to a whole cluster, since an extended entry can only point at
            // a multiple of the cluster size. Four entries take 64 + 16 = 80 bytes, padded to
            // 4096.
            bytes.resize(size_t((bytes.size() + clusterBytes - 1) / clusterBytes * clusterBytes));
            for (size_t i = 0; i < fill.size(); ++i) {
                if (!fill[i])
                    continue;
                uint64_t offset = bytes.size();
                // The same place in the unit each signature uses: byte 4096 with 8-sector clusters
                // is entry 1 when extended and entry 8 otherwise.
                uint32_t entry = uint32_t(extended ? offset / clusterBytes : offset / 512);
                std::memcpy(bytes.data() + 64 + 4 * i, &entry, 4);
                // Because 0 in fill already means no cluster, 0xEE stands for a cluster that is
                // present but holds only zeros.
                bytes.resize(bytes.size() + clusterBytes, fill[i] == 0xEE ? 0 : fill[i]);
            }
            testing::writeFile(path, bytes);
        }

        // Creates the folder if needed and replaces an earlier descriptor. The last argument is
        // the disk size in sectors, written as 0 when left out so that the parts decide. The
        // single shot it writes is one that load accepts.
        void writeDescriptor(
            const std::filesystem::path& folder, const std::string& storages, const std::string& extra = "")
        {
            std::filesystem::create_directories(folder);
            testing::writeText(folder / "DiskDescriptor.xml",
                "<?xml version='1.0' encoding='UTF-8'?>\n<Parallels_disk_image Version=\"1.0\">\n"
                "<Disk_Parameters><Disk_size>"
                    + std::string(extra.empty() ? "0" : extra) + "</Disk_size></Disk_Parameters>\n<StorageData>"
                    + storages
                    + "</StorageData>\n<Snapshots><Shot><GUID>{1}</GUID></Shot></Snapshots>\n</"
                      "Parallels_disk_image>\n");
        }

        // Leaving out the type omits the element, and load then takes the image as expanding.
        // Values go in as raw text, so tests can pass malformed numbers.
        static std::string storage(
            const std::string& start, const std::string& end, const std::string& file, const std::string& type = "")
        {
            return "<Storage><Start>" + start + "</Start><End>" + end
                + "</End><Blocksize>2048</Blocksize><Image><GUID>"
                  "{5fbaabe3}</GUID>"
                + (type.empty() ? "" : "<Type>" + type + "</Type>") + "<File>" + file + "</File></Image></Storage>";
        }

        // Records the offset and length of each call and goes on to the end. The bytes themselves
        // aren't compared.
        std::vector<std::pair<uint64_t, size_t>> stretches(const ParallelsDisk& disk)
        {
            std::vector<std::pair<uint64_t, size_t>> handed;
            disk.writeData([&](uint64_t offset, std::span<const uint8_t> bytes) {
                handed.emplace_back(offset, bytes.size());
                return true;
            });
            return handed;
        }

        TemporaryFolder folder;
    };

    // Lets qemu-img create the images, so the reader is tested against files that the builders
    // here had no part in.
    TEST_F(ParallelsDiskTest, ConvertsQemuImgImagesLikeQemuImg)
    {
        if (!testing::hasTool("qemu-img") || !testing::hasTool("qemu-io"))
            GTEST_SKIP() << "qemu-img and qemu-io (Debian qemu-utils) are needed for this test";
        // 1M gives clusters of 2048 sectors and 64k gives 128. The disk of 5000k is a multiple of
        // neither, so the last cluster is cut short in both runs, to 904k and to 8k.
        for (const char* options : { "cluster_size=1M", "cluster_size=64k" }) {
            SCOPED_TRACE(options);
            auto source = at("source.raw");
            // Both runs share one folder, so the files of the first are removed before the second.
            std::filesystem::remove(source);
            ASSERT_EQ(run({ "qemu-img", "create", "-f", "raw", source.string(), "5000k" }), 0);
            // Data at the start, in the middle and up to the very end, with gaps between that must
            // read back as zeros.
            ASSERT_EQ(run({ "qemu-io", "-f", "raw", "-c", "write -P 0xab 0 64k", "-c", "write -P 0x11 1M 5000", "-c",
                          "write -P 0x5a 4900k 100k", source.string() }),
                0);
            auto image = at("disk.hds");
            std::filesystem::remove(image);
            ASSERT_EQ(
                run({ "qemu-img", "convert", "-O", "parallels", "-o", options, source.string(), image.string() }), 0);
            auto disk = ParallelsDisk::load(image);
            EXPECT_EQ(disk.virtualSize(), 5000u << 10);
            auto ours = at("ours.raw");
            DiskImageConverter::convert(image, ForeignDiskFormat::parallels, ours);
            auto theirs = at("theirs.raw");
            ASSERT_EQ(run({ "qemu-img", "convert", "-O", "raw", image.string(), theirs.string() }), 0);
            // Agreement with qemu-img shows the image was read the same way; agreement with the
            // source shows that nothing was lost on the way.
            EXPECT_TRUE(testing::readFile(ours) == testing::readFile(theirs));
            EXPECT_TRUE(testing::readFile(ours) == testing::readFile(source));

            // The in-use mark that Parallels leaves on an image it has open is refused.
            auto bytes = testing::readFile(image);
            std::memcpy(bytes.data() + 44, "Ynot", 4);
            testing::writeFile(at("open.hds"), bytes);
            EXPECT_EQ(loadOutcome(at("open.hds")),
                "Its disk is still open in Parallels Desktop, so shut the VM down "
                "there (or quit Parallels) and import it again.");
        }
    }

    // Follows table entries to file positions for both signatures, then moves an entry to the end
    // of the file and into a short tail.
    TEST_F(ParallelsDiskTest, ExpandingImagesPlaceClustersByTheirTable)
    {
        // Sector entries: entry 3 of "WithoutFreeSpace" means byte 1536; cluster 1 is a hole, 2 all zeros.
        writeExpanding(at("sectors.hds"), false, { 1, 0, 0xEE, 4 });
        auto disk = ParallelsDisk::load(at("sectors.hds"));
        // Holes and zero clusters still count towards the size, though the writer sees neither.
        EXPECT_EQ(disk.virtualSize(), 4u * 4096);
        EXPECT_EQ(stretches(disk), (std::vector<std::pair<uint64_t, size_t>> { { 0, 4096 }, { 3 * 4096, 4096 } }));
        writeExpanding(at("clusters.hds"), true, { 0, 7 });
        // Cluster 0 is a hole, so the only stretch starts at 4096.
        EXPECT_EQ(stretches(ParallelsDisk::load(at("clusters.hds"))),
            (std::vector<std::pair<uint64_t, size_t>> { { 4096, 4096 } }));

        // An entry at the end of the file is damaged; one at its last 100 bytes hands over 100 bytes.
        auto bytes = testing::readFile(at("clusters.hds"));
        // The file has 4096 bytes of header and table and 4096 of data, so this is entry 16: byte
        // 8192, exactly the file size.
        uint32_t pastEnd = uint32_t(bytes.size() / 512);
        auto patched = bytes;
        std::memcpy(patched.data() + 64, &pastEnd, 4);
        std::memcpy(patched.data() + 32 + 4, "\0\0\0\0\0\0\0\0", 8);
        patched[36] = 16; // 16 sectors: two clusters
        // With this signature entries count sectors, which the new entry relies on.
        std::memcpy(patched.data(), "WithoutFreeSpace", 16);
        testing::writeFile(at("past.hds"), patched);
        try {
            // Loading succeeds because it reads only the header. The error comes from writeData,
            // when it looks up the first entry.
            stretches(ParallelsDisk::load(at("past.hds")));
            ADD_FAILURE();
        } catch (const ParallelsDiskError& error) {
            EXPECT_EQ(error, ParallelsDiskError::damaged("cluster past end"));
        }
        bytes.resize(bytes.size() + 100, 9);
        // The data starts at byte 8192, where 100 bytes remain although the cluster has 4096.
        uint32_t tail = uint32_t((bytes.size() - 100) / 512);
        // An entry can only name a whole sector, so the division above must leave no remainder.
        ASSERT_EQ((bytes.size() - 100) % 512, 0u);
        std::memcpy(bytes.data() + 64, &tail, 4);
        std::memcpy(bytes.data(), "WithoutFreeSpace", 16);
        testing::writeFile(at("tail.hds"), bytes);
        auto handed = stretches(ParallelsDisk::load(at("tail.hds")));
        ASSERT_FALSE(handed.empty());
        // Only the first stretch is compared. Entry 1 still holds 1 from the extended image, which
        // now means byte 512 and hands over a second stretch.
        EXPECT_EQ(handed.front(), (std::pair<uint64_t, size_t> { 0, 100 }));

        EXPECT_EQ(loadOutcome(at("missing.hds")), "Its disk (missing.hds) is missing.");
        // Long enough to pass the length check, so it fails on the signature.
        testing::writeText(at("junk.hds"), std::string(64, 'x'));
        EXPECT_EQ(loadOutcome(at("junk.hds")), "Its disk uses a Parallels format Quillmoor can't read.");
        auto badCluster = expandingHeader("WithoutFreeSpace", 2, 0, 1, 1);
        testing::writeFile(at("bad.hds"), badCluster);
        // Parsed alone, this header would be called damaged; for a single image load replaces that
        // with the general format message.
        EXPECT_EQ(loadOutcome(at("bad.hds")), "Its disk uses a Parallels format Quillmoor can't read.");
    }

    // Covers descriptor folders: order and size of the parts, where files are looked up, stopping
    // early, and each refusal in turn.
    TEST_F(ParallelsDiskTest, DescriptorFoldersAreReadInSectorOrder)
    {
        auto disk = at("Disk.hdd");
        // Called for its side effect of creating the folder, so that the images can be written
        // into it. The descriptor is replaced below.
        writeDescriptor(disk, "");
        // The image holds 16 sectors, but its storage below takes only 8, so the second cluster is
        // never looked up.
        writeExpanding(disk / "b.hds", false, { 5, 0 });
        // Shorter than the 4096 bytes of its 8 sectors, to show that a plain part stops at the end
        // of its file.
        std::vector<uint8_t> plain(3000, 3);
        testing::writeFile(disk / "a.img", plain);
        std::filesystem::create_directories(at("elsewhere"));
        testing::writeFile(at("elsewhere") / "c.img", plain);
        // Listed out of sector order on purpose, with whitespace around a number, types in
        // different case, and one absolute path among relative ones.
        writeDescriptor(disk,
            storage("16", "24", "b.hds") + storage(" 0\n", "8", "a.img", "PLAIN")
                + storage("8", "16", (at("elsewhere") / "c.img").string(), "plain"),
            "100");
        auto loaded = ParallelsDisk::load(disk);
        ASSERT_EQ(loaded.parts().size(), 3u);
        EXPECT_EQ(loaded.parts()[0], (ParallelsDisk::Part { disk / "a.img", 0, 8, false }));
        EXPECT_EQ(loaded.parts()[1].file, at("elsewhere") / "c.img");
        EXPECT_EQ(loaded.parts()[2], (ParallelsDisk::Part { disk / "b.hds", 16, 24, true }));
        // The stated 100 sectors win over the last end at 24.
        EXPECT_EQ(loaded.virtualSize(), 100u * 512);
        // Plain parts hand over what their file holds, zeros included; the expanding part its data.
        EXPECT_EQ(stretches(loaded),
            (std::vector<std::pair<uint64_t, size_t>> { { 0, 3000 }, { 4096, 3000 }, { 8192, 4096 } }));

        // The last end sets the size when the descriptor's is smaller.
        writeDescriptor(disk, storage("0", "8", "a.img", "Plain"), "2");
        EXPECT_EQ(ParallelsDisk::load(disk).virtualSize(), 8u * 512);

        // A stop from the writer ends the walk without error.
        writeDescriptor(disk, storage("0", "8", "a.img", "Plain") + storage("8", "16", "gone.img", "Plain"));
        // Even a plain part must exist at load time, though it isn't opened then.
        EXPECT_EQ(loadOutcome(disk), "Part of its disk (gone.img) is missing.");
        writeDescriptor(disk, storage("0", "8", "a.img", "Plain") + storage("16", "24", "b.hds"));
        int calls = 0;
        // Returning false on the first call must stop both the chunk loop and the walk over parts;
        // otherwise the second part would raise the count.
        ParallelsDisk::load(disk).writeData([&](uint64_t, std::span<const uint8_t>) { return ++calls, false; });
        EXPECT_EQ(calls, 1);

        const std::string snapshots = "It has Parallels snapshots, so delete its snapshots in Parallels Desktop (which "
                                      "merges them) and import it again.";
        const std::string damaged = "The Parallels disk is damaged (";
        // In order: no storage, an empty range, a negative start, a blank file name, an end of
        // exactly 2^55 (the first value refused), an unknown type, and a storage without an image.
        const std::pair<std::string, std::string> refusals[] = {
            { "", damaged + "no storage in DiskDescriptor.xml)." },
            { storage("0", "0", "a.img"), damaged + "storage entry)." },
            { storage("-1", "8", "a.img"), damaged + "storage entry)." },
            { storage("0", "8", " "), damaged + "storage entry)." },
            { storage("0", "36028797018963968", "a.img"), damaged + "storage entry)." },
            { storage("0", "8", "a.img", "Sparse"),
                "Its disk uses a Parallels image type (Sparse) Quillmoor can't read." },
            { "<Storage><Start>0</Start><End>8</End></Storage>", snapshots },
        };
        for (const auto& [storages, expected] : refusals) {
            writeDescriptor(disk, storages);
            EXPECT_EQ(loadOutcome(disk), expected) << storages;
        }
        // The storage is valid and the root has another name, so the two shots are the only cause
        // for refusal.
        testing::writeText(disk / "DiskDescriptor.xml",
            "<D><StorageData>" + storage("0", "8", "a.img", "Plain")
                + "</StorageData><Snapshots><Shot/><Shot/></Snapshots></D>");
        EXPECT_EQ(loadOutcome(disk), snapshots);
        // An unclosed root doesn't parse, which ends in the same message as a missing descriptor.
        testing::writeText(disk / "DiskDescriptor.xml", "<D>");
        EXPECT_EQ(loadOutcome(disk), "Its disk's description (DiskDescriptor.xml) is missing or can't be read.");

        // An expanding part that carries the in-use mark is refused; plain parts are not opened for it.
        writeExpanding(disk / "b.hds", false, { 5, 0 }, 8, 0x746F6E59);
        // The plain part comes first and has no header, so load must pass over it and still find
        // the mark in the second part.
        writeDescriptor(disk, storage("0", "8", "a.img", "Plain") + storage("16", "24", "b.hds"));
        EXPECT_EQ(loadOutcome(disk),
            "Its disk is still open in Parallels Desktop, so shut the VM down there (or quit "
            "Parallels) and import it again.");
    }

}
}
