// Copies a sparse 4 GiB disk holding 256 MiB of data with our sparse copy and with
// `cp --sparse=always` in the same run; prints both times, their ratio and the allocated sizes.
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/SparseFile.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;
using Clock = std::chrono::steady_clock;

static int64_t allocated(const std::filesystem::path& path)
{
    struct stat info { };
    ::stat(path.c_str(), &info);
    return int64_t(info.st_blocks) * 512;
}

int main()
{
    constexpr int64_t MiB = 1 << 20;
    TemporaryFolder folder;
    auto source = folder.path() / "Disk.img";
    {
        FileDescriptor fd(::open(source.c_str(), O_WRONLY | O_CREAT, 0644));
        if (::ftruncate(fd.get(), 4096 * MiB) != 0)
            return 1;
        // 256 MiB of data in 64 runs of 4 MiB spread over the disk, as a used guest disk has.
        std::mt19937_64 generator(1);
        std::vector<uint64_t> chunk(size_t(4 * MiB / 8));
        for (int run = 0; run < 64; ++run) {
            for (auto& word : chunk)
                word = generator();
            if (::pwrite(fd.get(), chunk.data(), size_t(4 * MiB), off_t(run) * 64 * MiB) != 4 * MiB)
                return 1;
        }
        ::fsync(fd.get());
    }

    double oursBest = 1e9, cpBest = 1e9;
    int64_t oursAllocated = 0, cpAllocated = 0;
    for (int round = 0; round < 3; ++round) {
        auto ours = folder.path() / "ours.img", theirs = folder.path() / "cp.img";
        ::sync();
        auto start = Clock::now();
        SparseFile::copy(source, ours);
        {
            FileDescriptor fd(::open(ours.c_str(), O_RDONLY));
            ::fsync(fd.get());
        }
        oursBest = std::min(oursBest, std::chrono::duration<double>(Clock::now() - start).count());
        ::sync();
        start = Clock::now();
        auto command = "cp --sparse=always '" + source.string() + "' '" + theirs.string() + "' && sync '"
            + theirs.string() + "'";
        if (std::system(command.c_str()) != 0)
            return 1;
        cpBest = std::min(cpBest, std::chrono::duration<double>(Clock::now() - start).count());
        oursAllocated = allocated(ours);
        cpAllocated = allocated(theirs);
        std::filesystem::remove(ours);
        std::filesystem::remove(theirs);
    }
    std::printf("sparse copy of a 4 GiB disk holding 256 MiB, best of 3, both flushed to disk\n");
    std::printf("  SparseFile::copy:        %.3f s, %lld MiB allocated\n", oursBest, (long long)(oursAllocated / MiB));
    std::printf("  cp --sparse=always:      %.3f s, %lld MiB allocated\n", cpBest, (long long)(cpAllocated / MiB));
    std::printf("  time ratio (cp/ours):    %.2f\n", cpBest / oursBest);
    return 0;
}
