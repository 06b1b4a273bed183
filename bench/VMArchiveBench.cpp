// Archive write and read of a bundle with a 1 GiB sparse disk holding 256 MiB of mixed data
// (text, random bytes, zeros), against `tar --sparse -c | zstd -T0` (and its reading side) and
// plain `tar` on the same bundle, in interleaved rounds; every writer's output is flushed to disk.
// Also prints how many cores each writer kept busy, and where our writer's processor time went by
// thread (caller, compressing workers, output writer).
//   VMArchiveBench [work folder] [rounds]
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Archives/VMArchive.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "bench/BenchSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <pthread.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace qm::bench;

// Processor seconds of this process (all its threads, ended ones included) or of its waited-for
// children.
static double cpuSeconds(int who)
{
    rusage usage {};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall and processor time summed over the runs of one side; cores = processor / wall.
struct CoreUse {
    double wall = 0, cpu = 0;
    std::vector<double> cores; // per run

    void time(int who, const std::function<void()>& work)
    {
        const double cpuBefore = cpuSeconds(who);
        const double seconds = secondsOf(work);
        const double used = cpuSeconds(who) - cpuBefore;
        wall += seconds;
        cpu += used;
        cores.push_back(used / seconds);
    }

    void print(const char* who) const
    {
        std::printf("cores used by %-28s %.2f (runs %.2f..%.2f, median %.2f)\n", who, cpu / wall,
            *std::min_element(cores.begin(), cores.end()), *std::max_element(cores.begin(), cores.end()),
            median(cores));
    }
};

// Processor time of each of this process's threads by name while `work` runs, from the
// scheduler's per-thread run time, sampled every 5 ms (a thread's last 5 ms before it ends may be
// missed). The sampling costs a little processor time itself, so it stays out of the timed runs.
static std::map<std::string, double> threadSeconds(const std::function<void()>& work)
{
    struct Seen {
        std::string name;
        double first = -1, last = 0;
    };
    std::map<std::string, Seen> seen; // by thread id
    auto sample = [&] {
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            std::ifstream nameFile(task.path() / "comm"), statFile(task.path() / "schedstat");
            std::string name;
            double nanoseconds = 0;
            if (!std::getline(nameFile, name) || !(statFile >> nanoseconds) || name == "bench.sample")
                continue;
            const std::string id = task.path().filename().string();
            Seen& thread = seen[id];
            thread.name = id == std::to_string(::getpid()) ? "caller" : name;
            if (thread.first < 0)
                thread.first = nanoseconds / 1e9;
            thread.last = nanoseconds / 1e9;
        }
    };
    sample();
    std::atomic<bool> done = false;
    std::thread sampler([&] {
        ::pthread_setname_np(::pthread_self(), "bench.sample");
        while (!done) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    work();
    done = true;
    sampler.join();
    sample();
    std::map<std::string, double> byName;
    for (const auto& [id, thread] : seen)
        byName[thread.name] += thread.last - thread.first;
    return byName;
}

int main(int argc, char** argv)
{
    const fs::path work = fs::path(argc > 1 ? argv[1] : "/tmp") / "quillmoor-archive-bench";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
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
    const fs::path archive = work / "Bench.quillmoorarchive";
    const fs::path zstdFile = work / "Bench.tar.zst";
    const fs::path tarFile = work / "Bench.tar";
    const std::vector<Command> tarZstd { { "tar", "--sparse", "-c", "-C", work.string(), "Bench.quillmoor" },
        { "zstd", "-T0", "-q", "-c" } };
    qm::ArchiveManifest manifest;
    auto oursWrite = [&] { manifest = qm::VMArchive::write(package, archive, qm::ArchiveCodec::lzfse); };
    double loads[3] = {};
    ::getloadavg(loads, 3);
    const double loadBefore = loads[0];
    CoreUse oursCores, zstdCores;
    const auto writeZstd = comparePair(
        rounds, [&] { oursCores.time(RUSAGE_SELF, oursWrite); },
        [&] {
            zstdCores.time(RUSAGE_CHILDREN, [&] {
                runPipeline(tarZstd, zstdFile.string());
                flushFile(zstdFile);
            });
        });
    const auto writeTar = comparePair(rounds, oursWrite, [&] {
        run({ "tar", "--sparse", "-cf", tarFile.string(), "-C", work.string(), "Bench.quillmoor" });
        flushFile(tarFile);
    });

    // Each side unpacks into a folder of its own, emptied before every run.
    const fs::path library = work / "Library", untar = work / "Untar";
    auto empty = [&] {
        for (const auto& folder : { library, untar }) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
    };
    auto oursRead = [&] { qm::VMArchive::unpack(archive, library); };
    auto zstdRead = [&] {
        runPipeline({ { "zstd", "-dc", zstdFile.string() }, { "tar", "-x", "-C", untar.string() } });
    };
    auto tarRead = [&] { run({ "tar", "-xf", tarFile.string(), "-C", untar.string() }); };
    const auto readZstd = comparePair(rounds, oursRead, zstdRead, empty);
    const auto readTar = comparePair(rounds, oursRead, tarRead, empty);
    // Every timed run starts from empty folders, so both sides unpack once more to be compared.
    auto sameDisk = [&](const char* what, const std::function<void()>& peerRead) {
        empty();
        oursRead();
        peerRead();
        fs::path unpacked;
        for (const auto& entry : fs::directory_iterator(library))
            unpacked = entry.path();
        run({ "cmp", "-s", (bundle / "Disk.img").string(), (unpacked / "Disk.img").string() });
        run({ "cmp", "-s", (bundle / "Disk.img").string(), (untar / "Bench.quillmoor/Disk.img").string() });
        std::printf("%s: both unpacked disks equal the original\n", what);
    };
    sameDisk("tar | zstd", zstdRead);
    sameDisk("tar", tarRead);

    const double data = double(manifest.dataBytes);
    std::printf("bundle: %.0f MB of data in %.0f MB (machine has %u cores)\n", data / 1e6,
        double(manifest.logicalBytes) / 1e6, std::thread::hardware_concurrency());
    report("write", "tar --sparse -c | zstd -T0", writeZstd, data, rounds);
    oursCores.print("our writer:");
    zstdCores.print("tar --sparse -c | zstd -T0:");
    {
        // Untimed: three more writes with their threads' processor time sampled.
        std::map<std::string, double> byName;
        double wall = 0;
        for (int i = 0; i < 3; ++i)
            wall += secondsOf([&] {
                for (const auto& [name, seconds] : threadSeconds(oursWrite))
                    byName[name] += seconds;
            });
        std::printf("our writer's threads, processor seconds per write (wall %.3f s):", wall / 3);
        for (const auto& [name, seconds] : byName)
            std::printf(" %s %.3f;", name.c_str(), seconds / 3);
        std::printf("\n");
    }
    report("write", "tar --sparse -cf", writeTar, data, rounds);
    report("read", "zstd -dc | tar -x", readZstd, data, rounds);
    report("read", "tar -xf", readTar, data, rounds);
    ::getloadavg(loads, 3);
    std::printf("load average: %.1f before, %.1f after (%u cores)\n", loadBefore, loads[0],
        std::thread::hardware_concurrency());
    std::printf("size: archive %.1f MB, tar.zst %.1f MB, tar %.1f MB\n", double(fs::file_size(archive)) / 1e6,
        double(fs::file_size(zstdFile)) / 1e6, double(fs::file_size(tarFile)) / 1e6);
    if (!std::getenv("KEEP"))
        fs::remove_all(work);
}
