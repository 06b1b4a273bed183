// Scanning a library of 1,000 packages (or as many as given): VMLibrary::scan (list, sort in Finder
// order, read and decode every Config.json) against a minimal C++ scan that lists the folder, reads
// and parses each Config.json and sorts, in interleaved rounds.
//   LibraryScanBench [rounds] [packages]
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "bench/BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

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

    // The floor: list the folder, read and parse each Config.json, sort by name. No checks, no
    // model, no Finder order.
    auto minimalScan = [&] {
        std::vector<std::pair<std::string, nlohmann::json>> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with('.') || !name.ends_with(".quillmoor"))
                continue;
            std::ifstream in(entry.path() / "Config.json", std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            found.emplace_back(name, nlohmann::json::parse(text));
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return found.size();
    };

    VMLibrary library { folder.path() };
    size_t ours = 0, minimal = 0;
    const auto result = bench::comparePair(
        rounds, [&] { ours = library.scan({}).size(); }, [&] { minimal = minimalScan(); });
    bench::require(ours == size_t(count) && minimal == size_t(count), "both scans find every package");
    std::printf("library scan of %d packages\n", count);
    bench::report("scan", "minimal scan", result, 0, rounds);
    std::printf("  per package ours %.1f us, minimal %.1f us; ours takes %.2fx the minimal scan's time (goal at "
                "most 1.5x)\n",
        result.oursSeconds * 1e6 / count, result.peerSeconds * 1e6 / count, 1 / result.ratio);
    return 0;
}
