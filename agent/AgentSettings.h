#pragma once

#include <cstdint>

namespace qm::agent {

inline constexpr const char* agent_version = "1.0.0";
inline constexpr int protocol_number = 1;
inline constexpr uint32_t default_port = 18499;
inline constexpr const char* default_config_path = "/etc/quillmoor-agent.conf";
inline constexpr uint32_t host_cid = 2;
inline constexpr unsigned line_capacity = 65536;

// Process-wide settings, fixed once the command line has been read.
struct agent_settings {
    uint32_t port;
    int port_given;
    const char* config_path;
    int stdio;
    int dry_run;
    int verbose;
    // Where log lines go; standard error in the program, a capture file in tests, none when negative.
    int log_fd;
};

extern agent_settings settings;

// Puts the settings back to their start-up values.
void reset_settings();

// One line on the log: the prefix, the formatted message and a newline, in a single write.
void agent_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs "out of memory" and ends the program with exit code 1.
[[noreturn]] void out_of_memory();

}
