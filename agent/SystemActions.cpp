#include "agent/SystemActions.h"

#include "agent/AgentSettings.h"
#include "agent/AgentSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qm::agent {

void decode_mount_field(char* field)
{
    char* out = field;
    for (char* in = field; *in;) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '7' && in[2] >= '0' && in[2] <= '7' && in[3] >= '0'
            && in[3] <= '7') {
            *out++ = static_cast<char>(((in[1] - '0') << 6) | ((in[2] - '0') << 3) | (in[3] - '0'));
            in += 4;
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
}

// Splits a mount-table line at single spaces into its first three fields.
static int split_mount_line(char* line, char** fields)
{
    int count = 0;
    char* p = line;
    while (count < 3) {
        fields[count++] = p;
        char* space = strchr(p, ' ');
        if (!space)
            break;
        *space = 0;
        p = space + 1;
    }
    return count;
}

mount_point_state find_mount_point(const char* path, const char* tag)
{
    FILE* table = fopen(current_system()->mount_table_path, "re");
    if (!table)
        return mount_point_state::free;
    // The last entry at a path is the one on top, the one the path shows.
    mount_point_state state = mount_point_state::free;
    char line[1024];
    bool line_start = true;
    while (fgets(line, sizeof line, table)) {
        size_t length = strlen(line);
        bool whole = length > 0 && line[length - 1] == '\n';
        bool starts_line = line_start;
        line_start = whole;
        if (!starts_line)
            continue;
        if (whole)
            line[length - 1] = 0;
        char* fields[3];
        if (split_mount_line(line, fields) < 3)
            continue;
        decode_mount_field(fields[0]);
        decode_mount_field(fields[1]);
        if (strcmp(fields[1], path) != 0)
            continue;
        bool ours = strcmp(fields[2], "virtiofs") == 0 && strcmp(fields[0], tag) == 0;
        state = ours ? mount_point_state::share : mount_point_state::other;
    }
    fclose(table);
    return state;
}

// Creates the path's folders one level at a time, as "mkdir -p" does.
static int make_folders(const char* path)
{
    const agent_system* system = current_system();
    char part[256];
    size_t length = strlen(path);
    for (size_t i = 1; i < length; ++i) {
        if (path[i] != '/')
            continue;
        memcpy(part, path, i);
        part[i] = 0;
        if (system->make_folder(part, 0755) < 0 && errno != EEXIST)
            return -1;
    }
    if (system->make_folder(path, 0755) < 0 && errno != EEXIST)
        return -1;
    return 0;
}

static void append_mount_object(text_buffer* text, const mount_entry* entry, const char* status, const char* error)
{
    text_append(text, "{\"tag\":");
    text_append_json_string(text, entry->tag);
    text_append(text, ",\"path\":");
    text_append_json_string(text, entry->path);
    text_append(text, ",\"status\":");
    text_append_json_string(text, status);
    if (error) {
        text_append(text, ",\"error\":");
        text_append_json_string(text, error);
    }
    text_append(text, "}");
}

void mount_shares(const agent_config* config, text_buffer* text)
{
    text_append(text, ",\"mounts\":[");
    for (int i = 0; i < config->mount_count; ++i) {
        const mount_entry* entry = &config->mounts[i];
        if (i > 0)
            text_append(text, ",");
        mount_point_state state = find_mount_point(entry->path, entry->tag);
        if (state == mount_point_state::share) {
            append_mount_object(text, entry, "already", nullptr);
            continue;
        }
        if (state == mount_point_state::other) {
            // Claiming "already" here would tell the host its folders are there when they are not;
            // mounting on top would hide what is mounted now.
            append_mount_object(text, entry, "failed", "another file system is mounted there");
            continue;
        }
        if (settings.dry_run) {
            agent_log("dry run: mount -t virtiofs %s %s%s", entry->tag, entry->path, entry->read_only ? " -o ro" : "");
            append_mount_object(text, entry, "mounted", nullptr);
            continue;
        }
        if (make_folders(entry->path) < 0) {
            append_mount_object(text, entry, "failed", strerror(errno));
            continue;
        }
        if (current_system()->mount_share(entry->tag, entry->path, entry->read_only) < 0) {
            const char* error = errno == ENOENT ? "no shared folder device" : strerror(errno);
            append_mount_object(text, entry, "failed", error);
            continue;
        }
        append_mount_object(text, entry, "mounted", nullptr);
    }
    text_append(text, "]");
}

void remount_shares(text_buffer* text)
{
    agent_config config;
    read_config(&config);
    mount_shares(&config, text);
}

int set_clock(int64_t epoch_ms, int64_t* offset_ms, int* adjusted, char* error, size_t error_size)
{
    const agent_system* system = current_system();
    struct timeval now;
    if (system->get_time(&now) < 0) {
        snprintf(error, error_size, "%s", strerror(errno));
        return -1;
    }
    int64_t guest_ms = static_cast<int64_t>(now.tv_sec) * 1000 + static_cast<int64_t>(now.tv_usec) / 1000;
    int64_t offset = guest_ms - epoch_ms;
    if (offset >= -50 && offset <= 50) {
        *offset_ms = offset;
        *adjusted = 0;
        return 0;
    }
    if (settings.dry_run) {
        agent_log("dry run: settimeofday(%lld ms)", static_cast<long long>(epoch_ms));
    } else {
        struct timeval time;
        time.tv_sec = static_cast<time_t>(epoch_ms / 1000);
        time.tv_usec = static_cast<suseconds_t>((epoch_ms % 1000) * 1000);
        if (system->set_time(&time) < 0) {
            snprintf(error, error_size, "%s", strerror(errno));
            return -1;
        }
    }
    *offset_ms = offset;
    *adjusted = 1;
    return 0;
}

// In a forked child: runs the program from the first program folder that holds it, or exits 127.
[[noreturn]] static void exec_program(const char* const* arguments, const char* program_path)
{
    char* const* argv = const_cast<char* const*>(arguments);
    const char* name = arguments[0];
    if (strchr(name, '/'))
        execv(name, argv);
    const char* folder = program_path;
    while (*folder) {
        const char* colon = strchr(folder, ':');
        size_t length = colon ? static_cast<size_t>(colon - folder) : strlen(folder);
        char candidate[4096];
        if (length > 0 && length + 1 + strlen(name) < sizeof candidate) {
            memcpy(candidate, folder, length);
            candidate[length] = '/';
            strcpy(candidate + length + 1, name);
            execv(candidate, argv);
        }
        if (!colon)
            break;
        folder = colon + 1;
    }
    _exit(127);
}

int run_program(const char* const* arguments)
{
    const char* program_path = current_system()->program_path;
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            if (null_fd > 2)
                close(null_fd);
        }
        exec_program(arguments, program_path);
    }
    int status;
    for (;;) {
        if (waitpid(child, &status, 0) >= 0)
            break;
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void run_power_chain(int restart)
{
    const char* verb = restart ? "reboot" : "poweroff";
    const char* step1[] = { "systemctl", verb, nullptr };
    const char* step2[] = { "shutdown", restart ? "-r" : "-h", "now", nullptr };
    const char* step3[] = { verb, nullptr };
    if (run_program(step1) == 0)
        return;
    if (run_program(step2) == 0)
        return;
    run_program(step3);
}

void power_off_or_reboot(int restart)
{
    const char* verb = restart ? "reboot" : "poweroff";
    if (settings.dry_run) {
        agent_log(
            "dry run: %s %s (then %s %s now, then %s)", "systemctl", verb, "shutdown", restart ? "-r" : "-h", verb);
        return;
    }
    pid_t child = fork();
    if (child < 0) {
        agent_log("fork: %s", strerror(errno));
        return;
    }
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild == 0) {
            // Detached: the host's connection and the listening socket stay the agent's alone.
            close_range(3, ~0U, 0);
            setsid();
            unsigned delay = current_system()->power_delay_seconds;
            if (delay)
                sleep(delay);
            run_power_chain(restart);
        }
        _exit(0);
    }
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
}

}
