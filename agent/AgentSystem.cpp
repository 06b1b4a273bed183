#include "agent/AgentSystem.h"

#include <ifaddrs.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace qm::agent {

static int real_get_time(struct timeval* now)
{
    return gettimeofday(now, nullptr);
}

static int real_set_time(const struct timeval* time)
{
    return settimeofday(time, nullptr);
}

static int real_make_folder(const char* path, unsigned mode)
{
    return mkdir(path, static_cast<mode_t>(mode));
}

static int real_mount_share(const char* tag, const char* path, int read_only)
{
    return mount(tag, path, "virtiofs", read_only ? MS_RDONLY : 0, nullptr);
}

static const agent_system real = {
    real_get_time,
    real_set_time,
    real_make_folder,
    real_mount_share,
    getifaddrs,
    freeifaddrs,
    "/proc/self/mounts",
    { "/etc/os-release", "/usr/lib/os-release" },
    fixed_program_path,
    1,
};

static const agent_system* chosen = &real;

const agent_system* real_system()
{
    return &real;
}

const agent_system* current_system()
{
    return chosen;
}

void use_system(const agent_system* system)
{
    chosen = system ? system : &real;
}

}
