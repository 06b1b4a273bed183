// Archive write and read of a bundle with a 1 GiB sparse disk holding 256 MiB of mixed data
// (text, random bytes, zeros), against `tar --sparse -cf` and `tar -xf` of the same bundle in the
// same run. Usage: VMArchiveBench [work folder]
#include "Platform/Core/ArgumentVector.h"
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Archives/VMArchive.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
extern char** environ;

static double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static void run(std::vector<std::string> arguments)
{
    ArgumentVector argv(arguments);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawnp");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
}

int main(int argc, char** argv)
{
    const fs::path work = fs::path(argc > 1 ? argv[1] : "/tmp") / "quillmoor-archive-bench";
    fs::remove_all(work);
    const fs::path bundle = work / "Bench.quillmoor";
    fs::create_directories(bundle);
    {
        auto spec = qm::VMSpec::defaults(qm::GuestOS::linux, qm::CPUArch::x86_64);
        spec.name = "Bench";
        qm::FileIO::writeAtomically(
            bundle / "Config.json", qm::VMConfig(qm::UUID::random(), spec, std::nullopt).jsonData());
    }
    // 256 MiB of data in a 1 GiB disk: a quarter text-like, a quarter random, a quarter a
    // repeated pattern, a quarter zeros written out; the rest holes.
    const int disk = ::open((bundle / "Disk.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::ftruncate(disk, off_t(1) << 30);
    std::mt19937_64 rng(1);
    std::vector<uint8_t> chunk(1 << 20);
    const std::string words = "kernel: virtio_blk virtio2: [vda] 41943040 512-byte logical blocks (21.5 GB/20.0 GiB) ";
    for (int mib = 0; mib < 256; ++mib) {
        const int kind = mib % 4;
        for (size_t i = 0; i < chunk.size(); ++i) {
            if (kind == 0)
                chunk[i] = uint8_t(words[(i + rng() % 3) % words.size()]);
            else if (kind == 1)
                chunk[i] = uint8_t(rng());
            else if (kind == 2)
                chunk[i] = uint8_t((i * 31) ^ (i >> 9));
            else
                chunk[i] = 0;
        }
        ::pwrite(disk, chunk.data(), chunk.size(), (off_t(mib) * 4) << 20);
    }
    ::fsync(disk);
    ::close(disk);

    const qm::VMBundle package(bundle);
    qm::ArchiveManifest manifest;
    const fs::path archive = work / "Bench.quillmoorarchive";
    const double write = seconds([&] { manifest = qm::VMArchive::write(package, archive, qm::ArchiveCodec::lzfse); });
    const fs::path tarFile = work / "Bench.tar";
    const double tarWrite = seconds([&] {
        run({ "tar", "--sparse", "-cf", tarFile.string(), "-C", work.string(), "Bench.quillmoor" });
    });
    const fs::path library = work / "Library";
    const double read = seconds([&] { qm::VMArchive::unpack(archive, library); });
    const fs::path untar = work / "Untar";
    fs::create_directories(untar);
    const double tarRead = seconds([&] { run({ "tar", "-xf", tarFile.string(), "-C", untar.string() }); });

    const double data = double(manifest.dataBytes) / 1e6;
    std::printf("data %.0f MB (logical %.0f MB)\n", data, double(manifest.logicalBytes) / 1e6);
    std::printf("write: ours %.0f MB/s (%.2fs), tar --sparse -cf %.0f MB/s (%.2fs), ours/tar %.2f\n", data / write,
        write, data / tarWrite, tarWrite, tarWrite / write);
    std::printf("read:  ours %.0f MB/s (%.2fs), tar -xf %.0f MB/s (%.2fs), ours/tar %.2f\n", data / read, read,
        data / tarRead, tarRead, tarRead / read);
    std::printf("size:  archive %.1f MB, tar %.1f MB (ratio %.3f)\n", double(fs::file_size(archive)) / 1e6,
        double(fs::file_size(tarFile)) / 1e6, double(fs::file_size(archive)) / double(fs::file_size(tarFile)));
    if (!std::getenv("KEEP"))
        fs::remove_all(work);
}
