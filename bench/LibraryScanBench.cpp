// Scanning a library of 1,000 packages: VMLibrary::scan (list, sort in Finder order, read and
// decode every Config.json) against python3 listing the same folder and parsing every Config.json
// with its json module, in the same run. Goal: well under a millisecond per package.
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Provisioning/PeerTool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace qm;
using Clock = std::chrono::steady_clock;

int main()
{
    constexpr int count = 1000;
    constexpr int rounds = 5;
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

    VMLibrary library { folder.path() };
    double best = 1e9;
    size_t found = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        auto entries = library.scan({});
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        found = entries.size();
    }

    const std::string script = "import json, os, sys\n"
                               "root = sys.argv[1]\n"
                               "n = 0\n"
                               "for name in sorted(os.listdir(root)):\n"
                               "    if name.startswith('.') or not name.lower().endswith('.quillmoor'): continue\n"
                               "    with open(os.path.join(root, name, 'Config.json')) as f: json.load(f)\n"
                               "    n += 1\n"
                               "print(n)\n";
    double peerBest = 1e9;
    bool peer = PeerTool::exists("python3");
    for (int round = 0; peer && round < rounds; ++round) {
        auto start = Clock::now();
        auto result = PeerTool::run({ "python3", "-c", script, folder.path().string() });
        peerBest = std::min(peerBest, std::chrono::duration<double>(Clock::now() - start).count());
        if (!result || result->status != 0)
            peer = false;
    }

    std::printf("library scan: %zu packages, best of %d: %.1f ms (%.1f us per package)\n", found, rounds, best * 1e3,
        best * 1e6 / double(found));
    if (peer)
        std::printf("python3 list + json.load: %.1f ms (%.1f us per package, with interpreter start); ours/peer %.2f\n",
            peerBest * 1e3, peerBest * 1e6 / count, best / peerBest);
    else
        std::printf("python3 not available: no peer figure\n");
    return found == size_t(count) ? 0 : 1;
}
