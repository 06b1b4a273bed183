// Copies a sparse 4 GiB disk holding 256 MiB of data with our sparse copy and with
// `cp --sparse=always` in interleaved rounds. Both copies are flushed to disk, and both are checked
// equal to the source, with their allocated sizes, after the timed rounds.
//   SparseCopyBench [rounds]
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/SparseFile.h"
#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;
using namespace qm::bench;
namespace fs = std::filesystem;

static int64_t allocated(const fs::path& path)
{
    struct stat info { };
    require(::stat(path.c_str(), &info) == 0, "stat");
    return int64_t(info.st_blocks) * 512;
}

int main(int argc, char** argv)
{
    constexpr int64_t MiB = 1 << 20;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    TemporaryFolder folder;
    const auto source = folder.path() / "Disk.img";
    {
        FileDescriptor fd(::open(source.c_str(), O_WRONLY | O_CREAT, 0644));
        require(::ftruncate(fd.get(), 4096 * MiB) == 0, "ftruncate");
        // 256 MiB of data in 64 runs of 4 MiB spread over the disk, as a used guest disk has.
        std::mt19937_64 generator(1);
        std::vector<uint64_t> chunk(size_t(4 * MiB / 8));
        for (int run = 0; run < 64; ++run) {
            for (auto& word : chunk)
                word = generator();
            require(::pwrite(fd.get(), chunk.data(), size_t(4 * MiB), off_t(run) * 64 * MiB) == 4 * MiB, "pwrite");
        }
        ::fsync(fd.get());
    }

    const auto ours = folder.path() / "ours.img", theirs = folder.path() / "cp.img";
    auto copyOurs = [&] {
        SparseFile::copy(source, ours);
        flushFile(ours);
    };
    auto copyTheirs = [&] {
        run({ "cp", "--sparse=always", source.string(), theirs.string() });
        flushFile(theirs);
    };
    const auto result = compareFileWriters(rounds, copyOurs, ours, copyTheirs, theirs, source);

    std::printf("sparse copy of a 4 GiB disk holding 256 MiB, both flushed to disk; both copies equal the source, "
                "allocated: ours %lld MiB, cp %lld MiB\n",
        (long long)(allocated(ours) / MiB), (long long)(allocated(theirs) / MiB));
    report("sparse copy", "cp --sparse=always", result, double(256 * MiB), rounds);
    return 0;
}
