// SHA-256 of a large file: our streaming digest against coreutils' sha256sum, same file, same run.
// Usage: FileDigestSHA256 [size in MiB, default 2048] [folder, default the system temporary folder]
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Provisioning/FileDigest.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

static double secondsOf(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static std::string runSha256sum(const std::string& path)
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = { const_cast<char*>("sha256sum"), const_cast<char*>(path.c_str()), nullptr };
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    ::close(out[0]);
    if (spawned == 0)
        ::waitpid(pid, nullptr, 0);
    return text.substr(0, text.find(' '));
}

int main(int argc, char** argv)
{
    size_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    auto file = folder / "quillmoor-digest-bench.bin";

    {
        qm::FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd.isOpen()) {
            std::perror("open");
            return 1;
        }
        std::vector<uint64_t> block(1 << 17);
        std::mt19937_64 random(42);
        for (size_t written = 0; written < mebibytes; ++written) {
            for (auto& word : block)
                word = random();
            if (::write(fd.get(), block.data(), block.size() * 8) != ssize_t(block.size() * 8)) {
                std::perror("write");
                return 1;
            }
        }
    }

    std::string ours, peer;
    // Warm the page cache once so both read from memory, then alternate.
    runSha256sum(file.string());
    double oursBest = 1e9, peerBest = 1e9;
    for (int round = 0; round < 3; ++round) {
        oursBest = std::min(
            oursBest, secondsOf([&] { ours = qm::FileDigest::compute(file, qm::FileDigest::Algorithm::sha256); }));
        peerBest = std::min(peerBest, secondsOf([&] { peer = runSha256sum(file.string()); }));
    }
    std::filesystem::remove(file);

    double mib = double(mebibytes);
    std::printf("SHA-256 of %zu MiB (best of 3, warm cache)\n", mebibytes);
    std::printf("  ours       %.3f s  %.0f MiB/s\n", oursBest, mib / oursBest);
    std::printf("  sha256sum  %.3f s  %.0f MiB/s\n", peerBest, mib / peerBest);
    std::printf("  ratio ours/sha256sum time: %.2f\n", oursBest / peerBest);
    if (ours != peer) {
        std::printf("  DIGESTS DIFFER: %s vs %s\n", ours.c_str(), peer.c_str());
        return 1;
    }
    return 0;
}
