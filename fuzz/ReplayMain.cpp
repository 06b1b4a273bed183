// Replays a fuzz corpus without libFuzzer: every file below the given folders (or the given
// files) goes through LLVMFuzzerTestOneInput once. A crash or sanitizer report fails the run, and
// so does an input that makes the target hold more memory than any parser of outside bytes should:
// such a regression fails at once rather than passing slowly.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_REPLAY_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QM_REPLAY_ADDRESS_SANITIZER 1
#endif

#ifdef QM_REPLAY_ADDRESS_SANITIZER
// The sanitizer reserves terabytes of address space, so an address-space limit can't be used: it
// watches the resident size itself and refuses a single allocation beyond a gigabyte, with a
// report that names where it was asked for.
extern "C" const char* __asan_default_options()
{
    return "hard_rss_limit_mb=1536:max_allocation_size_mb=1024";
}
#endif

namespace {

// What one replay may hold resident at its peak, shadow memory and the sanitizer's quarantine of
// freed blocks included.
constexpr uint64_t peakLimitMB = 1536;

uint64_t peakResidentMB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) / 1024;
    return 0;
}

// False when the input took the replay past its limit.
bool runFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    if (uint64_t peak = peakResidentMB(); peak > peakLimitMB) {
        std::fprintf(stderr, "%s took the replay to %llu MB resident, beyond %llu MB\n", path.c_str(),
            (unsigned long long)peak, (unsigned long long)peakLimitMB);
        return false;
    }
    return true;
}

}

int main(int argc, char** argv)
{
#ifndef QM_REPLAY_ADDRESS_SANITIZER
    // Unsanitized, the address space bounds what an input can make the target allocate before
    // it touches it; threads' stacks and the allocator's arenas fit well within.
    rlimit space { rlim_t(4) << 30, rlim_t(4) << 30 };
    setrlimit(RLIMIT_AS, &space);
#endif
    size_t count = 0;
    bool withinLimit = true;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path root(argv[i]);
        if (std::filesystem::is_directory(root)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (entry.is_regular_file()) {
                    withinLimit = runFile(entry.path()) && withinLimit;
                    ++count;
                }
            }
        } else if (std::filesystem::is_regular_file(root)) {
            withinLimit = runFile(root) && withinLimit;
            ++count;
        } else {
            std::fprintf(stderr, "no corpus at %s\n", argv[i]);
            return 1;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return count > 0 && withinLimit ? 0 : 1;
}
