// Agent request stream: framing, the request reader and the replies, with a system that changes nothing.
#include "agent/AgentProtocol.h"
#include "agent/AgentSettings.h"
#include "agent/AgentSystem.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace qm::agent;

static int refuse_time(const struct timeval*)
{
    errno = EPERM;
    return -1;
}

static int refuse_folder(const char*, unsigned)
{
    errno = EROFS;
    return -1;
}

static int refuse_mount(const char*, const char*, int)
{
    errno = ENOENT;
    return -1;
}

static int no_interfaces(struct ifaddrs**)
{
    errno = ENOSYS;
    return -1;
}

static void free_nothing(struct ifaddrs*) { }

static int fixed_time(struct timeval* now)
{
    now->tv_sec = 1700000000;
    now->tv_usec = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const agent_system quiet = {
        fixed_time,
        refuse_time,
        refuse_folder,
        refuse_mount,
        no_interfaces,
        free_nothing,
        "/nonexistent/mounts",
        { "/nonexistent/os-release", "/nonexistent/os-release" },
        "/nonexistent",
        0,
    };
    use_system(&quiet);
    reset_settings();
    settings.log_fd = -1;
    settings.dry_run = 1;
    settings.config_path = "/nonexistent/quillmoor-agent.conf";
    static char* line = static_cast<char*>(malloc(line_capacity));
    int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    agent_client client = { -1, sink, line, 0, 0 };
    take_client_bytes(&client, reinterpret_cast<const char*>(data), size);
    close(sink);
    return 0;
}
