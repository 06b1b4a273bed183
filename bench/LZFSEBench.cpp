// LZFSE encode and decode speed and ratio on the reference vectors, beside zlib (level 1 and 6)
// on the same bytes. Usage: LZFSEBench [fixtures/lzfse folder]
#include "Platform/Compression/LZFSE.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

static Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// MB/s of `bytes` processed per call, repeating for at least half a second.
static double rate(size_t bytes, const std::function<void()>& work)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int runs = 0;
    do {
        work();
        ++runs;
    } while (Clock::now() - start < std::chrono::milliseconds(500));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return double(bytes) * runs / seconds / 1e6;
}

int main(int argc, char** argv)
{
    // Run from the repository root, or name the folder.
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("fixtures/lzfse");
    std::printf("%-14s %9s | %9s %9s %7s %11s | %9s %7s | %9s %9s %7s\n", "input", "bytes", "enc MB/s", "dec MB/s",
        "ratio", "ref dec", "ref ratio", "", "zlib1 MB/s", "zlib6 MB/s", "z6 ratio");
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".bin")
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    for (const auto& input : inputs) {
        const Bytes raw = readFile(input);
        const Bytes reference = readFile(fs::path(input).replace_extension(".lzfse"));
        const Bytes ours = qm::LZFSE::encode(raw);
        const double encode = rate(raw.size(), [&] { (void)qm::LZFSE::encode(raw); });
        const double decode = rate(raw.size(), [&] { (void)qm::LZFSE::decode(ours, raw.size()); });
        const double referenceDecode = rate(raw.size(), [&] { (void)qm::LZFSE::decode(reference, raw.size()); });
        Bytes deflated(compressBound(uLong(raw.size())));
        uLongf deflatedSize = 0;
        auto zlib = [&](int level) {
            deflatedSize = deflated.size();
            compress2(deflated.data(), &deflatedSize, raw.data(), uLong(raw.size()), level);
        };
        const double zlib1 = rate(raw.size(), [&] { zlib(1); });
        const double zlib6 = rate(raw.size(), [&] { zlib(6); });
        std::printf("%-14s %9zu | %9.0f %9.0f %7.3f %11.0f | %9.3f %7s | %9.0f %9.0f %7.3f\n", input.stem().c_str(),
            raw.size(), encode, decode, double(ours.size()) / double(raw.size()), referenceDecode,
            double(reference.size()) / double(raw.size()), "", zlib1, zlib6, double(deflatedSize) / double(raw.size()));
    }
    std::printf("ratio = compressed / original (smaller is better); ref = the reference encoder's stream.\n");
}
