// LZFSE on the reference vectors: our output's size beside the reference encoder's, and our
// decoding beside zlib's inflate of the same bytes (deflated at level 6), in interleaved rounds.
// Encoding speed is printed for the record.
//   LZFSEBench [fixtures/lzfse folder] [rounds]
#include "Platform/Compression/LZFSE.h"
#include "bench/BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace qm::bench;

static Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int main(int argc, char** argv)
{
    // Run from the repository root, or name the folder.
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("fixtures/lzfse");
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".bin")
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    size_t oursTotal = 0, referenceTotal = 0;
    for (const auto& input : inputs) {
        const Bytes raw = readFile(input);
        const Bytes reference = readFile(fs::path(input).replace_extension(".lzfse"));
        const Bytes ours = qm::LZFSE::encode(raw);
        oursTotal += ours.size();
        referenceTotal += reference.size();
        Bytes deflated(compressBound(uLong(raw.size())));
        uLongf deflatedSize = deflated.size();
        require(compress2(deflated.data(), &deflatedSize, raw.data(), uLong(raw.size()), 6) == Z_OK, "deflate");
        deflated.resize(deflatedSize);

        // Enough repeats that a timed run lasts some milliseconds; both sides make fresh output.
        const int repeats = int(std::max<size_t>(1, (size_t(16) << 20) / std::max<size_t>(raw.size(), 1)));
        Bytes decoded, inflated;
        const auto decode = comparePair(
            rounds,
            [&] {
                for (int i = 0; i < repeats; ++i)
                    decoded = qm::LZFSE::decode(ours, raw.size());
            },
            [&] {
                for (int i = 0; i < repeats; ++i) {
                    inflated = Bytes(raw.size());
                    uLongf size = inflated.size();
                    require(uncompress(inflated.data(), &size, deflated.data(), deflatedSize) == Z_OK, "inflate");
                }
            });
        require(decoded == raw && inflated == raw, "both decode to the input");
        Bytes encoded;
        const double encodeSeconds = secondsOf([&] {
            for (int i = 0; i < repeats; ++i)
                qm::LZFSE::encode(raw, encoded);
        });
        std::printf("%s: %zu bytes; size ours %zu, reference %zu (ours/reference %.3f); encoding %.0f MB/s\n",
            input.stem().c_str(), raw.size(), ours.size(), reference.size(),
            double(ours.size()) / double(reference.size()), double(raw.size()) * repeats / encodeSeconds / 1e6);
        report("  decode", "zlib inflate", decode, double(raw.size()) * repeats, rounds);
    }
    std::printf("all vectors: ours %zu bytes, reference %zu bytes (ours/reference %.3f)\n", oursTotal, referenceTotal,
        double(oursTotal) / double(referenceTotal));
}
