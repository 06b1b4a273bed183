#include "Platform/Core/FileIO.h"
#include "Platform/Crypto/SHA256Hasher.h"
#include "Platform/Crypto/SHA512Hasher.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>

using namespace qm;

namespace {

// Runs a program and returns the first word of its output, or "" when the tool is missing.
std::string firstWordOf(const std::vector<std::string>& arguments)
{
    auto ran = PeerProgram::output(arguments);
    if (!ran)
        return {};
    return ran->text.substr(0, ran->text.find_first_of(" \n"));
}

std::filesystem::path writeRandomFile(const std::filesystem::path& path, size_t size)
{
    std::string bytes(size, '\0');
    std::mt19937_64 random(size);
    for (auto& byte : bytes)
        byte = char(random());
    FileIO::writeAtomically(path, bytes);
    return path;
}

}

TEST(Hasher, KnownVectorsAndHexForm)
{
    EXPECT_EQ(SHA256Hasher::hash(std::string_view("abc")),
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(SHA512Hasher::hash(std::string_view("")),
        "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
        "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    EXPECT_EQ(SHA512Hasher::hash(std::string_view("abc")).size(), 128u);
}

TEST(Hasher, CopiesAreIndependentAndUpdatesConcatenate)
{
    SHA512Hasher hasher;
    hasher.update(std::string_view("ab"));
    Hasher copy = hasher;
    hasher.update(std::string_view("c"));
    copy.update(std::string_view("x"));
    EXPECT_EQ(hasher.hexDigest(), SHA512Hasher::hash(std::string_view("abc")));
    EXPECT_EQ(copy.hexDigest(), SHA512Hasher::hash(std::string_view("abx")));
}

TEST(Hasher, FilesMatchCoreutilsAndReportProgressPerChunk)
{
    TemporaryFolder folder;
    // Two full chunks and a partial one.
    auto file = writeRandomFile(folder.path() / "image.iso", 2 * Hasher::chunkSize + 12345);
    std::vector<double> fractions;
    auto progress = [&](double fraction) {
        fractions.push_back(fraction);
        return true;
    };
    std::string ours256 = SHA256Hasher::hashFile(file, progress);
    std::string ours512 = SHA512Hasher::hashFile(file);
    ASSERT_EQ(fractions.size(), 3u);
    EXPECT_DOUBLE_EQ(fractions[0], double(Hasher::chunkSize) / double(2 * Hasher::chunkSize + 12345));
    EXPECT_DOUBLE_EQ(fractions[2], 1.0);

    std::string peer256 = firstWordOf({ "sha256sum", file.string() });
    std::string peer512 = firstWordOf({ "sha512sum", file.string() });
    if (peer256.empty() || peer512.empty())
        GTEST_SKIP() << "sha256sum/sha512sum not installed";
    EXPECT_EQ(ours256, peer256);
    EXPECT_EQ(ours512, peer512);
}

TEST(Hasher, EmptyAndUnsizedFilesHashWithoutProgress)
{
    TemporaryFolder folder;
    auto empty = folder.path() / "empty";
    FileIO::writeAtomically(empty, "");
    int calls = 0;
    auto progress = [&](double) { return ++calls, true; };
    EXPECT_EQ(SHA512Hasher::hashFile(empty, progress), SHA512Hasher::hash(std::string_view("")));
    // A pipe-like file whose size the file system does not report.
    if (std::filesystem::exists("/proc/self/cmdline")) {
        EXPECT_EQ(SHA256Hasher::hashFile("/proc/self/cmdline", progress).size(), 64u);
    }
    EXPECT_EQ(calls, 0);
}

TEST(Hasher, FalseFromProgressCancelsEvenOnTheLastChunk)
{
    TemporaryFolder folder;
    auto file = writeRandomFile(folder.path() / "small", 100);
    int calls = 0;
    EXPECT_THROW(SHA256Hasher::hashFile(file,
                     [&](double fraction) {
                         ++calls;
                         EXPECT_EQ(fraction, 1.0);
                         return false;
                     }),
        CancellationError);
    EXPECT_EQ(calls, 1);
}

TEST(Hasher, MissingFileIsAFileError)
{
    try {
        SHA512Hasher::hashFile("/nonexistent/quillmoor/file");
        FAIL();
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}
