#pragma once

#include <sys/time.h>

struct ifaddrs;

namespace qm::agent {

// Root programs are looked up only here, never in an inherited search path.
inline constexpr const char* fixed_program_path = "/usr/sbin:/usr/bin:/sbin:/bin";

// What the agent asks of the guest system for the actions that change it or read its state.
// The program uses real_system(); tests swap in their own so they never set this machine's
// clock, mount anything or power it off.
struct agent_system {
    int (*get_time)(struct timeval* now);
    int (*set_time)(const struct timeval* time);
    int (*make_folder)(const char* path, unsigned mode);
    int (*mount_share)(const char* tag, const char* path, int read_only);
    int (*list_interfaces)(struct ifaddrs** list);
    void (*free_interfaces)(struct ifaddrs* list);
    const char* mount_table_path;
    const char* os_release_paths[2];
    // Colon-separated folders searched for the power commands.
    const char* program_path;
    // The pause before a power action, so that the reply reaches the host first.
    unsigned power_delay_seconds;
};

const agent_system* real_system();
// The system the agent acts on; real_system() unless a test chose another.
const agent_system* current_system();
void use_system(const agent_system* system);

}
