#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::agent {

inline constexpr int max_mounts = 16;
inline constexpr size_t max_config_bytes = 65536;
inline constexpr size_t max_config_line = 511;

// One shared folder to mount: a virtio file-system tag and where it goes.
struct mount_entry {
    char tag[40];
    char path[256];
    int read_only;
};

// The parsed configuration file.
struct agent_config {
    mount_entry mounts[max_mounts];
    int mount_count;
    uint32_t port;
    int port_set;
};

// A port in decimal, "0x" hexadecimal or leading-zero octal, 1 to 4294967295, the whole text consumed.
int parse_port(const char* text, size_t length, uint32_t* port);
int valid_tag(const char* text, size_t length);
int valid_path(const char* text, size_t length);
// Parses configuration text (at most its first 64 KiB), logging each bad line.
void parse_config_text(const char* text, size_t length, agent_config* config);
// Reads the file named by the settings' configuration path; never fails.
void read_config(agent_config* config);

}
