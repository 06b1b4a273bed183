#include "agent/AgentSettings.h"

#include "agent/TextBuffer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace qm::agent {

agent_settings settings = { default_port, 0, default_config_path, 0, 0, 0, 2 };

void reset_settings()
{
    settings = { default_port, 0, default_config_path, 0, 0, 0, 2 };
}

// The prefix every log line starts with.
static void write_log_prefix(text_buffer* line)
{
    text_append(line, "quillmoor-agent: ");
}

void agent_log(const char* format, ...)
{
    if (settings.log_fd < 0)
        return;
    int saved = errno;
    text_buffer line = {};
    write_log_prefix(&line);
    char small[256];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int count = vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (count >= 0 && static_cast<size_t>(count) < sizeof small) {
        text_append_bytes(&line, small, static_cast<size_t>(count));
    } else if (count > 0) {
        char* whole = static_cast<char*>(malloc(static_cast<size_t>(count) + 1));
        if (!whole)
            out_of_memory();
        vsnprintf(whole, static_cast<size_t>(count) + 1, format, again);
        text_append_bytes(&line, whole, static_cast<size_t>(count));
        free(whole);
    }
    va_end(again);
    text_append_bytes(&line, "\n", 1);
    size_t written = 0;
    while (written < line.length) {
        ssize_t n = write(settings.log_fd, line.data + written, line.length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    text_free(&line);
    errno = saved;
}

void out_of_memory()
{
    // Written without allocating: there is no memory left to build the line in.
    static const char message[] = "quillmoor-agent: out of memory\n";
    if (settings.log_fd >= 0) {
        ssize_t ignored = write(settings.log_fd, message, sizeof message - 1);
        (void)ignored;
    }
    exit(1);
}

}
