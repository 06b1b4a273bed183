#include "agent/JsonReader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qm::agent {

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void json_skip_whitespace(json_reader* reader)
{
    while (reader->position < reader->end) {
        char c = *reader->position;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return;
        ++reader->position;
    }
}

int json_read_string(json_reader* reader, char* buffer, size_t size)
{
    size_t stored = 0;
    if (reader->position >= reader->end || *reader->position != '"')
        return -1;
    ++reader->position;
    for (;;) {
        if (reader->position >= reader->end)
            return -1;
        unsigned char c = static_cast<unsigned char>(*reader->position++);
        if (c == '"')
            break;
        if (c < 32)
            return -1;
        if (c == '\\') {
            if (reader->position >= reader->end)
                return -1;
            char escape = *reader->position++;
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                c = static_cast<unsigned char>(escape);
                break;
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 'u': {
                if (reader->end - reader->position < 4)
                    return -1;
                int code = 0;
                for (int i = 0; i < 4; ++i) {
                    int digit = hex_value(reader->position[i]);
                    if (digit < 0)
                        return -1;
                    code = code * 16 + digit;
                }
                reader->position += 4;
                c = code < 128 ? static_cast<unsigned char>(code) : '?';
                break;
            }
            default:
                return -1;
            }
        }
        if (buffer && stored + 1 < size)
            buffer[stored++] = static_cast<char>(c);
    }
    if (buffer && size > 0)
        buffer[stored] = 0;
    return 0;
}

int json_read_number(json_reader* reader, int64_t* value, int* is_integer)
{
    const char* start = reader->position;
    const char* p = start;
    const char* end = reader->end;
    bool integer = true;
    if (p < end && *p == '-')
        ++p;
    if (p >= end || !is_digit(*p))
        return -1;
    while (p < end && is_digit(*p))
        ++p;
    if (p < end && *p == '.') {
        integer = false;
        ++p;
        if (p >= end || !is_digit(*p))
            return -1;
        while (p < end && is_digit(*p))
            ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        integer = false;
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (p >= end || !is_digit(*p))
            return -1;
        while (p < end && is_digit(*p))
            ++p;
    }
    size_t length = static_cast<size_t>(p - start);
    if (length > json_max_number_length)
        return -1;
    char text[json_max_number_length + 1];
    memcpy(text, start, length);
    text[length] = 0;

    int64_t result;
    errno = 0;
    if (integer) {
        long long parsed = strtoll(text, nullptr, 10);
        if (errno == ERANGE)
            return -1;
        result = parsed;
    } else {
        double parsed = strtod(text, nullptr);
        if (errno == ERANGE || parsed > 9.2e18 || parsed < -9.2e18)
            return -1;
        result = static_cast<int64_t>(parsed);
    }
    reader->position = p;
    if (value)
        *value = result;
    if (is_integer)
        *is_integer = integer ? 1 : 0;
    return 0;
}

static int json_skip_word(json_reader* reader, const char* word)
{
    size_t length = strlen(word);
    if (static_cast<size_t>(reader->end - reader->position) < length || memcmp(reader->position, word, length) != 0)
        return -1;
    reader->position += length;
    return 0;
}

int json_skip_value(json_reader* reader, int depth)
{
    if (depth > json_max_depth)
        return -1;
    json_skip_whitespace(reader);
    if (reader->position >= reader->end)
        return -1;
    char first = *reader->position;
    switch (first) {
    case '"':
        return json_read_string(reader, nullptr, 0);
    case 't':
        return json_skip_word(reader, "true");
    case 'f':
        return json_skip_word(reader, "false");
    case 'n':
        return json_skip_word(reader, "null");
    case '[':
    case '{':
        break;
    default:
        return json_read_number(reader, nullptr, nullptr);
    }
    char closer = first == '[' ? ']' : '}';
    ++reader->position;
    json_skip_whitespace(reader);
    if (reader->position < reader->end && *reader->position == closer) {
        ++reader->position;
        return 0;
    }
    for (;;) {
        if (first == '{') {
            json_skip_whitespace(reader);
            if (json_read_string(reader, nullptr, 0) < 0)
                return -1;
            json_skip_whitespace(reader);
            if (reader->position >= reader->end || *reader->position != ':')
                return -1;
            ++reader->position;
        }
        if (json_skip_value(reader, depth + 1) < 0)
            return -1;
        json_skip_whitespace(reader);
        if (reader->position >= reader->end)
            return -1;
        char c = *reader->position++;
        if (c == closer)
            return 0;
        if (c != ',')
            return -1;
    }
}

}
