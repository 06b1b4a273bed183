/*
 * Turns configuration text into a fixed-size agent_config holding mounts and one port. read_config
 * loads the file into a temporary buffer and passes it to parse_config_text, which cuts it into
 * numbered lines for parse_config_line. That function splits a line into words and checks them
 * with parse_port, valid_tag and valid_path before it stores anything. A rejected line is logged
 * by number and dropped, and parsing carries on with the next one, so the result holds whatever
 * was valid.
 */
#include "agent/AgentConfig.h"

#include "agent/AgentSettings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qm::agent {

int parse_port(const char* text, size_t length, uint32_t* port)
{
    if (length == 0)
        return -1;
    unsigned base = 10;
    size_t i = 0;
    // A bare "0x" is too short for this branch, so it falls to the octal one and fails at the 'x'.
    if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (text[0] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    for (; i < length; ++i) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return -1;
        // The digit test above accepts a to f in every base, so this check is what refuses "08" or
        // "18499abc".
        if (digit >= base)
            return -1;
        value = value * base + digit;
        // Checking after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit arithmetic can't wrap however long the text is.
        if (value > UINT32_MAX)
            return -1;
    }
    if (value == 0)
        return -1;
    *port = static_cast<uint32_t>(value);
    return 0;
}

int valid_tag(const char* text, size_t length)
{
    // The 36-byte limit leaves room for the terminator in mount_entry's tag[40].
    if (length < 1 || length > 36)
        return 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-';
        if (!fits)
            return 0;
    }
    return 1;
}

static bool contains(const char* text, size_t length, const char* part)
{
    size_t count = strlen(part);
    // Written as a sum because length - count would wrap around when part is longer than text.
    for (size_t i = 0; i + count <= length; ++i) {
        if (memcmp(text + i, part, count) == 0)
            return true;
    }
    return false;
}

static bool ends_with(const char* text, size_t length, const char* part)
{
    size_t count = strlen(part);
    return length >= count && memcmp(text + length - count, part, count) == 0;
}

int valid_path(const char* text, size_t length)
{
    // 255 bytes plus the terminator exactly fill mount_entry's path[256]; the minimum of 2 refuses
    // "/" itself.
    if (length < 2 || length > 255 || text[0] != '/')
        return 0;
    if (contains(text, length, "//") || contains(text, length, "/./") || contains(text, length, "/../"))
        return 0;
    // The searches above need a slash on both sides, so a final "." or ".." component is caught
    // here. Names such as "a..b" or ".c" pass both checks.
    if (ends_with(text, length, "/.") || ends_with(text, length, "/.."))
        return 0;
    for (size_t i = 0; i < length; ++i) {
        // Where char is signed, UTF-8 bytes would be negative and fail the test below as control
        // characters.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c == 127)
            return 0;
    }
    return 1;
}

// A word inside the line being parsed. It isn't null-terminated and is valid only as long as that
// text is.
struct token {
    const char* text;
    size_t length;
};

static bool token_is(const token& t, const char* word)
{
    return t.length == strlen(word) && memcmp(t.text, word, t.length) == 0;
}

static void parse_config_line(const char* line, size_t length, int number, agent_config* config)
{
    const char* hash = static_cast<const char*>(memchr(line, '#', length));
    if (hash)
        length = static_cast<size_t>(hash - line);
    token tokens[4];
    int count = 0;
    size_t i = 0;
    while (i < length) {
        while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= length)
            break;
        size_t start = i;
        while (i < length && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (count < 4)
            tokens[count] = { line + start, i - start };
        // Words past the fourth are counted though not stored, so "mount a /b ro extra" has a
        // count of 5 and matches no form below.
        ++count;
    }
    if (count == 0)
        return;
    if (count == 2 && token_is(tokens[0], "port")) {
        uint32_t port;
        if (parse_port(tokens[1].text, tokens[1].length, &port) < 0) {
            agent_log("config line %d: bad port", number);
            return;
        }
        // A later valid port line replaces an earlier one; a bad one leaves the earlier value
        // alone.
        config->port = port;
        config->port_set = 1;
        return;
    }
    if ((count == 3 || count == 4) && token_is(tokens[0], "mount")) {
        if (count == 4 && !token_is(tokens[3], "ro") && !token_is(tokens[3], "rw")) {
            agent_log("config line %d: use ro or rw", number);
            return;
        }
        if (!valid_tag(tokens[1].text, tokens[1].length) || !valid_path(tokens[2].text, tokens[2].length)) {
            agent_log("config line %d: bad tag or path", number);
            return;
        }
        if (config->mount_count >= max_mounts) {
            agent_log("config line %d: too many mounts", number);
            return;
        }
        // The slot is claimed only after every check has passed, and the checked lengths are what
        // keep the copies below within bounds.
        mount_entry* entry = &config->mounts[config->mount_count++];
        memcpy(entry->tag, tokens[1].text, tokens[1].length);
        entry->tag[tokens[1].length] = 0;
        memcpy(entry->path, tokens[2].text, tokens[2].length);
        entry->path[tokens[2].length] = 0;
        entry->read_only = count == 4 && token_is(tokens[3], "ro");
        return;
    }
    agent_log("config line %d not understood", number);
}

void parse_config_text(const char* text, size_t length, agent_config* config)
{
    memset(config, 0, sizeof *config);
    if (length > max_config_bytes)
        length = max_config_bytes;
    int number = 0;
    size_t start = 0;
    while (start < length) {
        const char* newline = static_cast<const char*>(memchr(text + start, '\n', length - start));
        size_t end = newline ? static_cast<size_t>(newline - text) : length;
        ++number;
        // The length excludes the newline but includes a carriage return or comment. An overlong
        // line is skipped whole, yet still counted.
        if (end - start > max_config_line)
            agent_log("config line %d is too long", number);
        else
            parse_config_line(text + start, end - start, number, config);
        start = end + 1;
    }
}

void read_config(agent_config* config)
{
    // Cleared first so that each early return leaves an empty configuration.
    memset(config, 0, sizeof *config);
    int fd = open(settings.config_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            agent_log("can't read %s: %s", settings.config_path, strerror(errno));
        return;
    }
    char* buffer = static_cast<char*>(malloc(max_config_bytes));
    if (!buffer)
        out_of_memory();
    size_t kept = 0;
    while (kept < max_config_bytes) {
        size_t want = max_config_bytes - kept < 1024 ? max_config_bytes - kept : 1024;
        ssize_t n = read(fd, buffer + kept, want);
        if (n < 0 && errno == EINTR)
            continue;
        // An error partway through discards the bytes already read, so no partial file gets
        // parsed.
        if (n < 0) {
            agent_log("can't read %s: %s", settings.config_path, strerror(errno));
            close(fd);
            free(buffer);
            return;
        }
        if (n == 0)
            break;
        kept += static_cast<size_t>(n);
    }
    close(fd);
    parse_config_text(buffer, kept, config);
    free(buffer);
}

}
