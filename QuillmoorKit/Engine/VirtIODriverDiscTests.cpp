/*
 * Tries the disc test on blocks built in memory, then the file check on images in a temporary
 * folder, and last the choice of download address. The helpers build a block that passes by
 * default, and the table rows vary its label, type, identifier or length. One test makes real
 * images with an outside program and is skipped where that program isn't installed.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Engine/VirtIODriverDisc.h"

#include <fstream>
#include <gtest/gtest.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;

    // A primary volume descriptor with the given volume identifier (space-padded to 32 bytes).
    std::vector<uint8_t> descriptor(std::string_view volume, uint8_t type = 1, std::string_view standard = "CD001")
    {
        // Only byte 0, bytes 1 to 5 and the label at 40 to 71 are filled in; the rest stays zero
        // because the test under check doesn't read it. A `volume` longer than 32 bytes is cut to
        // fit.
        std::vector<uint8_t> block(2048, 0);
        block[0] = type;
        std::copy(standard.begin(), standard.end(), block.begin() + 1);
        std::fill(block.begin() + 40, block.begin() + 72, ' ');
        std::copy(volume.begin(), volume.begin() + std::min<size_t>(volume.size(), 32), block.begin() + 40);
        return block;
    }

    std::vector<uint8_t> truncated(std::vector<uint8_t> block, size_t size)
    {
        // At 71 bytes the label loses only its last padding space and the name is still whole, so
        // the refusal of that row comes from the length alone.
        block.resize(size);
        return block;
    }

    void writeImage(const fs::path& file, const std::vector<uint8_t>& block)
    {
        // Zeros stand in for the sixteen sectors before the descriptor. With the block the file
        // has 34816 bytes, exactly as far as `validate` reads.
        std::string bytes(32768, '\0');
        bytes.append(block.begin(), block.end());
        FileIO::writeAtomically(file, bytes);
    }

    TEST(VirtIODriverDisc, RecognisesTheVolumeDescriptor)
    {
        // In the split-name row the repair must leave something between the halves: dropping the
        // bad byte would join them into `virtio` and fail the row. The blank name is 32 spaces,
        // which trimming reduces to nothing.
        struct Case {
            const char* name;
            std::vector<uint8_t> block;
            bool expected;
        } cases[] = {
            { "driver disc", descriptor("virtio-win-0.1.240"), true },
            { "upper case, padded", descriptor("  VIRTIO-WIN\t"), true },
            { "mixed case inside", descriptor("Red Hat VirtIO drivers"), true },
            { "Windows installer", descriptor("CCCOMA_X64FRE_EN-US_DV9"), false },
            { "blank name", descriptor(""), false },
            { "supplementary descriptor", descriptor("virtio-win", 2), false },
            { "boot record", descriptor("virtio-win", 0), false },
            { "UDF recognition sequence", descriptor("virtio-win", 0, "BEA01"), false },
            { "wrong standard identifier", descriptor("virtio-win", 1, "CD002"), false },
            { "invalid UTF-8 around the name", descriptor("\xff\xfe virtio \xc3"), true },
            { "name split by invalid bytes", descriptor("virt\xffio"), false },
            { "72 bytes", truncated(descriptor("virtio"), 72), true },
            { "71 bytes", truncated(descriptor("virtio"), 71), false },
            { "empty", {}, false },
        };
        for (const auto& test : cases)
            EXPECT_EQ(VirtIODriverDisc::looksLikeDriverDisc(test.block), test.expected) << test.name;
    }

    TEST(VirtIODriverDisc, ValidatesFiles)
    {
        TemporaryFolder folder;
        auto good = folder.path() / "good.iso";
        writeImage(good, descriptor("virtio-win-0.1.240"));
        EXPECT_TRUE(VirtIODriverDisc::validate(good));

        // One byte short of a whole descriptor.
        auto shortFile = folder.path() / "short.iso";
        auto bytes = FileIO::read(good);
        // The first read gets 2047 bytes and the next one 0, which ends the loop with false.
        FileIO::writeAtomically(shortFile, bytes.substr(0, 34815));
        EXPECT_FALSE(VirtIODriverDisc::validate(shortFile));
        FileIO::writeAtomically(shortFile, "");
        EXPECT_FALSE(VirtIODriverDisc::validate(shortFile));
        EXPECT_FALSE(VirtIODriverDisc::validate(folder.path() / "missing.iso"));
        // On Linux a folder can be opened for reading, so this case is refused by the failing read
        // and not by the open.
        EXPECT_FALSE(VirtIODriverDisc::validate(folder.path()));
    }

    TEST(VirtIODriverDisc, ReadsImagesMadeByXorriso)
    {
        if (!PeerProgram::exists("xorriso"))
            GTEST_SKIP() << "needs xorriso";
        TemporaryFolder folder;
        fs::create_directories(folder.path() / "content/amd64/w11");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before xorriso reads the folder.
        std::ofstream(folder.path() / "content/amd64/w11/viostor.inf") << "driver";
        struct Case {
            const char* volume;
            bool expected;
        } cases[] = { { "virtio-win-0.1.240", true }, { "CCCOMA_X64FRE_EN-US_DV9", false } };
        for (const auto& test : cases) {
            auto image = folder.path() / (std::string(test.volume) + ".iso");
            // Stops the test if no image was made: `validate` answers false for a missing file, so
            // the second row would otherwise pass without testing anything.
            ASSERT_EQ(PeerProgram::status({ "xorriso", "-as", "mkisofs", "-quiet", "-J", "-V", test.volume, "-o",
                          image.string(), (folder.path() / "content").string() }),
                0)
                << test.volume;
            EXPECT_EQ(VirtIODriverDisc::validate(image), test.expected) << test.volume;
        }
    }

    TEST(VirtIODriverDisc, DownloadAddressAndSize)
    {
        EXPECT_EQ(std::string(VirtIODriverDisc::sizeText), "about 700 MB");
        MemoryPreferences preferences;
        EXPECT_EQ(VirtIODriverDisc::downloadURL(preferences), VirtIODriverDisc::defaultDownloadURL);
        EXPECT_TRUE(std::string(VirtIODriverDisc::defaultDownloadURL).ends_with(VirtIODriverDisc::downloadPath));
        const std::string path = VirtIODriverDisc::downloadPath;
        struct Case {
            std::string setting;
            bool accepted;
        } cases[] = {
            { "https://mirror.example.org" + path, true },
            { "http://mirror.example.org" + path, false },
            { "https://mirror.example.org/other/virtio-win.iso", false },
            { "https://" + path, false },
            { "https://user@evil.example" + path, false },
            { "file:///tmp" + path, false },
        };
        // Each row overwrites the same key. An accepted setting must come back unchanged, and a
        // refused one must give the whole default, not a mended address.
        for (const auto& test : cases) {
            preferences.setValue(VirtIODriverDisc::downloadURLKey, test.setting);
            EXPECT_EQ(VirtIODriverDisc::downloadURL(preferences),
                test.accepted ? test.setting : std::string(VirtIODriverDisc::defaultDownloadURL))
                << test.setting;
        }
    }

}
}
