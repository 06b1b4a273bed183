#pragma once

// Helpers for the agent's tests: a log capture, a steerable system and a process runner.
#include "Platform/Core/ArgumentVector.h"
#include "agent/AgentSettings.h"
#include "agent/AgentSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qm::agent::testing {

// Sends the agent's log lines to a memory file for the life of the object.
class LogCapture {
public:
    LogCapture()
        : m_fd(memfd_create("agent-log", MFD_CLOEXEC))
    {
        settings.log_fd = m_fd;
    }
    ~LogCapture()
    {
        settings.log_fd = 2;
        close(m_fd);
    }
    std::string text() const
    {
        std::string all;
        char buffer[4096];
        off_t offset = 0;
        ssize_t n;
        while ((n = pread(m_fd, buffer, sizeof buffer, offset)) > 0) {
            all.append(buffer, static_cast<size_t>(n));
            offset += n;
        }
        return all;
    }

private:
    int m_fd;
};

// What the fake system answers and what it was asked; one per test process.
struct FakeSystemState {
    struct timeval now = { 1700000000, 0 };
    std::vector<long long> setTimes;
    int setTimeError = 0;
    int mountError = 0;
    std::vector<std::string> mounts;
    const struct ifaddrs* interfaces = nullptr;
    int listError = 0;
};

inline FakeSystemState fake;

inline agent_system fakeSystem(const char* mountTable = "/nonexistent/mounts")
{
    agent_system system = *real_system();
    system.get_time = [](struct timeval* now) {
        *now = fake.now;
        return 0;
    };
    system.set_time = [](const struct timeval* time) {
        if (fake.setTimeError) {
            errno = fake.setTimeError;
            return -1;
        }
        fake.setTimes.push_back(static_cast<long long>(time->tv_sec) * 1000 + time->tv_usec / 1000);
        return 0;
    };
    system.mount_share = [](const char* tag, const char* path, int readOnly) {
        if (fake.mountError) {
            errno = fake.mountError;
            return -1;
        }
        fake.mounts.push_back(std::string(tag) + " " + path + (readOnly ? " ro" : " rw"));
        return 0;
    };
    system.list_interfaces = [](struct ifaddrs** list) {
        if (fake.listError) {
            errno = fake.listError;
            return -1;
        }
        *list = const_cast<struct ifaddrs*>(fake.interfaces);
        return 0;
    };
    system.free_interfaces = [](struct ifaddrs*) {};
    system.mount_table_path = mountTable;
    system.os_release_paths[0] = "/nonexistent/os-release";
    system.os_release_paths[1] = "/nonexistent/usr-os-release";
    system.program_path = "/nonexistent";
    system.power_delay_seconds = 0;
    return system;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program with the given standard input, collecting its output through files in `folder`.
inline ProcessResult runProcess(
    const std::vector<std::string>& arguments, const std::string& input, const std::string& folder)
{
    std::string inPath = folder + "/process.in", outPath = folder + "/process.out", errPath = folder + "/process.err";
    writeFile(inPath, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ArgumentVector argv(arguments);
    ProcessResult result;
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

inline bool havePython(const std::string& folder)
{
    return runProcess({ "python3", "-c", "pass" }, "", folder).status == 0;
}

inline bool haveProgram(const char* name)
{
    for (const char* folder : { "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin" }) {
        if (access((std::string(folder) + "/" + name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Moves this process (a forked child, which has one thread) into new namespaces of `kinds` owned
// by a user namespace of its own, where it is root over them alone: what an unprivileged user may
// do. Empty when done, otherwise why not.
inline std::string enterOwnNamespaces(int kinds)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | kinds) < 0)
        return std::string("unshare: ") + strerror(errno);
    // Each map takes one write.
    auto put = [](const char* path, const std::string& text) {
        int fd = open(path, O_WRONLY | O_CLOEXEC);
        bool done = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
        if (fd >= 0)
            close(fd);
        return done;
    };
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")
        || !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        return std::string("the user namespace's root couldn't be mapped: ") + strerror(errno);
    return {};
}

}
