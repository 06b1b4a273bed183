/*
 * Runs VMArchive against packages written to disk and archives assembled byte by byte. Round-trip
 * tests send a package through write, then unpack, and compare the files or settings that come
 * out; hand-made ones chain ArchiveBuilder calls, save the bytes and give them to unpack, verify
 * or readManifest. After a failure or a cancel, the tests also list the folder, because leftovers
 * count as a failure too. Sample settings and the manifest text share one VM id and are built
 * before the tests start. Tests that change the file size limit, signal handling or HOME do so for
 * the whole process and put the old value back.
 */
#include "Platform/Compression/CRC32.h"
#include "Platform/Compression/LZFSE.h"
#include "Platform/Compression/LZFSEFormat.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/Fixtures.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Archives/VMArchive.h"
#include "QuillmoorKit/Bundles/SparseFile.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Configuration/VMConfigError.h"
#include "QuillmoorKit/DiskImages/DiskImageError.h"
#include "QuillmoorKit/DiskImages/DiskImageTestSupport.h"
#include "QuillmoorKit/Engine/QEMUMachineConfig.h"
#include "QuillmoorKit/Importers/ImportedVMPolicy.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <random>
#include <set>
#if defined(__SANITIZE_ADDRESS__)
// Declared by hand, so no sanitizer header is needed. liveBytes calls it in builds where the
// sanitizer has taken over malloc.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Read by sampleConfig and by manifestText. It has to stay above configText, whose initialiser
// runs sampleConfig: globals of one source file are built in the order in which they are defined.
const std::string vmIDText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Later expectations repeat these values: "Debian" becomes the name of the imported folder and of
// its "Debian 2" twin, and "12" is looked for in the manifest. Change them together.
VMConfig sampleConfig()
{
    auto spec = VMSpec::defaults(GuestOS::linux, CPUArch::x86_64);
    spec.name = "Debian";
    VMConfig config(*UUID::parse(vmIDText), spec, std::nullopt);
    config.osVersion = "12";
    return config;
}

// Made once, so that the text put into packages, the text in hand-built archives and the sizes
// expected of both are the same bytes.
const std::string configText = sampleConfig().jsonData();

// Creates missing parent folders and empties an existing file first. The ASSERT macros need a void
// function and leave just this helper: the failure is recorded, but the calling test goes on.
void writeText(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.isOpen());
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), ssize_t(text.size()));
}

Bytes readBytes(const fs::path& path)
{
    // The cast comes before the shift because 1 << 31 is outside the positive range of a 32-bit
    // int.
    const std::string text = FileIO::read(path, size_t(1) << 31);
    return Bytes(text.begin(), text.end());
}

// The same seed gives the same bytes in each run, as the standard fixes the output of mt19937.
// Different seeds keep blocks of one disk from being copies of each other.
Bytes randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = uint8_t(rng());
    return out;
}

Bytes textBytes(size_t n)
{
    static const std::string words = "the quick brown fox jumps over the lazy dog while the VM boots ";
    Bytes out(n);
    // Steps by 7 through the 63 characters, with one more step after every 13 bytes. The pattern
    // repeats after 819 bytes, since 819 * 7 + 819 / 13 = 5796 = 92 * 63, so it shrinks well
    // without being a run of one byte.
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(words[(i * 7 + i / 13) % words.size()]);
    return out;
}

// Writes at an absolute offset, so ranges skipped between calls stay holes and an offset past the
// end extends the file.
void pwriteAll(int fd, const Bytes& bytes, off_t offset)
{
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
}

// Same length and bytes; compares only where either file holds data, the rest being holes in both.
void expectSameContent(const fs::path& a, const fs::path& b)
{
    const int64_t size = *SparseFile::fileSize(a);
    // Checked first because the ranges of both files are computed with this one size, and a longer
    // second file would otherwise go unnoticed.
    ASSERT_EQ(SparseFile::fileSize(b), size) << b;
    FileDescriptor fa(::open(a.c_str(), O_RDONLY)), fb(::open(b.c_str(), O_RDONLY));
    // Takes the data ranges of both files together. Data found in just one of them is then
    // compared with the zeros that the other's hole reads as, so a lost block shows up whichever
    // side lacks it. Ranges that overlap are merely compared twice.
    auto ranges = SparseFile::dataRanges(fa.get(), size);
    auto more = SparseFile::dataRanges(fb.get(), size);
    ranges.insert(ranges.end(), more.begin(), more.end());
    Bytes x(1 << 20), y(1 << 20);
    for (const auto& range : ranges) {
        // Goes through a range in pieces of 1 MiB: one of 2.5 MiB is read as 1, 1 and 0.5 MiB,
        // with n cut down for the last.
        for (int64_t at = range.lower; at < range.upper; at += int64_t(x.size())) {
            const size_t n = size_t(std::min<int64_t>(int64_t(x.size()), range.upper - at));
            ASSERT_EQ(::pread(fa.get(), x.data(), n, at), ssize_t(n));
            ASSERT_EQ(::pread(fb.get(), y.data(), n, at), ssize_t(n));
            ASSERT_EQ(std::memcmp(x.data(), y.data(), n), 0) << b << " differs near " << at;
        }
    }
}

// lstat reports on a link itself rather than its target. The mask 07777 keeps the setuid, setgid
// and sticky bits, so a test can see that they were dropped.
mode_t modeOf(const fs::path& path)
{
    struct stat info;
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Sorted because a directory iterator gives no fixed order. Names that start with a dot are
// included, which is how hidden leftovers are found. A folder that doesn't exist throws, so
// callers that can't be sure of it check first.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

VMBundle packageAt(const fs::path& folder)
{
    return VMBundle(folder);
}

// "P.quillmoor" in `folder`, its disk `bytes` of random data: slow to compress.
fs::path randomPackage(const fs::path& folder, size_t bytes, uint32_t seed)
{
    // The name is fixed, so a second call for the same folder writes into the same package.
    const fs::path package = folder / "P.quillmoor";
    writeText(package / "Config.json", configText);
    FileDescriptor fd(::open((package / "Disk.img").c_str(), O_WRONLY | O_CREAT, 0644));
    pwriteAll(fd.get(), randomBytes(bytes, seed), 0);
    return package;
}

// Archives built by hand, byte by byte, to feed the reader what no writer of ours makes.
struct ArchiveBuilder {
    // The calls append here and return the builder, so they chain. Tests also write ArchiveBuilder
    // { bytes } to save finished or damaged bytes, which works as long as the struct stays an
    // aggregate without constructors.
    Bytes bytes;

    // Lowest byte first: little(500, 4) appends F4 01 00 00. The count may be at most 8, as a
    // shift by 64 bits is undefined.
    ArchiveBuilder& little(uint64_t v, int count)
    {
        for (int i = 0; i < count; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    // Appends the characters alone, with no length before them and no zero after them.
    ArchiveBuilder& text(std::string_view t)
    {
        bytes.insert(bytes.end(), t.begin(), t.end());
        return *this;
    }
    // Eight bytes of magic, the manifest's length in four bytes, then the manifest. The length is
    // taken from the text, so cases that need a wrong one write these pieces themselves.
    ArchiveBuilder& head(std::string_view manifest)
    {
        return text("QLMARC01").little(manifest.size(), 4).text(manifest);
    }
    // Entry kind 1: the path's length in two bytes, the path, then the permissions in two bytes.
    // The path isn't checked, which lets a test write "a//b" or bytes that aren't UTF-8.
    ArchiveBuilder& folder(std::string_view path, int permissions = 0755)
    {
        return little(1, 1).little(path.size(), 2).text(path).little(uint64_t(permissions), 2);
    }
    // Entry kind 2: like a folder, followed by the file's full size in eight bytes. The size may
    // exceed what the blocks cover, the rest then reading as zeros. Blocks and a terminator have
    // to follow before the next entry.
    ArchiveBuilder& fileHead(std::string_view path, uint64_t size, int permissions = 0644)
    {
        return little(2, 1).little(path.size(), 2).text(path).little(uint64_t(permissions), 2).little(size, 8);
    }
    // A header of 21 bytes (offset 8, raw length 4, stored length 4, codec 1, checksum 4), then
    // the payload. Without a payload of its own the raw bytes are stored as they are. A payload
    // that doesn't decode to raw makes a damaged block.
    ArchiveBuilder& block(uint64_t offset, const Bytes& raw, int codec = 0, std::optional<Bytes> payload = {})
    {
        const Bytes& stored = payload ? *payload : raw;
        little(offset, 8).little(raw.size(), 4).little(stored.size(), 4).little(uint64_t(codec), 1);
        // The checksum is that of the raw bytes, even where another payload is stored, so it can
        // be checked only after decoding.
        little(CRC32::checksum(raw), 4);
        bytes.insert(bytes.end(), stored.begin(), stored.end());
        return *this;
    }
    // A block header with zero in all its fields: 8 bytes of offset, 8 for the two lengths, 4 of
    // checksum and 1 of codec make the same 21 bytes.
    ArchiveBuilder& terminator() { return little(0, 8).little(0, 8).little(0, 4).little(0, 1); }
    ArchiveBuilder& file(std::string_view path, std::string_view content, int permissions = 0644)
    {
        fileHead(path, content.size(), permissions);
        // An empty file gets no block. Its header would have offset 0, both lengths 0, codec 0 and
        // the CRC-32 of nothing, which is 0: the same bytes as the terminator, and the real one
        // would then be read as the next entry.
        if (!content.empty())
            block(0, Bytes(content.begin(), content.end()));
        return terminator();
    }
    // Stands where the kind of a next entry would be and closes the archive.
    ArchiveBuilder& end() { return little(255, 1); }

    // Returns the path, so that a call can be nested in the one that reads the archive. The
    // builder isn't changed and can be saved again.
    fs::path save(const fs::path& path) const
    {
        writeText(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return path;
    }
};

// `extra` goes right before the closing brace and so has to begin with a comma. It may repeat a
// key, as the date case does. The byte counts stay at 100 whatever follows, and archives with far
// more data are expected to unpack, so the reader can't hold the contents to them.
std::string manifestText(std::string_view extra = "", std::string_view guest = "linux")
{
    return std::string("{\"createdAt\":\"2026-12-17T06:00:00Z\",\"dataBytes\":100,\"formatVersion\":1,\"guest\":\"")
        + std::string(guest) + "\",\"logicalBytes\":100,\"name\":\"Imported\",\"vmID\":\"" + vmIDText + "\""
        + std::string(extra) + "}";
}

// Returns the error by value so that tests can compare it whole. Exceptions of other types pass
// through and fail the test by themselves.
template <typename F> VMArchiveError archiveFailure(F&& action)
{
    try {
        action();
    } catch (const VMArchiveError& e) {
        return e;
    }
    // Something has to be returned here too. The failure is recorded first, so a test that expects
    // cancelled() still fails when nothing was thrown.
    ADD_FAILURE() << "no VMArchiveError";
    return VMArchiveError::cancelled();
}

}

// The extension is matched without regard to case, and the bare word without a dot is a name with
// no extension.
TEST(VMArchive, RecognisesArchivesByExtensionAndChecksPaths)
{
    EXPECT_TRUE(VMArchive::isArchive("/a/Debian.quillmoorarchive"));
    EXPECT_TRUE(VMArchive::isArchive("x.QuillmoorArchive"));
    EXPECT_FALSE(VMArchive::isArchive("x.quillmoor"));
    EXPECT_FALSE(VMArchive::isArchive("quillmoorarchive"));

    const VMBundle::File excluded[] = { VMBundle::File::snapshots, VMBundle::File::savedState,
        VMBundle::File::savedStateInfo, VMBundle::File::unattendDisc, VMBundle::File::engineLog };
    // Compares by position, so both lists have to keep the same order. A file renamed in VMBundle
    // but not in the archive's list fails here, before exports start to carry it.
    for (size_t i = 0; i < std::size(excluded); ++i)
        EXPECT_EQ(VMArchive::excludedPaths[i], VMBundle::fileName(excluded[i]));

    // Two dots are refused only as a whole component, so "..x" and "x.." are plain names.
    for (std::string_view good : std::initializer_list<std::string_view> {
             "Config.json", "Drives/extra.img", "a/b/c", "Café.img", "..x", "x.." })
        EXPECT_TRUE(VMArchive::isSafePath(good)) << good;
    // The NUL case passes its length, as the literal alone would end at "a". The last three are
    // broken UTF-8: a lead byte with nothing after it, a slash encoded in two bytes, and a
    // surrogate code point.
    for (std::string_view bad : std::initializer_list<std::string_view> { "", "/x", "../x", "a/../b", "a//b", "a/./b",
             "a/", ".", "..", "a\\b", std::string_view("a\0b", 3), "\xC3", "\xC0\xAF", "\xED\xA0\x80" })
        EXPECT_FALSE(VMArchive::isSafePath(bad)) << bad;
}

// Compares the writer's output with the builder's, byte for byte. A change of layout has to be
// made on both sides, and archives already exported would no longer match it. The stored codec
// keeps the payload predictable.
TEST(VMArchive, WritesTheDocumentedLayout)
{
    TemporaryFolder temp;
    const fs::path package = temp.path() / "Debian.quillmoor";
    writeText(package / "Config.json", configText);
    // The mode is then set with chmod, which the umask doesn't narrow, so exactly 0750 can be
    // expected in the entry. It also differs from the builder's default of 0755.
    fs::create_directories(package / "Drives");
    ::chmod((package / "Drives").c_str(), 0750);
    const fs::path destination = temp.path() / "Debian.quillmoorarchive";

    const ArchiveManifest manifest = VMArchive::write(packageAt(package), destination, ArchiveCodec::stored);
    EXPECT_EQ(manifest.logicalBytes, int64_t(configText.size()));
    EXPECT_EQ(manifest.dataBytes, int64_t(configText.size()));
    EXPECT_EQ(manifest.vmID.text(), vmIDText);
    EXPECT_EQ(VMArchive::readManifest(destination), manifest);

    // The expected header is made from the manifest that write returned, as its creation time
    // changes from run to run.
    const std::string manifestJson = JsonCoding::pretty(manifest.toJson());
    EXPECT_NE(manifestJson.find("\"osVersion\": \"12\""), std::string::npos) << manifestJson;
    ArchiveBuilder expected;
    // Entries are expected in this order, Config.json before Drives. Its mode of 0644 is what
    // writeText gives under a umask such as 022.
    expected.head(manifestJson).file("Config.json", configText).folder("Drives", 0750).end();
    EXPECT_EQ(readBytes(destination), expected.bytes);
    // Only the archive is left in the folder: no partial file.
    EXPECT_EQ(namesIn(temp.path()), (std::vector<std::string> { "Debian.quillmoor", "Debian.quillmoorarchive" }));
}

TEST(VMArchive, ExportsAndImportsASparseBundle)
{
    TemporaryFolder temp;
    const fs::path package = temp.path() / "Source.quillmoor";
    writeText(package / "Config.json", configText);
    writeText(package / "QEMU.json", "{}");
    writeText(package / "Thumbnail.heic", "thumb");
    // Leaving out goes by the path from the top of the package: a folder called Snapshots further
    // down has to come along.
    writeText(package / "Drives" / "Snapshots" / "kept.txt", "inner snapshots folder is kept");
    writeText(package / "Drives" / "extra.img", std::string(5000, 'x'));
    writeText(package / "Empty.txt", "");
    for (const char* excluded : { ".DS_Store", "SavedState.vzvmsave", "SavedState.json", "Unattend.iso", "Engine.log",
             "Snapshots/one/Disk.img" })
        writeText(package / excluded, "never archived");
    // The link should be left out rather than followed, or an archive would carry a file from
    // outside the package.
    fs::create_symlink("/etc/passwd", package / "link");

    // A 2 GiB disk: compressible and random data, a zero run inside data, holes elsewhere.
    constexpr off_t diskSize = off_t(2) << 30;
    {
        FileDescriptor fd(::open((package / "Disk.img").c_str(), O_WRONLY | O_CREAT, 0644));
        // Gives the disk its full length as one hole. The writes after it turn parts of it into
        // data.
        ASSERT_EQ(::ftruncate(fd.get(), diskSize), 0);
        pwriteAll(fd.get(), textBytes(3 << 20), 0);
        // Random data at 700 MiB runs straight into written zeros at 701 MiB, and the text at 702
        // MiB starts 17 bytes off any block boundary.
        pwriteAll(fd.get(), randomBytes(1 << 20, 1), off_t(700) << 20);
        pwriteAll(fd.get(), Bytes(1 << 20, 0), off_t(701) << 20);
        pwriteAll(fd.get(), textBytes(12345), (off_t(702) << 20) + 17);
        // Ends exactly at the end of the file, where an error of one in the last range would show.
        pwriteAll(fd.get(), randomBytes(4096, 2), diskSize - 4096);
        // Many small runs, more than the writer compresses at once: blocks must still be in order.
        for (int i = 0; i < 40; ++i)
            pwriteAll(fd.get(), randomBytes(4096, uint32_t(10 + i)), (off_t(1000) + i) << 20);
    }

    const fs::path archive = temp.path() / "Out.quillmoorarchive";
    std::vector<ArchiveProgress> reports;
    const ArchiveManifest manifest
        = VMArchive::write(packageAt(package), archive, ArchiveCodec::lzfse, [&](const ArchiveProgress& p) {
              reports.push_back(p);
              return true;
          });
    // 2 GiB of disk, the settings, 2 bytes of "{}", 5 of "thumb", 30 of the kept text and 5000 of
    // the extra disk. Holes count in full, the empty file adds 0, and what is left out adds
    // nothing.
    EXPECT_EQ(manifest.logicalBytes, diskSize + int64_t(configText.size()) + 2 + 5 + 30 + 5000);
    // The data is at least 3 MiB of text, 1 MiB random, 1 MiB of written zeros and the last 4096
    // bytes. The exact figure depends on how finely the file system tracks holes, hence a range
    // with room up to 16 MiB.
    EXPECT_GE(manifest.dataBytes, (int64_t(5) << 20) + 4096);
    EXPECT_LT(manifest.dataBytes, int64_t(16) << 20);
    ASSERT_FALSE(reports.empty());
    // The total is the same in all reports and the completed count rises strictly, so a progress
    // bar can neither jump back nor pass the end.
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].totalBytes, manifest.dataBytes);
        EXPECT_LE(reports[i].completedBytes, manifest.dataBytes);
        EXPECT_LE(reports[i].fraction(), 1.0);
        if (i > 0) {
            EXPECT_GT(reports[i].completedBytes, reports[i - 1].completedBytes);
        }
    }
    // Compressed where it helps: the 3 MiB of text shrink, the random MiB is stored.
    EXPECT_LT(fs::file_size(archive), uint64_t(4) << 20);

    // The folder isn't there yet; unpacking makes it. The package is named after the VM in the
    // manifest, "Debian", and not after the source folder or the archive.
    const fs::path library = temp.path() / "Library";
    const fs::path imported = VMArchive::unpack(archive, library).bundle.url();
    EXPECT_EQ(imported, library / "Debian.quillmoor");
    for (const char* same : { "Config.json", "QEMU.json", "Thumbnail.heic", "Drives/Snapshots/kept.txt",
             "Drives/extra.img", "Empty.txt", "Disk.img" })
        expectSameContent(package / same, imported / same);
    // Looks at the entry itself: exists() alone would follow a link, and one with a missing target
    // would pass as absent.
    for (const char* missing : { ".DS_Store", "SavedState.vzvmsave", "SavedState.json", "Unattend.iso", "Engine.log",
             "link", "Snapshots/one" })
        EXPECT_FALSE(fs::exists(fs::symlink_status(imported / missing))) << missing;
    // The folder itself is there after an import, although the snapshots in it were left out.
    EXPECT_TRUE(fs::is_directory(imported / "Snapshots"));
    struct stat info;
    ASSERT_EQ(::stat((imported / "Disk.img").c_str(), &info), 0);
    // st_blocks counts units of 512 bytes. Filling the holes would take 2 GiB, far over the 32 MiB
    // allowed here.
    EXPECT_LT(int64_t(info.st_blocks) * 512, int64_t(32) << 20) << "holes were filled";
    // The staging folder has to be gone as well, hence the whole listing.
    EXPECT_EQ(namesIn(library), std::vector<std::string> { "Debian.quillmoor" });

    // The same archive again gets a name of its own, on its folder and in its settings, so that the
    // shelf tells the two apart; the first package is untouched.
    auto second = VMArchive::unpack(archive, library).bundle;
    EXPECT_EQ(second.url(), library / "Debian 2.quillmoor");
    EXPECT_EQ(second.readConfig().spec.name, "Debian 2");
    EXPECT_EQ(VMBundle(imported).readConfig().spec.name, "Debian");
    expectSameContent(package / "Config.json", imported / "Config.json");
}

// Checks what an export takes out for privacy: the thumbnail when screenshots are private, shared
// folders, and the path of an installer disc outside the bundle. The package on disk has to stay
// as it was.
TEST(VMArchive, LeavesOutPrivateThumbnailsAndArchivesCleanedDocuments)
{
    TemporaryFolder temp;
    const fs::path package = temp.path() / "P.quillmoor";
    VMConfig config = sampleConfig();
    config.setPrivateScreenshots(true);
    config.sharedFolders.push_back({ UUID::random(), "/home/someone/Documents", false, std::nullopt });
    const std::string original = config.jsonData();
    writeText(package / "Config.json", original);
    writeText(package / "Thumbnail.heic", "thumbnail");
    // A key this version doesn't know travels unchanged; only the disc outside the bundle goes.
    Json qemu = QEMUMachineConfig::forSpec(config.spec).toJson();
    qemu["future"] = { { "kept", true } };
    qemu["unattendMedia"] = "Unattend.iso";
    // Copied after the keys that have to survive are set and before installMedia is added, so it
    // is the expected result: the full document less that one key.
    Json cleanedQEMU = qemu;
    qemu["installMedia"] = "/home/someone/Downloads/x.iso";
    const std::string qemuText = JsonCoding::pretty(qemu);
    writeText(package / "QEMU.json", qemuText);

    const fs::path archive = temp.path() / "P.quillmoorarchive";
    std::vector<ArchiveProgress> reports;
    const ArchiveManifest manifest
        = VMArchive::write(packageAt(package), archive, ArchiveCodec::lzfse, [&](const auto& p) {
              reports.push_back(p);
              return true;
          });
    // Counts are of the package on disk, without the thumbnail; replaced documents' blocks are
    // not progress.
    EXPECT_EQ(manifest.logicalBytes, int64_t(original.size() + qemuText.size()));
    // Both files are replaced by cleaned documents, so this export has no progress to report at
    // all.
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(FileIO::read(package / "Config.json"), original);
    EXPECT_EQ(FileIO::read(package / "QEMU.json"), qemuText);

    const auto unpacked = VMArchive::unpack(archive, temp.path() / "Library");
    const fs::path imported = unpacked.bundle.url();
    EXPECT_TRUE(unpacked.review.isEmpty()) << "the writer already cleaned the settings";
    const VMConfig importedConfig = unpacked.bundle.readConfig();
    EXPECT_TRUE(importedConfig.sharedFolders.empty());
    EXPECT_EQ(importedConfig.privateScreenshots(), true);
    // Compared as parsed JSON, so white space and the order of keys don't matter.
    EXPECT_EQ(JsonCoding::parse(FileIO::read(imported / "QEMU.json")), cleanedQEMU);
    EXPECT_FALSE(fs::exists(imported / "Thumbnail.heic"));
}

TEST(VMArchive, ReviewsUnpackedSettingsAsComingFromOutside)
{
    TemporaryFolder temp;
    VMConfig config = sampleConfig();
    // Built by hand because write would have taken the folder out, and the reader's own review
    // would have nothing to remove.
    config.sharedFolders.push_back({ UUID::random(), "/etc", false, std::nullopt });
    ArchiveBuilder archive;
    archive.head(manifestText()).file("Config.json", config.jsonData()).end();
    const auto unpacked = VMArchive::unpack(archive.save(temp.path() / "a.quillmoorarchive"), temp.path() / "L");
    EXPECT_EQ(unpacked.review.removed, std::vector<std::string> { "a shared folder" });
    EXPECT_TRUE(unpacked.bundle.readConfig().sharedFolders.empty());
    EXPECT_EQ(unpacked.bundle, VMBundle(temp.path() / "L" / "Imported.quillmoor"));
}

TEST(VMArchive, CancelledOrFailedWritesLeaveNothingAndReplaceAtomically)
{
    TemporaryFolder temp;
    const fs::path package = temp.path() / "P.quillmoor";
    writeText(package / "Config.json", configText);
    // The disk gives the writer data to report on, and with it a call in which the callback can
    // say no.
    writeText(package / "Disk.img", std::string(3 << 20, 'd'));
    const fs::path archive = temp.path() / "P.quillmoorarchive";
    writeText(archive, "an older archive");

    EXPECT_EQ(archiveFailure([&] {
        VMArchive::write(packageAt(package), archive, ArchiveCodec::lzfse, [](const auto&) { return false; });
    }),
        VMArchiveError::cancelled());
    // The older file keeps its contents: a cancelled export must not have opened the destination
    // for writing.
    EXPECT_EQ(FileIO::read(archive), "an older archive");
    EXPECT_EQ(namesIn(temp.path()), (std::vector<std::string> { "P.quillmoor", "P.quillmoorarchive" }));

    // The same call allowed to finish replaces the older file. The import at the end of this test
    // reads this archive.
    VMArchive::write(packageAt(package), archive, ArchiveCodec::lzfse);
    EXPECT_EQ(VMArchive::readManifest(archive).name, "Debian");
    EXPECT_EQ(namesIn(temp.path()), (std::vector<std::string> { "P.quillmoor", "P.quillmoorarchive" }));

    // Each failure names the file it met, not only the call that failed.
    const fs::path nowhere = temp.path() / "missing" / "x.quillmoorarchive";
    // The full text is compared, so that the message carries the path as well as the system's
    // reason.
    struct Failure {
        const char* what;
        std::function<void()> run;
        std::string text;
    };
    const Failure failures[] = {
        { "export into a missing folder", [&] { VMArchive::write(packageAt(package), nowhere, ArchiveCodec::lzfse); },
            "Couldn't write \u201C" + nowhere.string() + "\u201D: No such file or directory." },
        { "import of a missing archive", [&] { VMArchive::unpack(nowhere, temp.path() / "Library"); },
            "Couldn't read \u201C" + nowhere.string() + "\u201D: No such file or directory." },
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.what);
        try {
            failure.run();
            ADD_FAILURE() << "no failure";
        } catch (const FileError& error) {
            EXPECT_EQ(error.text(), failure.text);
        }
    }
    // Neither the export nor the import may create the missing parent folder on its way to
    // failing.
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));

    // Settings that can't be read stop the export before anything is made.
    const fs::path other = temp.path() / "Other.quillmoorarchive";
    fs::remove(package / "Config.json");
    // A missing file has to give VMConfigError. Text that parses but holds an id of the wrong type
    // is held just to the base class, Error.
    EXPECT_THROW(VMArchive::write(packageAt(package), other, ArchiveCodec::lzfse), VMConfigError);
    writeText(package / "Config.json", "{\"id\": 5}");
    EXPECT_THROW(VMArchive::write(packageAt(package), other, ArchiveCodec::lzfse), Error);
    EXPECT_EQ(namesIn(temp.path()), (std::vector<std::string> { "P.quillmoor", "P.quillmoorarchive" }));

    // Cancelling an import removes its staging folder and makes no package.
    const fs::path library = temp.path() / "Library";
    EXPECT_EQ(archiveFailure([&] { VMArchive::unpack(archive, library, [](const auto&) { return false; }); }),
        VMArchiveError::cancelled());
    // The library folder itself stays after a cancelled import, with nothing in it. namesIn would
    // throw if it were gone.
    EXPECT_TRUE(namesIn(library).empty());
}

// A payload of many small compressed blocks stands for one slow to decode: cancelling stops it
// between them, before the block is done, and its damaged end is never reached.
TEST(VMArchive, CancellingStopsAPayloadMidwayThroughDecoding)
{
    TemporaryFolder temp;
    Bytes raw, payload;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            payload.push_back(uint8_t(v >> (8 * i)));
    };
    // Each small block takes 9 bytes: the magic, a length of 1 and the byte itself. A hundred of
    // them decode to 100 bytes, all of which belong to one archive block.
    for (int i = 0; i < 100; ++i) {
        put32(LZFSEFormat::magicStored);
        put32(1);
        payload.push_back('z');
        raw.push_back('z');
    }
    // Not the magic of a block the decoder knows. If decoding got this far, the test would see
    // damage instead of cancelled().
    const std::string_view unknownBlock = "bvx9";
    payload.insert(payload.end(), unknownBlock.begin(), unknownBlock.end());
    ArchiveBuilder archive;
    // Codec 1 marks the payload as LZFSE, so the reader has to decode it and can ask between its
    // blocks.
    archive.head(manifestText())
        .file("Config.json", configText)
        .fileHead("Disk.img", raw.size())
        .block(0, raw, 1, payload)
        .terminator()
        .end();
    const fs::path path = archive.save(temp.path() / "a.quillmoorarchive");
    const fs::path library = temp.path() / "Library";
    std::vector<int64_t> asked;
    const auto cancelled = archiveFailure([&] {
        VMArchive::unpack(path, library, [&](const ArchiveProgress& progress) {
            asked.push_back(progress.completedBytes);
            // The 50th call is the first to say no, as the size is then 50. One call follows
            // Config.json and 49 come before small blocks, so decoding stops with 48 of the 100
            // done.
            return asked.size() < 50;
        });
    });
    EXPECT_EQ(cancelled, VMArchiveError::cancelled());
    // Asked once after Config.json, then before each compressed block; never again after a no.
    EXPECT_EQ(asked.size(), 50u);
    // The count still stands at the settings alone: the disk's block is added once it is whole,
    // not while it is being decoded.
    EXPECT_EQ(asked.back(), int64_t(configText.size()));
    EXPECT_TRUE(namesIn(library).empty());
}

// The owner gains write access, so 0400 becomes 0600 and 0500 becomes 0700. Setuid and write
// access for others are dropped, so 04777 becomes 0755. The folder without write access also has a
// file inside, which has to be created all the same.
TEST(VMArchive, UnpacksPermissionsMaskedAndPayloadsFromTheReferenceEncoder)
{
    TemporaryFolder temp;
    const fs::path fixtures = qm::fixturesDir() / "lzfse";
    const Bytes compressed = readBytes(fixtures / "small-3000.lzfse");
    const Bytes raw = readBytes(fixtures / "small-3000.bin");
    ArchiveBuilder archive;
    // The disk is 1 MiB with a single block at offset 4096, which leaves a gap before it and
    // another after it.
    archive.head(manifestText())
        .file("Config.json", configText, 0400)
        .folder("Locked", 0500)
        .file("Locked/setuid", "x", 04777)
        .fileHead("Disk.img", 1 << 20)
        .block(4096, raw, 1, compressed)
        .terminator()
        .end()
        .text("bytes after the end mark are never read");
    const fs::path imported
        = VMArchive::unpack(archive.save(temp.path() / "a.quillmoorarchive"), temp.path() / "L").bundle.url();
    EXPECT_EQ(imported.filename(), "Imported.quillmoor");
    EXPECT_EQ(modeOf(imported / "Config.json"), 0600u);
    EXPECT_EQ(modeOf(imported / "Locked"), 0700u);
    EXPECT_EQ(modeOf(imported / "Locked/setuid"), 0755u);
    const Bytes disk = readBytes(imported / "Disk.img");
    ASSERT_EQ(disk.size(), size_t(1) << 20);
    // The block has to land at its offset, and the checks that follow want zeros on both sides,
    // where no block was given.
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), disk.begin() + 4096));
    EXPECT_TRUE(std::all_of(disk.begin(), disk.begin() + 4096, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(disk.begin() + 4096 + ptrdiff_t(raw.size()), disk.end(), [](uint8_t b) { return b == 0; }));
}

TEST(VMArchive, RefusesDamagedArchivesAndLeavesNothingBehind)
{
    const Bytes text(100, 'z');
    // Gives a header and settings without an end mark, so a case can go on with its own entries.
    // The return type is deduced as a value, so callers get a copy and not a reference to the
    // parameter, which ends with the call.
    auto valid = [&](ArchiveBuilder b = {}) { return b.head(manifestText()).file("Config.json", "{}"); };
    Bytes flipped = text;
    // One bit changes and the length stays, so nothing but the checksum can tell.
    flipped[50] ^= 1;
    struct Case {
        const char* name;
        Bytes archive;
        // Compared whole, with the reason inside it, so damage that is refused on other grounds
        // than intended fails its case.
        VMArchiveError error;
    };
    // Where a field is written by hand, little(0, 5) is codec and checksum in one. The overflowing
    // offset is 2^64 - 11: adding 100 wraps to 89, which would pass a plain check against the size
    // of 100. The files for the oversized lengths claim 2^40 bytes, so the limit of 64 MiB per
    // block is what refuses them, not the file size. A bare version 2 has to count as newer before
    // any other key is missed.
    const Case cases[] = {
        { "shorter than the magic", ArchiveBuilder().text("QLMARC").bytes, VMArchiveError::notAnArchive() },
        { "other magic", ArchiveBuilder().text("QLMARC02").little(2, 4).text("{}").bytes,
            VMArchiveError::notAnArchive() },
        { "magic alone", ArchiveBuilder().text("QLMARC01").bytes, VMArchiveError::damaged("ends early") },
        { "manifest length 0", ArchiveBuilder().text("QLMARC01").little(0, 4).bytes,
            VMArchiveError::damaged("bad header") },
        { "manifest length 2^20", ArchiveBuilder().text("QLMARC01").little(1 << 20, 4).bytes,
            VMArchiveError::damaged("bad header") },
        { "manifest cut short", ArchiveBuilder().text("QLMARC01").little(500, 4).text("{}").bytes,
            VMArchiveError::damaged("ends early") },
        { "newer version alone", ArchiveBuilder().head("{\"formatVersion\": 2}").bytes, VMArchiveError::newerFormat() },
        { "newer version as 2.0", ArchiveBuilder().head("{\"formatVersion\": 2.0}").bytes,
            VMArchiveError::newerFormat() },
        { "version 1 missing keys", ArchiveBuilder().head("{\"formatVersion\": 1}").bytes,
            VMArchiveError::damaged("bad header") },
        { "unknown guest", ArchiveBuilder().head(manifestText("", "beos")).end().bytes,
            VMArchiveError::damaged("bad header") },
        { "not JSON", ArchiveBuilder().head("{not json").bytes, VMArchiveError::damaged("bad header") },
        { "date beyond the clock", ArchiveBuilder().head(manifestText(",\"createdAt\":\"9999-12-17T06:00:00Z\"")).bytes,
            VMArchiveError::damaged("bad header") },
        { "unknown entry kind", valid().little(7, 1).bytes, VMArchiveError::damaged("unknown entry") },
        { "parent path", valid().file("../x", "evil").end().bytes, VMArchiveError::damaged("bad file name") },
        { "absolute path", valid().file("/tmp/x", "evil").end().bytes, VMArchiveError::damaged("bad file name") },
        { "empty component", valid().folder("a//b").end().bytes, VMArchiveError::damaged("bad file name") },
        { "not UTF-8", valid().folder("\xFF").end().bytes, VMArchiveError::damaged("bad file name") },
        { "codec 2", valid().fileHead("d", 100).block(0, text, 2).terminator().end().bytes,
            VMArchiveError::unsupportedCodec() },
        { "block past the size", valid().fileHead("d", 99).block(0, text).terminator().end().bytes,
            VMArchiveError::damaged("bad block") },
        { "offset overflows", valid().fileHead("d", 100).block(~uint64_t(0) - 10, text).terminator().end().bytes,
            VMArchiveError::damaged("bad block") },
        { "raw length over 64 MiB",
            valid().fileHead("d", 1ull << 40).little(0, 8).little((64 << 20) + 1, 4).little(1, 4).little(0, 5).bytes,
            VMArchiveError::damaged("bad block") },
        { "stored length over 64 MiB",
            valid().fileHead("d", 1ull << 40).little(0, 8).little(1, 4).little((64 << 20) + 1, 4).little(0, 5).bytes,
            VMArchiveError::damaged("bad block") },
        { "flipped payload",
            valid().fileHead("Drives/extra.img", 100).block(0, text, 0, flipped).terminator().end().bytes,
            VMArchiveError::damaged("checksum mismatch in Drives/extra.img") },
        { "stored length short of raw",
            valid().fileHead("d", 100).block(0, text, 0, Bytes(99, 'z')).terminator().end().bytes,
            VMArchiveError::damaged("checksum mismatch in d") },
        { "LZFSE payload decoding longer",
            valid().fileHead("d", 100).block(0, text, 1, LZFSE::encode(Bytes(101, 'z'))).terminator().end().bytes,
            VMArchiveError::damaged("checksum mismatch in d") },
        { "payload cut short",
            valid().fileHead("d", 100).little(0, 8).little(100, 4).little(100, 4).little(0, 5).text("zz").bytes,
            VMArchiveError::damaged("ends early") },
        { "no end mark", valid().bytes, VMArchiveError::damaged("ends early") },
        { "no settings", ArchiveBuilder().head(manifestText()).file("Disk.img", "x").end().bytes,
            VMArchiveError::damaged("bad settings") },
        { "settings not JSON", ArchiveBuilder().head(manifestText()).file("Config.json", "{nope").end().bytes,
            VMArchiveError::damaged("bad settings") },
        { "settings as a folder", ArchiveBuilder().head(manifestText()).folder("Config.json").end().bytes,
            VMArchiveError::damaged("bad settings") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the listings below show what this case left and nothing
        // from the one before.
        TemporaryFolder temp;
        const fs::path archive = temp.path() / "a.quillmoorarchive";
        ArchiveBuilder { c.archive }.save(archive);
        const fs::path library = temp.path() / "Library";
        const VMArchiveError error = archiveFailure([&] { VMArchive::unpack(archive, library).bundle.url(); });
        EXPECT_EQ(error, c.error) << error.text();
        // Reading back checks the bytes only, not the settings they hold.
        if (c.error != VMArchiveError::damaged("bad settings")) {
            // verify has to reach the same verdict as unpack, reason included, without making
            // files.
            EXPECT_EQ(archiveFailure([&] { VMArchive::verify(archive); }), c.error);
        }
        // Damage met early may be refused before the library is made, so its absence is checked
        // first; namesIn would throw on it.
        EXPECT_TRUE(!fs::exists(library) || namesIn(library).empty());
        // Upper case sorts before lower case, which puts "Library" ahead of the archive.
        EXPECT_EQ(namesIn(temp.path()),
            (fs::exists(library) ? std::vector<std::string> { "Library", "a.quillmoorarchive" }
                                 : std::vector<std::string> { "a.quillmoorarchive" }));
    }
    EXPECT_EQ(VMArchiveError::damaged("checksum mismatch in Disk.img").text(),
        "The archive is damaged (checksum mismatch in Disk.img).");
}

TEST(VMArchive, ReadsLimitValues)
{
    TemporaryFolder temp;
    // A manifest of exactly 1,048,575 bytes, padded with white space, with an extra key and no osVersion.
    std::string manifest = manifestText(",\"future\":[1,2]");
    // JSON allows white space after the value, so the text reaches the limit exactly and still
    // parses. One byte more is the length of 2^20 that the damaged cases refuse.
    manifest.append(VMArchive::maxManifestLength - manifest.size(), ' ');
    // The largest block allowed, stored as it is, so the raw and the stored length are both at
    // their limit.
    const Bytes big(VMArchive::maxBlockLength, 7);
    ArchiveBuilder archive;
    archive.head(manifest)
        .file("Config.json", configText)
        .fileHead("Disk.img", big.size())
        .block(0, big)
        .terminator()
        .end();
    const fs::path path = archive.save(temp.path() / "a.quillmoorarchive");
    const ArchiveManifest read = VMArchive::readManifest(path);
    EXPECT_EQ(read.name, "Imported");
    EXPECT_EQ(read.osVersion, std::nullopt);
    // Reading the manifest unpacks nothing: the archive is still alone in its folder.
    EXPECT_TRUE(namesIn(temp.path()).size() == 1);
    const fs::path imported = VMArchive::unpack(path, temp.path() / "L").bundle.url();
    EXPECT_EQ(fs::file_size(imported / "Disk.img"), big.size());
}

TEST(VMArchive, CutOrFlippedArchivesFailWithoutLeftovers)
{
    TemporaryFolder temp;
    const fs::path package = temp.path() / "P.quillmoor";
    writeText(package / "Config.json", configText);
    const Bytes disk = textBytes(200000);
    writeText(package / "Drives" / "disk.img", std::string(disk.begin(), disk.end()));
    const fs::path archive = temp.path() / "P.quillmoorarchive";
    VMArchive::write(packageAt(package), archive, ArchiveCodec::lzfse);
    const Bytes bytes = readBytes(archive);
    const fs::path library = temp.path() / "Library";

    // The cuts go 0, 1, 2, 3, 5, 7, 10, 14, 19 and so on: close together in the header, wider
    // apart in the payload. The full length isn't reached, so each cut lacks at least the end
    // mark.
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 3) {
        SCOPED_TRACE(cut);
        ArchiveBuilder { Bytes(bytes.begin(), bytes.begin() + ptrdiff_t(cut)) }.save(archive);
        EXPECT_THROW(VMArchive::unpack(archive, library), VMArchiveError);
        EXPECT_THROW(VMArchive::verify(archive), VMArchiveError);
        EXPECT_TRUE(!fs::exists(library) || namesIn(library).empty());
    }
    // Puts the whole archive back, to show that the errors above came from the cuts.
    ArchiveBuilder { bytes }.save(archive);
    EXPECT_EQ(VMArchive::verify(archive).name, VMArchive::readManifest(archive).name);
    // With a fixed seed the same 40 bits are flipped in each run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int i = 0; i < 40; ++i) {
        Bytes damaged = bytes;
        damaged[rng() % damaged.size()] ^= uint8_t(1 << (rng() % 8));
        ArchiveBuilder { damaged }.save(archive);
        // Not every flip can be noticed. One in the manifest's name, for example, may still leave
        // valid JSON, and the manifest has no checksum. The test therefore compares the two
        // readers and doesn't demand an error.
        bool verified = true;
        try {
            VMArchive::verify(archive);
        } catch (const Error&) {
            verified = false;
        }
        try {
            // A package that did come in is removed at once. The library is then empty either way,
            // and the next one doesn't get a numbered name.
            fs::remove_all(VMArchive::unpack(archive, library).bundle.url());
        } catch (const VMArchiveError& error) {
            // If verify accepted the bytes, a VMArchiveError from unpack may concern only the
            // settings, which verify doesn't look at. If verify refused them, any error will do.
            EXPECT_TRUE(!verified || error == VMArchiveError::damaged("bad settings")) << error.text();
        } catch (const Error&) {
        }
        EXPECT_TRUE(namesIn(library).empty());
    }
}

// Snapshots brought by an archive are reviewed like the package's own settings, and the note
// says which snapshot lost what.
TEST(VMArchive, ReviewsTheSettingsOfSnapshotsToo)
{
    TemporaryFolder temp;
    const std::string snapshot = "Snapshots/0A9E5F4C-3C1B-4E55-9E0D-3C6A1B2D4E5F";
    // Two shared folders rather than one, so that the note has to count them: "2 shared folders",
    // where a single one is "a shared folder".
    VMConfig taken = sampleConfig();
    taken.sharedFolders.push_back({ UUID::random(), "/etc", false, std::nullopt });
    taken.sharedFolders.push_back({ UUID::random(), "/home", false, std::nullopt });
    Json qemu = QEMUMachineConfig::forSpec(taken.spec).toJson();
    qemu["installMedia"] = "/home/someone/.ssh/id_ed25519";
    // The record gives the snapshot the name used in the note. The "loose" snapshot has none and
    // is called just "a snapshot".
    const std::string record = R"({"createdAt":"2026-12-01T10:00:00Z","id":"0A9E5F4C-3C1B-4E55-9E0D-3C6A1B2D4E5F",)"
                               R"("includesRunningState":false,"isAutomatic":false,"name":"Before update"})";
    ArchiveBuilder archive;
    archive.head(manifestText())
        .file("Config.json", configText)
        .folder("Snapshots")
        .file(snapshot + "/Config.json", taken.jsonData())
        .file(snapshot + "/QEMU.json", qemu.dump())
        .file(snapshot + "/Snapshot.json", record)
        .file("Snapshots/loose/Config.json", taken.jsonData())
        .end();
    const auto unpacked = VMArchive::unpack(archive.save(temp.path() / "a.quillmoorarchive"), temp.path() / "L");
    // The order counts too: the folders and then the disc of the first snapshot, then the loose
    // one. The package's own settings had nothing to remove and add no line.
    EXPECT_EQ(unpacked.review.removed,
        (std::vector<std::string> { "2 shared folders in the snapshot \u201CBefore update\u201D",
            "the installer disc in the snapshot \u201CBefore update\u201D", "2 shared folders in a snapshot" }));
    const fs::path folder = unpacked.bundle.url();
    // The note isn't enough: the files on disk have to be rewritten, or restoring the snapshot
    // would bring the folders back.
    for (const auto& path : { folder / snapshot / "Config.json", folder / "Snapshots/loose/Config.json" })
        EXPECT_TRUE(VMConfig::decode(FileIO::read(path)).config.sharedFolders.empty()) << path;
    EXPECT_FALSE(QEMUMachineConfig::load(folder / snapshot).installMedia);

    // A snapshot's settings that can't be read can't be reviewed: the import is refused.
    ArchiveBuilder unreadable;
    // A lone brace isn't complete JSON. The package's own settings are sound here, so the refusal
    // comes from the snapshot.
    unreadable.head(manifestText()).file("Config.json", configText).file(snapshot + "/Config.json", "{").end();
    EXPECT_EQ(archiveFailure(
                  [&] { VMArchive::unpack(unreadable.save(temp.path() / "b.quillmoorarchive"), temp.path() / "M"); }),
        VMArchiveError::damaged("bad settings"));
    EXPECT_TRUE(namesIn(temp.path() / "M").empty());
}

// A qcow2 disk that names a host file (a backing file or an external data file) is refused, at
// the top of the package and in its snapshots, and nothing stays behind.
TEST(VMArchive, RefusesDisksThatNameOtherFiles)
{
    const auto header = qm::testing::qcow2HeaderBytes;
    struct Case {
        std::string path;
        std::string bytes;
        std::string what;
    };
    // A non-zero first argument makes the header name a backing file; 4 in the second marks an
    // external data file.
    const Case cases[] = {
        { "Disk.qcow2", header(0x200, 0), "a backing file" },
        { "Disk.qcow2", header(0, 4), "an external data file" },
        { "Snapshots/0A9E5F4C-3C1B-4E55-9E0D-3C6A1B2D4E5F/Disk.qcow2", header(0x200, 0), "a backing file" },
    };
    for (const auto& c : cases) {
        TemporaryFolder temp;
        ArchiveBuilder archive;
        archive.head(manifestText()).file("Config.json", configText).file(c.path, c.bytes).end();
        try {
            VMArchive::unpack(archive.save(temp.path() / "a.quillmoorarchive"), temp.path() / "L");
            ADD_FAILURE() << c.path << " was imported";
        } catch (const DiskImageError& error) {
            // This is a DiskImageError and not a VMArchiveError: the archive is whole, and it is
            // the disk that is refused. Other exceptions aren't caught and fail the test.
            EXPECT_EQ(error.kind(), DiskImageErrorKind::namesOtherFile) << c.path;
            EXPECT_EQ(error.payload(), c.what) << c.path;
        }
        EXPECT_TRUE(namesIn(temp.path() / "L").empty()) << c.path;
    }
    // A plain qcow2 disk comes in.
    TemporaryFolder temp;
    // With both arguments 0 the same kind of header has to pass, which shows that the refusals
    // come from the named files and not from the format.
    ArchiveBuilder archive;
    archive.head(manifestText()).file("Config.json", configText).file("Disk.qcow2", header(0, 0)).end();
    EXPECT_NO_THROW(VMArchive::unpack(archive.save(temp.path() / "a.quillmoorarchive"), temp.path() / "L"));
}

// The bytes this process has allocated and not yet freed (what the sanitizer's quarantine holds
// is not counted).
static size_t liveBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // mallinfo2 counts in size_t, where the older mallinfo has int fields that wrap on large
    // heaps.
    return mallinfo2().uordblks;
#endif
}

// Entries that repeat one path cost no memory each, and the number of distinct paths is bounded.
TEST(VMArchive, RepeatedEntriesKeepMemoryBoundedAndEntriesAreCounted)
{
    TemporaryFolder temp;
    ArchiveBuilder archive;
    archive.head(manifestText()).file("Config.json", configText);
    // The same path again and again, so these entries add a single path to the count, while a
    // reader that kept a record of each would grow.
    for (int i = 0; i < 60'000; ++i)
        archive.folder("Drives/a");
    // The last file's block is reported while the records of every entry before it are kept.
    archive.file("Drives/a/last", "x").end();
    const fs::path path = archive.save(temp.path() / "a.quillmoorarchive");
    // Released before the baseline is taken; clear() alone would keep the capacity allocated.
    archive.bytes.clear();
    archive.bytes.shrink_to_fit();

    const size_t before = liveBytes();
    size_t peak = before;
    // The callback runs in the middle of the import, while its records are still held. Measuring
    // after the return would miss them.
    const auto unpacked = VMArchive::unpack(path, temp.path() / "L", [&](const ArchiveProgress&) {
        peak = std::max(peak, liveBytes());
        return true;
    });
    EXPECT_EQ(FileIO::read(unpacked.bundle.url() / "Drives/a/last"), "x");
    // 8 MiB over 60,000 entries is just under 140 bytes each, so a record of that size kept per
    // entry would go over.
    EXPECT_LT(peak - before, size_t(8) << 20) << "grew by " << (peak - before) / 1024 << " KiB";

    // Tens of thousands of folders: in memory where the system has such a file system, as
    // removing them from a disk can take minutes.
    std::error_code error;
    const fs::path memory = "/dev/shm";
    fs::path where = temp.path();
    if (fs::is_directory(memory, error) && ::access(memory.c_str(), W_OK) == 0) {
        std::string pattern = (memory / "quillmoor-test-XXXXXX").string();
        // mkdtemp fills in the pattern in place, so the string holds the real name afterwards. If
        // it fails, the temporary folder is used.
        if (::mkdtemp(pattern.data()))
            where = pattern;
    }
    ArchiveBuilder many;
    many.head(manifestText()).file("Config.json", configText);
    // Together with Config.json these are maxEntries + 1 distinct paths, one more than allowed.
    for (size_t i = 0; i < VMArchive::maxEntries; ++i)
        many.folder("f" + std::to_string(i));
    many.end();
    EXPECT_EQ(archiveFailure([&] { VMArchive::unpack(many.save(where / "b.quillmoorarchive"), where / "M"); }),
        VMArchiveError::damaged("too many entries"));
    EXPECT_TRUE(namesIn(where / "M").empty());
    // Removed by hand when it isn't the TemporaryFolder's own path. The error code keeps a failed
    // clean-up from throwing.
    if (where != temp.path())
        fs::remove_all(where, error);
}

// A final rename that fails leaves no hidden partial file beside the destination.
TEST(VMArchive, FailedFinalRenameRemovesThePartialFile)
{
    TemporaryFolder temp;
    const fs::path package = temp.path() / "P.quillmoor";
    writeText(package / "Config.json", configText);
    writeText(package / "Disk.img", std::string(1 << 20, 'd'));
    // A folder with contents can't be replaced by a file.
    const fs::path destination = temp.path() / "P.quillmoorarchive";
    // Makes the destination a folder with something in it. The archive can be written in full, and
    // just its last step, taking the final name, is refused.
    writeText(destination / "kept", "x");
    EXPECT_THROW(VMArchive::write(packageAt(package), destination, ArchiveCodec::lzfse), FileError);
    EXPECT_EQ(namesIn(temp.path()), (std::vector<std::string> { "P.quillmoor", "P.quillmoorarchive" }));
    EXPECT_EQ(FileIO::read(destination / "kept"), "x");
}

// The archive is written on a thread of its own while the runs are read: a write that fails there
// still fails the export with the file system's error, whether it is met at a later hand-off or at
// the final flush, and leaves nothing behind.
TEST(VMArchive, FailedWritesFailTheExportAndLeaveNothing)
{
    TemporaryFolder temp;
    // Random bytes don't shrink, so the archive comes to over 12 MiB and crosses both limits
    // below.
    const fs::path package = randomPackage(temp.path(), 12 << 20, 3);
    const fs::path destination = temp.path() / "P.quillmoorarchive";
    writeText(destination, "an older archive");

    // Writes past the file size limit fail with EFBIG once the signal is ignored.
    struct sigaction ignore {
    }, previous {};
    // By default this signal ends the process. Ignored, it leaves write() to return the error that
    // the export has to report.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // At 1 MiB the write fails while most of the disk is still to be handed over; at 11 MiB it
    // fails close to the end.
    for (const rlim_t cap : { rlim_t(1) << 20, rlim_t(11) << 20 }) {
        rlimit limit = saved;
        // Lowers the soft limit alone. The hard limit stays, so the old value can be set again
        // without privileges.
        limit.rlim_cur = cap;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        int code = 0;
        try {
            VMArchive::write(packageAt(package), destination, ArchiveCodec::lzfse);
        } catch (const FileError& error) {
            code = error.code();
        }
        // Put back before anything is checked, as the limit holds for the whole process and for
        // whatever the tests write next.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        // The code stays 0 if no FileError came, so an export that wrongly succeeds fails here
        // too.
        EXPECT_EQ(code, EFBIG) << cap;
        EXPECT_EQ(FileIO::read(destination), "an older archive");
        EXPECT_EQ(namesIn(temp.path()), (std::vector<std::string> { "P.quillmoor", "P.quillmoorarchive" }));
    }
    ::sigaction(SIGXFSZ, &previous, nullptr);
}

// Opened again on the computer it was made on, a VM whose installer never ran gets its disc back
// where the disc is still what it was; otherwise it waits with the note.
TEST(VMArchive, AnInstallerDiscStillAtItsPathIsAttachedAgainOnImport)
{
    if (!PeerProgram::exists("xorriso"))
        GTEST_SKIP() << "xorriso is not installed";
    TemporaryFolder temp;
    const fs::path content = temp.path() / "content";
    fs::create_directories(content);
    writeText(content / "README", "installer");
    const fs::path iso = temp.path() / "Installers" / "debian-12.iso";
    fs::create_directories(iso.parent_path());
    ASSERT_EQ(PeerProgram::status({ "xorriso", "-as", "mkisofs", "-quiet", "-o", iso.string(), content.string() }), 0);
    const fs::path notDisc = temp.path() / "Installers" / "notes.iso";
    // As large as the real disc, so comparing sizes can't tell them apart and the contents have to
    // be looked at.
    writeText(notDisc, std::string(fs::file_size(iso), 'n'));

    struct Case {
        const char* name;
        fs::path disc;
        std::function<void()> afterExport;
        bool attached;
    };
    // The extra 2048 bytes are one ISO sector. The changes are made between export and import, as
    // if the disc had been replaced or moved in the meantime.
    const Case cases[] = {
        { "the same disc at the same path", iso, [] {}, true },
        { "the disc changed size since", iso, [&] { fs::resize_file(iso, fs::file_size(iso) + 2048); }, false },
        { "the disc is gone", iso, [&] { fs::rename(iso, iso.string() + ".moved"); }, false },
        { "a file of the same size that isn't a disc image", notDisc, [] {}, false },
    };
    // The discs lie in the home folder, which the archive doesn't name.
    const char* previousHome = std::getenv("HOME");
    // Copied because the pointer from getenv may no longer be valid after the setenv that follows.
    const std::string savedHome = previousHome ? previousHome : "";
    ::setenv("HOME", temp.path().c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder work;
        const fs::path package = work.path() / "P.quillmoor";
        VMConfig config = sampleConfig();
        config.distributionID = "debian";
        config.installerMedia = AttachedMedia { c.disc.string(), true };
        writeText(package / "Config.json", config.jsonData());
        writeText(package / "Disk.img", std::string(4096, 'd'));
        const fs::path archive = work.path() / "P.quillmoorarchive";
        VMArchive::write(packageAt(package), archive, ArchiveCodec::stored, {});
        // The archive is written with the stored codec, so a path in it would stand there as plain
        // text and a search of the bytes finds it.
        EXPECT_EQ(FileIO::read(archive).find(temp.path().string()), std::string::npos);
        // Taken before the disc is changed, so that it can be put back at the end of the round.
        const auto size = fs::file_size(c.disc);
        c.afterExport();

        const VMConfig imported = VMArchive::unpack(archive, work.path() / "Library").bundle.readConfig();
        if (c.attached) {
            // The full path is back although the archive doesn't hold it: it is worked out again
            // with the HOME of this run.
            EXPECT_EQ(imported.installerMedia, (AttachedMedia { iso.string(), true }));
            EXPECT_FALSE(imported.pendingInstall);
        } else {
            EXPECT_FALSE(imported.installerMedia);
            ASSERT_TRUE(imported.pendingInstall);
            EXPECT_EQ(imported.pendingInstall->lastError, ImportedVMPolicy::installerStayedText);
            // What was noted for finding the disc, its path and its size, isn't kept in the
            // settings once the disc is ruled out.
            EXPECT_FALSE(imported.pendingInstall->source.localPath);
            EXPECT_FALSE(imported.pendingInstall->source.expectedSizeBytes);
        }
        // The name comes back before the size, as the resize needs the file at its own path. For
        // the text file the saved size equals the disc's, so nothing changes.
        if (fs::exists(iso.string() + ".moved"))
            fs::rename(iso.string() + ".moved", iso);
        fs::resize_file(iso, size);
    }
    if (previousHome)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(VMArchive, AnInstallThatNeverFinishedStaysPendingAfterImport)
{
    // A source chosen from disk, with a path and no address. The copy below is the opposite: an
    // address and no path.
    InstallSource local { InstallSource::Kind::linuxISO, "Debian 12", std::nullopt,
        "/home/someone/Downloads/debian.iso", std::nullopt, std::nullopt, std::nullopt, "debian" };
    InstallSource remote = local;
    remote.localPath.reset();
    remote.remoteURL = "https://cdimage.debian.org/debian.iso";
    const AttachedMedia disc { "/home/someone/.cache/quillmoor/debian-12.iso", true };
    struct Case {
        const char* name;
        std::optional<PendingInstall> pending;
        std::optional<AttachedMedia> disc;
        bool installerStarted;
        size_t diskBytes;
        bool installed;
    };
    // For a VM with a disc and no pending install, the disk decides: 4096 bytes mean that the
    // installer never ran, 100 MiB that the system is installed. An installer session still marked
    // in the settings overrides that, so the same 100 MiB then count as unfinished.
    const Case cases[] = {
        { "pending install of a chosen file", PendingInstall { local, std::nullopt }, std::nullopt, false, 0, false },
        { "pending download", PendingInstall { remote, std::nullopt }, std::nullopt, false, 0, false },
        { "failed install", PendingInstall { remote, "The download failed." }, std::nullopt, false, 0, false },
        { "installer disc, installer never ran", std::nullopt, disc, false, 4096, false },
        { "installer disc, installer started writing", std::nullopt, disc, true, 100 << 20, false },
        { "installed, disc still attached", std::nullopt, disc, false, 100 << 20, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder temp;
        const fs::path package = temp.path() / "P.quillmoor";
        VMConfig config = sampleConfig();
        config.distributionID = "debian";
        config.pendingInstall = c.pending;
        config.installerMedia = c.disc;
        // The key goes in among the unknown ones, so it is written out with the settings as plain
        // JSON.
        if (c.installerStarted)
            config.unknownKeys.insert_or_assign("installerSession", JSONValue(true));
        writeText(package / "Config.json", config.jsonData());
        // The disk is filled with real bytes and not just extended, as a hole would have the
        // length but hold no data.
        writeText(package / "Disk.img", std::string(c.diskBytes, 'd'));
        const fs::path archive = temp.path() / "P.quillmoorarchive";
        VMArchive::write(packageAt(package), archive, ArchiveCodec::lzfse, {});
        EXPECT_EQ(VMConfig::decode(FileIO::read(package / "Config.json")).config, config) << "the package is unchanged";

        const VMConfig imported = VMArchive::unpack(archive, temp.path() / "Library").bundle.readConfig();
        EXPECT_EQ(imported.isInstalled(), c.installed);
        EXPECT_FALSE(imported.installerMedia);
        // An installed VM has no pending install, so the checks below don't apply to it.
        if (c.installed)
            continue;
        ASSERT_TRUE(imported.pendingInstall);
        EXPECT_EQ(imported.pendingInstall->source.distributionID, "debian");
        EXPECT_FALSE(imported.pendingInstall->source.localPath) << "the path names the exporter's file";
        // An install that was already pending keeps its address, or its lack of one for the local
        // file. One made up from the installer disc has no address and explains itself in
        // lastError.
        if (c.pending)
            EXPECT_EQ(imported.pendingInstall->source.remoteURL, c.pending->source.remoteURL);
        else
            EXPECT_EQ(
                imported.pendingInstall->lastError, "The installer disc stayed on the computer this VM came from.");
    }
}

// An export killed at any moment leaves nothing hidden in the destination: the archive has no
// name until it is whole. QUILLMOOR_KILLED_EXPORTS sets how many kills (8 by default).
TEST(VMArchive, KilledExportsLeaveNothingHiddenInTheDestination)
{
    TemporaryFolder temp;
    // 48 MiB that don't compress keep the export busy long enough for the kill to land in the
    // middle.
    const fs::path package = randomPackage(temp.path(), 48 << 20, 5);
    const fs::path destination = temp.path() / "Exports";
    fs::create_directories(destination);
    const fs::path archive = destination / "P.quillmoorarchive";
    int kills = 8;
    // atoi gives 0 for text that isn't a number, so at least one round is run.
    if (const char* count = std::getenv("QUILLMOOR_KILLED_EXPORTS"))
        kills = std::max(1, std::atoi(count));
    std::mt19937 random(7);
    int left = 0;
    // A set, because a file left by one round is listed again in all later ones and should count
    // once.
    std::set<std::string> hidden;
    for (int round = 0; round < kills; ++round) {
        // Each round writes a new archive, killed before it ends or not.
        fs::remove(archive);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child leaves with _exit, which skips destructors and exit handlers. Otherwise it
            // would clean up the parent's temporary folder and go on as a second test run.
            VMArchive::write(packageAt(package), archive, ArchiveCodec::lzfse);
            ::_exit(0);
        }
        // Killed once the archive is open in the destination, a little way into the writing.
        auto writing = [&] {
            std::error_code error;
            // The links under /proc show the folder of an open file even while the file has no
            // name there, which listing the destination wouldn't. The child may end or close files
            // during the walk, so errors are collected and not thrown.
            for (auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
                std::error_code unreadable;
                auto target = fs::read_symlink(entry.path(), unreadable).string();
                if (target.starts_with(destination.string() + "/"))
                    return true;
            }
            return false;
        };
        // Waits up to 4000 * 5 ms = 20 s for the file to open. The pause after it, up to 0.3 s,
        // moves the kill to a different point in each round.
        for (int i = 0; i < 4000 && !writing(); ++i)
            ::usleep(5000);
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 300000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        // The child has to be gone before the folder is listed, or it might still be writing.
        // Waiting after the kill also keeps its process number from being reused in between.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        for (auto& name : namesIn(destination))
            if (name.starts_with("."))
                hidden.insert(name);
        // What is there under the archive's own name is always a whole archive.
        if (fs::exists(archive)) {
            // Both outcomes are allowed, no archive or a readable one, as the kill may come after
            // the export has finished.
            EXPECT_EQ(VMArchive::readManifest(archive).name, "Debian");
        }
    }
    left = int(hidden.size());
    std::printf("hidden files left after %d killed exports: %d\n", kills, left);
    // The message is evaluated only when the expectation fails, and then the set has at least one
    // name to show.
    EXPECT_EQ(left, 0) << *hidden.begin();
}
