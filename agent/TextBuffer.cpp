#include "agent/TextBuffer.h"

#include "agent/AgentSettings.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qm::agent {

// Makes room for `extra` more bytes and the terminating zero; running out of memory ends the program.
static void text_reserve(text_buffer* text, size_t extra)
{
    if (extra > SIZE_MAX - text->length - 1)
        out_of_memory();
    size_t needed = text->length + extra + 1;
    if (needed <= text->capacity)
        return;
    size_t capacity = text->capacity == 0 ? 256 : text->capacity;
    while (capacity < needed) {
        if (capacity > SIZE_MAX / 2)
            out_of_memory();
        capacity *= 2;
    }
    char* data = static_cast<char*>(realloc(text->data, capacity));
    if (!data)
        out_of_memory();
    text->data = data;
    text->capacity = capacity;
}

void text_append_bytes(text_buffer* text, const char* bytes, size_t count)
{
    text_reserve(text, count);
    if (count)
        memcpy(text->data + text->length, bytes, count);
    text->length += count;
    text->data[text->length] = 0;
}

void text_append(text_buffer* text, const char* string)
{
    text_append_bytes(text, string, strlen(string));
}

void text_appendf(text_buffer* text, const char* format, ...)
{
    char small[256];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int count = vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (count < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(count) < sizeof small) {
        va_end(again);
        text_append_bytes(text, small, static_cast<size_t>(count));
        return;
    }
    text_reserve(text, static_cast<size_t>(count));
    vsnprintf(text->data + text->length, static_cast<size_t>(count) + 1, format, again);
    va_end(again);
    text->length += static_cast<size_t>(count);
}

void text_append_json_string(text_buffer* text, const char* string)
{
    static const char hex[] = "0123456789abcdef";
    text_append_bytes(text, "\"", 1);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(string); *p; ++p) {
        unsigned char c = *p;
        switch (c) {
        case '"':
            text_append_bytes(text, "\\\"", 2);
            break;
        case '\\':
            text_append_bytes(text, "\\\\", 2);
            break;
        case '\n':
            text_append_bytes(text, "\\n", 2);
            break;
        case '\r':
            text_append_bytes(text, "\\r", 2);
            break;
        case '\t':
            text_append_bytes(text, "\\t", 2);
            break;
        default:
            if (c < 32 || c == 127) {
                char escape[6] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 15] };
                text_append_bytes(text, escape, sizeof escape);
            } else {
                text_append_bytes(text, reinterpret_cast<const char*>(p), 1);
            }
        }
    }
    text_append_bytes(text, "\"", 1);
}

void text_free(text_buffer* text)
{
    free(text->data);
    text->data = nullptr;
    text->length = 0;
    text->capacity = 0;
}

}
