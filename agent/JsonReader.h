#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::agent {

// Reads JSON in place over one line; every step advances `position` and never passes `end`.
struct json_reader {
    const char* position;
    const char* end;
};

inline constexpr int json_max_depth = 16;
inline constexpr size_t json_max_number_length = 47;

void json_skip_whitespace(json_reader* reader);
// A string into `buffer` (at most size - 1 bytes kept, zero-terminated), or only past it when buffer is null.
int json_read_string(json_reader* reader, char* buffer, size_t size);
// A number cut toward zero to 64 bits; `is_integer` tells whether it had neither fraction nor exponent.
int json_read_number(json_reader* reader, int64_t* value, int* is_integer);
int json_skip_value(json_reader* reader, int depth);

}
