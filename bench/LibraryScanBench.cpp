// Scanning a library of 1,000 packages (or as many as given): VMLibrary::scan (list, sort in Finder
// order, read and decode every Config.json) against a minimal C++ scan that lists the folder, reads
// and parses each Config.json and sorts, in interleaved rounds. Two like-for-like pairs: both on one
// thread (the process held to one processor, so the scan runs as it does there), and each with as
// many threads as the scan takes, the minimal scan reading its packages in as many runs.
//   LibraryScanBench [rounds] [packages]
#include "Platform/Concurrency/Runs.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "bench/BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sched.h>

using namespace qm;

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    TemporaryFolder folder;
    for (int i = 0; i < count; ++i) {
        auto spec = VMSpec::defaults(GuestOS::linux, CPUArch::x86_64);
        spec.name = "Server " + std::to_string(i);
        VMConfig config(UUID::random(), spec, std::nullopt);
        config.notes = "Bench package";
        config.tags = { "bench", "linux" };
        auto bundle = folder.path() / (spec.name + ".quillmoor");
        std::filesystem::create_directory(bundle);
        std::filesystem::create_directory(bundle / "Snapshots");
        FileIO::writeAtomically(bundle / "Config.json", config.jsonData());
    }

    // The floor: list the folder, read and parse each Config.json (in `threads` runs), sort by
    // name. No checks, no model, no Finder order.
    auto minimalScan = [&](size_t threads) {
        std::vector<std::pair<std::string, nlohmann::json>> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with('.') || !name.ends_with(".quillmoor"))
                continue;
            found.emplace_back(name, nullptr);
        }
        Runs::each(found.size(), threads, [&](size_t, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                std::ifstream in(folder.path() / found[i].first / "Config.json", std::ios::binary);
                const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                found[i].second = nlohmann::json::parse(text);
            }
        });
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return found.size();
    };

    VMLibrary library { folder.path() };
    std::printf("library scan of %d packages\n", count);
    auto compare = [&](const char* what, size_t floorThreads) {
        size_t ours = 0, minimal = 0;
        const auto result = bench::comparePair(
            rounds, [&] { ours = library.scan({}).size(); }, [&] { minimal = minimalScan(floorThreads); });
        bench::require(ours == size_t(count) && minimal == size_t(count), "both scans find every package");
        bench::report(what, "minimal scan", result, 0, rounds);
        std::printf("  per package ours %.1f us, minimal %.1f us; ours takes %.2fx the minimal scan's time (goal at "
                    "most 1.0x)\n",
            result.oursSeconds * 1e6 / count, result.peerSeconds * 1e6 / count, 1 / result.ratio);
    };

    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    bench::require(::sched_getaffinity(0, sizeof allowed, &allowed) == 0, "the processors the bench may use");
    // Both on one thread: held to the processor it runs on, the scan takes one run.
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(::sched_getcpu(), 0), &one);
        bench::require(::sched_setaffinity(0, sizeof one, &one) == 0, "holding the bench to one processor");
        bench::require(Runs::countFor(size_t(count)) == 1, "one processor gives the scan one thread");
        compare("scan, one thread each", 1);
        bench::require(::sched_setaffinity(0, sizeof allowed, &allowed) == 0, "the processors given back");
    }
    const size_t threads = Runs::countFor(size_t(count));
    char what[64];
    std::snprintf(what, sizeof what, "scan, %zu thread%s each", threads, threads == 1 ? "" : "s");
    compare(what, threads);
    return 0;
}
