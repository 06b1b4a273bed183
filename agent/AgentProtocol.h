#pragma once

#include "agent/TextBuffer.h"

#include <cstddef>
#include <cstdint>

struct ifaddrs;

namespace qm::agent {

inline constexpr int max_interfaces = 32;
inline constexpr int64_t earliest_epoch_ms = 1577836800000; // 2020-01-01T00:00:00Z
inline constexpr int64_t latest_epoch_ms = 7258118400000; // 2200-01-01T00:00:00Z

// The fields taken from one request line.
struct agent_request {
    int has_id;
    int64_t id;
    char op[32];
    int has_epoch_ms;
    int64_t epoch_ms;
};

// The one client being served: a vsock connection, or standard input and output.
struct agent_client {
    int input_fd;
    int output_fd;
    char* line;
    size_t length;
    int discarding;
};

enum class power_action { none, power_off, restart };

int parse_request(const char* line, size_t length, agent_request* request);
// Builds the reply line (newline included) for one request line; tells which power action follows it.
power_action build_reply(const char* line, size_t length, text_buffer* reply);
// Appends the "interfaces" member for the given interface list (null when it could not be read).
void append_interfaces(text_buffer* text, const struct ifaddrs* list);
// The PRETTY_NAME value of an os-release file, or an empty text.
void read_pretty_name(const char* path, char* name, size_t size);
// Takes bytes the client sent, answering each complete line; -1 when a reply could not be written.
int take_client_bytes(agent_client* client, const char* bytes, size_t count);
// Reads once from the client and answers what arrived; -1 when the client has ended.
int serve_client(agent_client* client);

}
