#include "agent/AgentProgram.h"

#include "agent/AgentConfig.h"
#include "agent/AgentSettings.h"
#include "agent/AgentSystem.h"
#include "agent/SystemActions.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

// Needs sockaddr from <sys/socket.h> first.
#include <linux/vm_sockets.h>
#include <unistd.h>

namespace qm::agent {

void print_usage(FILE* stream)
{
    fprintf(stream, "usage: quillmoor-agent [--port N] [--config PATH] [--stdio] [--dry-run] [--verbose]\n");
    fprintf(stream, "       quillmoor-agent --version\n");
    fprintf(stream, "Answers the Quillmoor app over virtio-vsock (default port %u). See %s.\n", default_port,
        default_config_path);
    fflush(stream);
}

void print_version()
{
    printf("quillmoor-agent %s (protocol %d)\n", agent_version, protocol_number);
    fflush(stdout);
}

int parse_arguments(int count, char** arguments)
{
    for (int i = 1; i < count; ++i) {
        const char* argument = arguments[i];
        if (strcmp(argument, "--version") == 0) {
            print_version();
            return 0;
        }
        if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) {
            print_usage(stdout);
            return 0;
        }
        if (strcmp(argument, "--stdio") == 0) {
            settings.stdio = 1;
        } else if (strcmp(argument, "--dry-run") == 0) {
            settings.dry_run = 1;
        } else if (strcmp(argument, "--verbose") == 0) {
            settings.verbose = 1;
        } else if (strcmp(argument, "--port") == 0 && i + 1 < count) {
            const char* value = arguments[++i];
            if (parse_port(value, strlen(value), &settings.port) < 0) {
                print_usage(stderr);
                return 64;
            }
            settings.port_given = 1;
        } else if (strcmp(argument, "--config") == 0 && i + 1 < count) {
            settings.config_path = arguments[++i];
        } else {
            print_usage(stderr);
            return 64;
        }
    }
    return keep_running;
}

static int accept_vsock(agent_listener* listener, uint32_t* cid)
{
    struct sockaddr_vm peer;
    socklen_t length = sizeof peer;
    memset(&peer, 0, sizeof peer);
    int fd = accept4(listener->fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    *cid = peer.svm_cid;
    return fd;
}

int open_vsock_listener(uint32_t port, agent_listener* listener)
{
    int fd = socket(AF_VSOCK, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        agent_log("vsock unavailable: %s (does this VM have a virtio socket device?)", strerror(errno));
        return -1;
    }
    struct sockaddr_vm address;
    memset(&address, 0, sizeof address);
    address.svm_family = AF_VSOCK;
    address.svm_cid = VMADDR_CID_ANY;
    address.svm_port = port;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || listen(fd, 4) < 0) {
        agent_log("can't listen on vsock port %u: %s", port, strerror(errno));
        close(fd);
        return -1;
    }
    agent_log("version %s listening on vsock port %u", agent_version, port);
    listener->fd = fd;
    listener->accept_connection = accept_vsock;
    listener->context = nullptr;
    return 0;
}

static void end_client(agent_client* client)
{
    if (client->input_fd >= 0)
        close(client->input_fd);
    client->input_fd = -1;
    client->output_fd = -1;
    client->length = 0;
    client->discarding = 0;
}

int poll_once(agent_listener* listener, agent_client* client)
{
    struct pollfd fds[2];
    fds[0] = { listener->fd, POLLIN, 0 };
    int polled = client->input_fd;
    nfds_t count = 1;
    if (polled >= 0) {
        fds[1] = { polled, POLLIN, 0 };
        count = 2;
    }
    if (poll(fds, count, -1) < 0) {
        if (errno == EINTR)
            return 0;
        agent_log("poll: %s", strerror(errno));
        return -1;
    }
    bool replaced = false;
    if (fds[0].revents & POLLIN) {
        uint32_t cid = 0;
        int fd = listener->accept_connection(listener, &cid);
        if (fd >= 0) {
            if (cid == host_cid) {
                end_client(client);
                client->input_fd = fd;
                client->output_fd = fd;
                replaced = true;
            } else {
                agent_log("refused a connection from CID %u", cid);
                close(fd);
            }
        }
    }
    // A replaced client's turn ends here; the new one is served once poll reports it readable.
    if (polled >= 0 && !replaced && (fds[1].revents & (POLLIN | POLLERR | POLLHUP))) {
        if (serve_client(client) < 0)
            end_client(client);
    }
    return 0;
}

int serve_port_once(const char* path, agent_client* client)
{
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    client->input_fd = fd;
    client->output_fd = fd;
    client->length = 0;
    client->discarding = 0;
    // A port whose host side is not connected reads as ended; the caller opens it again later.
    while (serve_client(client) == 0) { }
    end_client(client);
    return 0;
}

static int serve_port(const char* path)
{
    char* line = static_cast<char*>(malloc(line_capacity));
    if (!line)
        return 1;
    agent_client client = { -1, -1, line, 0, 0 };
    agent_log("version %s serving %s", agent_version, path);
    for (;;) {
        // Every line of a connection gets its reply before the host goes; then wait for the next host.
        if (serve_port_once(path, &client) < 0 && errno != ENOENT && errno != ENXIO && errno != EBUSY)
            agent_log("can't open %s: %s", path, strerror(errno));
        sleep(1);
    }
}

static int serve_stdio()
{
    char* line = static_cast<char*>(malloc(line_capacity));
    if (!line)
        return 1;
    agent_client client = { 0, 1, line, 0, 0 };
    while (serve_client(&client) == 0) { }
    free(line);
    return 0;
}

int agent_main(int count, char** arguments)
{
    int result = parse_arguments(count, arguments);
    if (result != keep_running)
        return result;
    signal(SIGPIPE, SIG_IGN);
    // Children run as root: give them a search path of system folders only.
    setenv("PATH", fixed_program_path, 1);
    if (settings.stdio)
        return serve_stdio();

    agent_config config;
    read_config(&config);
    uint32_t port = settings.port_given ? settings.port : config.port_set ? config.port : default_port;
    text_buffer mounts = {};
    mount_shares(&config, &mounts);
    if (settings.verbose)
        agent_log("startup mounts%s", mounts.data);
    text_free(&mounts);

    // The host gives the VM either a vsock device or this port, never both.
    if (!settings.port_given && access(virtio_port_path, F_OK) == 0)
        return serve_port(virtio_port_path);

    agent_listener listener;
    if (open_vsock_listener(port, &listener) < 0)
        return 1;
    char* line = static_cast<char*>(malloc(line_capacity));
    if (!line) {
        close(listener.fd);
        return 1;
    }
    agent_client client = { -1, -1, line, 0, 0 };
    while (poll_once(&listener, &client) == 0) { }
    free(line);
    close(listener.fd);
    return 1;
}

}
