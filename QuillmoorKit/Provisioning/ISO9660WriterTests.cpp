#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Provisioning/ISO9660Writer.h"

#include <gtest/gtest.h>

using namespace qm;
using ISO9660Writer::File;
using ISO9660Writer::WriterError;

namespace {

// 2024-05-06 07:08:09 UTC
const Date isoSampleDate = std::chrono::system_clock::from_time_t(1714979289);

uint32_t le32(const std::string& image, size_t offset)
{
    return uint32_t(uint8_t(image[offset])) | uint32_t(uint8_t(image[offset + 1])) << 8
        | uint32_t(uint8_t(image[offset + 2])) << 16 | uint32_t(uint8_t(image[offset + 3])) << 24;
}

std::vector<File> seedFiles()
{
    return { { "user-data", "#cloud-config\nhostname: \"dev\"\n" }, { "meta-data", "instance-id: \"x\"\n" },
        { "network-config", "version: 2\n" } };
}

std::vector<std::string> primaryNamesOf(const std::vector<File>& files)
{
    std::vector<std::string> taken;
    for (const auto& file : files)
        taken.push_back(ISO9660Writer::isoName(file.name, taken));
    return taken;
}

std::optional<std::string> peer(const std::vector<std::string>& argv)
{
    if (!PeerProgram::exists(argv[0]))
        return std::nullopt;
    auto result = PeerProgram::run(argv);
    if (!result)
        return std::nullopt;
    EXPECT_EQ(result->status, 0) << result->output;
    return result->output;
}

}

TEST(ISO9660Writer, SeedStyleLayoutMatchesTheWorkedExample)
{
    std::string image = ISO9660Writer::makeImage("cidata", seedFiles(), isoSampleDate);
    // P = J = 1, so files start at sector 25, one sector each.
    ASSERT_EQ(image.size(), 28u * 2048);
    EXPECT_EQ(image.substr(16 * 2048, 6),
        "\x01"
        "CD001");
    EXPECT_EQ(image.substr(17 * 2048, 6),
        "\x02"
        "CD001");
    EXPECT_EQ(image.substr(18 * 2048, 7),
        std::string("\xFF"
                    "CD001\x01",
            7));
    EXPECT_EQ(image.substr(16 * 2048 + 40, 32), "CIDATA" + std::string(26, ' '));
    EXPECT_EQ(image.substr(17 * 2048 + 40, 12), std::string("\0c\0i\0d\0a\0t\0a", 12));
    EXPECT_EQ(image.substr(17 * 2048 + 88, 3), "%/E");
    EXPECT_EQ(image.substr(16 * 2048 + 813, 17), std::string("2024050607080900\0", 17));
    EXPECT_EQ(image.substr(16 * 2048 + 847, 17), std::string("0000000000000000\0", 17));
    EXPECT_EQ(le32(image, 16 * 2048 + 80), 28u);
    EXPECT_EQ(le32(image, 16 * 2048 + 158), 23u);
    EXPECT_EQ(le32(image, 17 * 2048 + 158), 24u);
    // Primary records in identifier order after "." and "..": METADATA, NETWORKC, USERDATA.
    size_t root = 23 * 2048;
    EXPECT_EQ(image.substr(root + 68 + 33, 11), "METADATA.;1");
    EXPECT_EQ(image.substr(root + 68 + 44 + 33, 11), "NETWORKC.;1");
    EXPECT_EQ(image.substr(root + 68 + 88 + 33, 11), "USERDATA.;1");
    EXPECT_EQ(le32(image, root + 68 + 88 + 2), 25u); // user-data is first in the caller's list
    EXPECT_EQ(image.substr(25 * 2048, seedFiles()[0].contents.size()), seedFiles()[0].contents);
    // Record date: year since 1900, month, day, hour, minute, second, zone 0.
    EXPECT_EQ(image.substr(root + 18, 7), std::string("\x7C\x05\x06\x07\x08\x09\x00", 7));
    EXPECT_EQ(ISO9660Writer::makeImage("cidata", seedFiles(), isoSampleDate), image);
}

TEST(ISO9660Writer, EmptyImageIsTwentyFiveSectors)
{
    std::string image = ISO9660Writer::makeImage("cidata", {}, isoSampleDate);
    EXPECT_EQ(image.size(), 51200u);
    EXPECT_EQ(le32(image, 16 * 2048 + 80), 25u);
}

TEST(ISO9660Writer, PrimaryNamesAreMangledTo8Dot3)
{
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> expected;
    };
    std::vector<std::string> users { "user-data", "userdata" };
    std::vector<std::string> userIDs { "USERDATA.;1", "USERDAT1.;1" };
    for (int n = 2; n <= 9; ++n) {
        users.push_back("user_data" + std::string(size_t(n), '_'));
        userIDs.push_back("USERDAT" + std::to_string(n) + ".;1");
    }
    users.push_back("USER DATA");
    userIDs.push_back("USERDA10.;1");
    const Case cases[] = {
        { users, userIDs },
        { { ".bashrc", "archive.tar.gz", "My File_1.txt", "README.txt" },
            { "FILE.BAS;1", "ARCHIVE.TAR;1", "MYFILE1.TXT;1", "README.TXT;1" } },
        { { "A", "a" }, { "A.;1", "A1.;1" } },
        // Full upper-casing: ß becomes SS; é is dropped as a non-A-Z letter.
        { { "straße.cfg", "café" }, { "STRASSE.CFG;1", "CAF.;1" } },
    };
    for (const auto& c : cases) {
        std::vector<File> files;
        for (const auto& name : c.names)
            files.push_back({ name, "" });
        EXPECT_EQ(primaryNamesOf(files), c.expected);
    }
}

TEST(ISO9660Writer, RefusesBadAndRepeatedNames)
{
    struct Case {
        std::vector<std::string> names;
        WriterError::Kind kind;
        std::string offender;
    };
    const std::string n64(64, 'n');
    const Case cases[] = {
        { { "" }, WriterError::Kind::invalidName, "" },
        { { n64 + "x" }, WriterError::Kind::invalidName, n64 + "x" },
        { { "a/b" }, WriterError::Kind::invalidName, "a/b" },
        { { "tab\there" }, WriterError::Kind::invalidName, "tab\there" },
        { { "line\n" }, WriterError::Kind::invalidName, "line\n" },
        { { "del\x7f" }, WriterError::Kind::invalidName, "del\x7f" },
        { { "bad\xff" }, WriterError::Kind::invalidName, "bad\xff" },
        { { "ok", "x", "ok" }, WriterError::Kind::duplicateName, "ok" },
        // "é" precomposed and as e + combining acute are one name.
        { { "caf\xC3\xA9", "cafe\xCC\x81" }, WriterError::Kind::duplicateName, "cafe\xCC\x81" },
    };
    for (const auto& c : cases) {
        std::vector<File> files;
        for (const auto& name : c.names)
            files.push_back({ name, "x" });
        try {
            ISO9660Writer::makeImage("cidata", files, isoSampleDate);
            ADD_FAILURE() << "accepted " << c.names.back();
        } catch (const WriterError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.name(), c.offender);
        }
    }
    EXPECT_EQ(
        WriterError(WriterError::Kind::invalidName, "a/b").text(), "\u201Ca/b\u201D can't be stored on the seed disk.");
    EXPECT_EQ(WriterError(WriterError::Kind::duplicateName, "ok").text(), "\u201Cok\u201D appears twice.");
    // 64 units pass, as do "A" and "a" together and Joliet-unusual punctuation.
    EXPECT_NO_THROW(
        ISO9660Writer::makeImage("v", { { n64, "" }, { "A", "" }, { "a", "" }, { "x:y;z", "" } }, isoSampleDate));
}

TEST(ISO9660Writer, DirectoryRecordsNeverCrossASector)
{
    // 68 + 45 records of 44 bytes = 2048 exactly; one more starts a new sector.
    EXPECT_EQ(ISO9660Writer::directorySize(std::vector<size_t>(45, 11)), 2048u);
    EXPECT_EQ(ISO9660Writer::directorySize(std::vector<size_t>(46, 11)), 2048u + 44);

    std::vector<File> files;
    for (int k = 0; k < 46; ++k)
        files.push_back({ "f" + std::to_string(1000 + k) + ".txt", std::string(size_t(k == 0 ? 2049 : 2048), 'x') });
    files.push_back({ "empty", "" });
    std::string image = ISO9660Writer::makeImage("many", files, isoSampleDate);
    EXPECT_EQ(le32(image, 16 * 2048 + 166), 2u * 2048); // P = 2
    // 2049 bytes take two sectors, 2048 one, and the empty file one sector of zeros.
    size_t first = 23 + 2 + le32(image, 17 * 2048 + 166) / 2048;
    EXPECT_EQ(le32(image, 16 * 2048 + 80), first + 2 + 45 + 1);
}

TEST(ISO9660Writer, PeersReadNamesSizesAndContents)
{
    TemporaryFolder folder;
    std::vector<File> files = seedFiles();
    files.push_back({ "quillmoor-install.sh", "#!/bin/sh\necho hi\n" });
    files.push_back({ "big.bin", std::string(5000, 'b') + "end" });
    files.push_back({ "empty", "" });
    files.push_back({ "Ünïcödé name.txt", "unicode\n" });
    auto path = folder.path() / "seed.iso";
    FileIO::writeAtomically(path, ISO9660Writer::makeImage("cidata", files, isoSampleDate));

    auto info = peer({ "isoinfo", "-d", "-i", path.string() });
    if (!info)
        GTEST_SKIP() << "isoinfo (genisoimage) is not installed";
    EXPECT_NE(info->find("Volume id: CIDATA"), std::string::npos) << *info;
    EXPECT_NE(info->find("Joliet with UCS level 3 found"), std::string::npos);
    EXPECT_NE(info->find("Logical block size is: 2048"), std::string::npos);

    auto primary = peer({ "isoinfo", "-l", "-i", path.string() });
    auto meta = primary->find("METADATA.;1"), net = primary->find("NETWORKC.;1"), user = primary->find("USERDATA.;1");
    ASSERT_NE(user, std::string::npos) << *primary;
    EXPECT_LT(meta, net);
    EXPECT_LT(net, user);

    auto joliet = peer({ "isoinfo", "-J", "-l", "-i", path.string() });
    for (const auto& file : files) {
        // isoinfo prints Joliet names in Latin-1; xorriso checks the Unicode name below.
        if (file.name.front() & 0x80)
            continue;
        EXPECT_NE(joliet->find(file.name), std::string::npos) << file.name << "\n" << *joliet;
        auto contents = peer({ "isoinfo", "-J", "-x", "/" + file.name, "-i", path.string() });
        EXPECT_EQ(*contents, file.contents) << file.name;
    }

    if (auto listing = peer({ "xorriso", "-indev", path.string(), "-find", "/", "-type", "f" })) {
        EXPECT_EQ(listing->find("FAILURE"), std::string::npos) << *listing;
        EXPECT_EQ(listing->find("SORRY"), std::string::npos) << *listing;
        for (const auto& file : files)
            EXPECT_NE(listing->find("'/" + file.name + "'"), std::string::npos) << file.name << "\n" << *listing;
    }
    if (PeerProgram::exists("xorriso")) {
        auto extracted = folder.path() / "extracted";
        peer({ "xorriso", "-osirrox", "on", "-indev", path.string(), "-extract", "/" + files.back().name,
            extracted.string() });
        EXPECT_EQ(FileIO::read(extracted), files.back().contents);
    }
    if (auto label = peer({ "blkid", "-p", "-o", "value", "-s", "LABEL", path.string() })) {
        EXPECT_EQ(*label, "cidata\n");
    }
}

TEST(ISO9660Writer, PeersReadTheEmptyImage)
{
    TemporaryFolder folder;
    auto path = folder.path() / "empty.iso";
    FileIO::writeAtomically(path, ISO9660Writer::makeImage("QUILLMOOR_TOOLS", {}, isoSampleDate));
    auto info = peer({ "isoinfo", "-d", "-i", path.string() });
    if (!info)
        GTEST_SKIP() << "isoinfo (genisoimage) is not installed";
    EXPECT_NE(info->find("Volume id: QUILLMOOR_TOOLS"), std::string::npos) << *info;
    EXPECT_NE(info->find("Volume size is: 25"), std::string::npos) << *info;
}
