#pragma once

#include "agent/AgentProtocol.h"

#include <cstdint>
#include <cstdio>

namespace qm::agent {

// Where host connections come from. The program listens on vsock; tests hand the same loop a
// Unix socket, since vsock has no loopback here.
struct agent_listener {
    int fd;
    // Accepts one connection (closed on exec) and tells the peer's context identifier; -1 on failure.
    int (*accept_connection)(agent_listener* listener, uint32_t* cid);
    void* context;
};

inline constexpr int keep_running = -1;

void print_usage(FILE* stream);
void print_version();
// Reads the command line into the settings; keep_running, or the exit code to end with.
int parse_arguments(int count, char** arguments);
// Opens the vsock listener on the port; logs and returns -1 when it can't.
int open_vsock_listener(uint32_t port, agent_listener* listener);
// One pass of the poll loop; -1 when poll failed (logged).
int poll_once(agent_listener* listener, agent_client* client);

// Where the host reaches the agent when the VM has no vsock device: a virtio console port.
inline constexpr const char* virtio_port_path = "/dev/virtio-ports/app.tarnwell.quillmoor.agent";
// Serves the host over the port until it goes away (the host disconnected or the port vanished);
// 0 when the port could be opened, -1 when it couldn't.
int serve_port_once(const char* path, agent_client* client);
int agent_main(int count, char** arguments);

}
