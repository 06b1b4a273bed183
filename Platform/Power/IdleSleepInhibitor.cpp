#include "Platform/Power/IdleSleepInhibitor.h"

#include "Platform/Core/ArgumentVector.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/SpawnAttributes.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qm {

namespace {

    class ChildAssertion : public IdleSleepAssertion {
    public:
        explicit ChildAssertion(pid_t pid)
            : m_pid(pid)
        {
        }
        ~ChildAssertion() override
        {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        }

    private:
        pid_t m_pid;
    };

    class NoInhibitor : public IdleSleepInhibitor {
    public:
        std::unique_ptr<IdleSleepAssertion> create(const std::string&) override { return nullptr; }
    };

}

LogindIdleInhibitor::LogindIdleInhibitor(std::string tool, std::string runtimeFolder)
    : m_tool(std::move(tool))
    , m_runtimeFolder(std::move(runtimeFolder))
{
}

bool LogindIdleInhibitor::isAvailable() const
{
    struct stat info { };
    return ::access(m_tool.c_str(), X_OK) == 0 && ::stat(m_runtimeFolder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::unique_ptr<IdleSleepAssertion> LogindIdleInhibitor::create(const std::string& reason)
{
    if (!isAvailable())
        return nullptr;
    std::vector<std::string> arguments { m_tool, "--what=idle", "--who=Quillmoor", "--why=" + reason, "--mode=block",
        "/bin/sleep", "infinity" };
    ArgumentVector argv(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    SpawnAttributes attributes;
    pid_t pid = 0;
    int result = posix_spawn(&pid, m_tool.c_str(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        appLogger("power").error("keep-awake: couldn't start %s: %d", m_tool.c_str(), result);
        return nullptr;
    }
    return std::make_unique<ChildAssertion>(pid);
}

std::shared_ptr<IdleSleepInhibitor> IdleSleepInhibitor::system()
{
    auto logind = std::make_shared<LogindIdleInhibitor>();
    if (logind->isAvailable())
        return logind;
    appLogger("power").info("keep-awake: no logind on this host; idle sleep can't be held off");
    return std::make_shared<NoInhibitor>();
}

}
