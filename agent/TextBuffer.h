#pragma once

#include <cstddef>

namespace qm::agent {

// A growing, zero-terminated text; replies and log lines are built in these.
struct text_buffer {
    char* data;
    size_t length;
    size_t capacity;
};

void text_append(text_buffer* text, const char* string);
void text_append_bytes(text_buffer* text, const char* bytes, size_t count);
void text_appendf(text_buffer* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The string as a JSON string: quoted, with quotes, backslashes and control bytes escaped.
void text_append_json_string(text_buffer* text, const char* string);
void text_free(text_buffer* text);

}
