// A fuzz target with undefined behaviour on one input: the libFuzzer build must stop on it and
// save that input, as it does for a crash.
#include <climits>
#include <cstddef>
#include <cstdint>

static volatile int sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 3 && data[0] == 'U' && data[1] == 'B') {
        volatile int largest = INT_MAX;
        sink = largest + data[2];
    }
    return 0;
}
