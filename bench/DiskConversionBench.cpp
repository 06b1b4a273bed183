// qcow2 (2 GiB virtual, 512 MiB data, a quarter of it compressed) and VMDK stream-optimized to
// raw: our converter against `qemu-img convert -O raw`, in one run on the same files.
#include "Platform/Core/ArgumentVector.h"
#include "QuillmoorKit/DiskImages/DiskImageConverter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

int run(const std::vector<std::string>& arguments)
{
    qm::ArgumentVector argv(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0 || waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::exit(1);
    }
}

// Writes `size` bytes of mixed data (text-like, random, sparse records) at `offset`.
void writeMixed(int fd, uint64_t offset, uint64_t size, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<uint8_t> piece(1 << 20);
    const char* words[] = { "kernel ", "disk ", "the ", "sector ", "usr/lib/", "\n", "0x1f3a ", "cluster " };
    for (uint64_t done = 0; done < size; done += piece.size()) {
        for (size_t i = 0; i < piece.size(); i += 4096) {
            switch (random() % 3) {
            case 0:
                for (size_t k = i; k < i + 4096;)
                    for (const char* w = words[random() % 8]; *w && k < i + 4096; ++w)
                        piece[k++] = uint8_t(*w);
                break;
            case 1:
                for (size_t k = i; k < i + 4096; k += 8) {
                    uint64_t r = random();
                    std::memcpy(&piece[k], &r, 8);
                }
                break;
            default:
                for (size_t k = i; k < i + 4096; ++k)
                    piece[k] = k % 64 < 8 ? uint8_t(k) : 0;
            }
        }
        require(::pwrite(fd, piece.data(), piece.size(), off_t(offset + done)) == ssize_t(piece.size()), "pwrite");
    }
}

template <typename F> double bestSeconds(int rounds, F&& body)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void compare(const char* name, const std::filesystem::path& image, qm::ForeignDiskFormat format,
    const std::filesystem::path& folder)
{
    auto ours = folder / "ours.raw";
    auto theirs = folder / "theirs.raw";
    double oursSeconds = bestSeconds(3, [&] { qm::DiskImageConverter::convert(image, format, ours); });
    // Our conversion ends with fsync, so qemu-img's result is flushed too (coreutils sync on the file).
    double theirsSeconds = bestSeconds(3, [&] {
        std::filesystem::remove(theirs);
        require(run({ "qemu-img", "convert", "-O", "raw", image.string(), theirs.string() }) == 0, "qemu-img convert");
        require(run({ "sync", theirs.string() }) == 0, "sync");
    });
    double unflushedSeconds = bestSeconds(3, [&] {
        std::filesystem::remove(theirs);
        require(run({ "qemu-img", "convert", "-O", "raw", image.string(), theirs.string() }) == 0, "qemu-img convert");
    });
    require(run({ "cmp", "-s", ours.string(), theirs.string() }) == 0, "identical raw output");
    std::printf("%s: ours %.2f s, qemu-img + sync %.2f s, ratio %.2f (above 1: ours faster); qemu-img without "
                "flushing %.2f s\n",
        name, oursSeconds, theirsSeconds, theirsSeconds / oursSeconds, unflushedSeconds);
}

}

int main(int argc, char** argv)
{
    std::filesystem::path base = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    std::string pattern = (base / "quillmoor-bench-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    std::filesystem::path folder = pattern;

    // The compressed quarter: 128 MiB at 1 GiB, compressed by qemu-img.
    auto compressedPart = folder / "compressed.raw";
    int fd = ::open(compressedPart.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    require(fd >= 0 && ::ftruncate(fd, off_t(2) << 30) == 0, "create");
    writeMixed(fd, uint64_t(1) << 30, 128 << 20, 1);
    ::close(fd);
    auto qcow2 = folder / "disk.qcow2";
    require(
        run({ "qemu-img", "convert", "-c", "-O", "qcow2", compressedPart.string(), qcow2.string() }) == 0, "compress");
    // The plain three quarters, written into the image by qemu-io.
    auto plainPart = folder / "plain.bin";
    fd = ::open(plainPart.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    require(fd >= 0, "create");
    writeMixed(fd, 0, 384 << 20, 2);
    ::close(fd);
    require(run({ "qemu-io", "-f", "qcow2", "-c", "write -s " + plainPart.string() + " 0 384M", qcow2.string() }) == 0,
        "qemu-io write");
    std::filesystem::remove(plainPart);
    std::filesystem::remove(compressedPart);

    auto raw = folder / "source.raw";
    require(run({ "qemu-img", "convert", "-O", "raw", qcow2.string(), raw.string() }) == 0, "raw source");
    auto vmdk = folder / "disk.vmdk";
    require(run({ "qemu-img", "convert", "-O", "vmdk", "-o", "subformat=streamOptimized", raw.string(), vmdk.string() })
            == 0,
        "vmdk");
    std::filesystem::remove(raw);

    compare(
        "qcow2 (2 GiB virtual, 512 MiB data, 128 MiB compressed)", qcow2, qm::ForeignDiskFormat::rawOrQCOW2, folder);
    compare("VMDK streamOptimized (2 GiB virtual, 512 MiB data)", vmdk, qm::ForeignDiskFormat::vmdk, folder);
    std::filesystem::remove_all(folder);
    return 0;
}
