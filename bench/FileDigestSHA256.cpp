// SHA-256 of a large file: our streaming digest against coreutils' sha256sum and `openssl dgst
// -sha256`, same file from a warm page cache, in interleaved rounds; the digests are checked equal.
// Ours hashes with OpenSSL's EVP SHA-256, as `openssl dgst` does, so against it this measures the
// file reader (4 MiB reads against its 8 KiB ones), not the hash; sha256sum (32 KiB reads) brings
// its own gnulib SHA-256, so against it reader and hash both differ.
//   FileDigestSHA256 [size in MiB, default 2048] [folder, default the system temporary folder] [rounds]
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Provisioning/FileDigest.h"
#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qm::bench;

// The peer's standard output, which `run` can only send to a file.
static std::string runForOutput(const Command& command, const std::filesystem::path& output)
{
    run(command, output.string());
    return qm::FileIO::read(output);
}

int main(int argc, char** argv)
{
    const size_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    const std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    const auto file = folder / "quillmoor-digest-bench.bin";
    const auto peerOutput = folder / "quillmoor-digest-bench.out";
    {
        qm::FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        require(fd.isOpen(), "open");
        std::vector<uint64_t> block(1 << 17);
        std::mt19937_64 random(42);
        for (size_t written = 0; written < mebibytes; ++written) {
            for (auto& word : block)
                word = random();
            require(::write(fd.get(), block.data(), block.size() * 8) == ssize_t(block.size() * 8), "write");
        }
    }

    std::string ours, peer;
    auto oursDigest = [&] { ours = qm::FileDigest::compute(file, qm::FileDigest::Algorithm::sha256); };
    struct Peer {
        const char* name;
        Command command;
    };
    const Peer peers[] = { { "sha256sum", { "sha256sum", file.string() } },
        { "openssl dgst", { "openssl", "dgst", "-sha256", "-r", file.string() } } };
    std::printf("SHA-256 of %zu MiB, warm page cache\n", mebibytes);
    std::printf("  measures the file reader, not the hash: ours and openssl dgst run the same OpenSSL SHA-256\n"
                "  and differ only in how they read (ours 4 MiB reads, openssl dgst 8 KiB); sha256sum reads\n"
                "  32 KiB and uses gnulib's SHA-256, so its ratio mixes reader and hash\n");
    for (const auto& [name, command] : peers) {
        const auto result = comparePair(rounds, oursDigest, [&, &command = command] {
            const std::string text = runForOutput(command, peerOutput);
            peer = text.substr(0, text.find(' '));
        });
        require(ours == peer, "equal digests");
        report(name == std::string("openssl dgst") ? "file reader (same OpenSSL hash)" : "file reader + own hash", name,
            result, double(mebibytes) * 1024 * 1024, rounds);
    }
    std::printf("digests equal: %s\n", ours.c_str());
    std::filesystem::remove(file);
    std::filesystem::remove(peerOutput);
    return 0;
}
