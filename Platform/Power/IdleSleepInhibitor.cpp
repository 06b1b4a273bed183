#include "Platform/Power/IdleSleepInhibitor.h"

#include "Platform/Core/Logger.h"
#include "Platform/Process/ChildProcess.h"

#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace qm {

namespace {

    class ChildAssertion : public IdleSleepAssertion {
    public:
        explicit ChildAssertion(std::shared_ptr<ChildProcess> process)
            : m_process(std::move(process))
        {
        }
        ~ChildAssertion() override
        {
            m_process->terminate();
            m_process->waitForExit();
        }

    private:
        std::shared_ptr<ChildProcess> m_process;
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
    // Standard error stays ours, so the tool's own complaints reach the log.
    SpawnOptions options;
    options.error = STDERR_FILENO;
    try {
        return std::make_unique<ChildAssertion>(ChildProcess::spawn(arguments, options));
    } catch (const std::system_error& error) {
        appLogger("power").error("keep-awake: couldn't start %s: %s", m_tool.c_str(), error.what());
        return nullptr;
    }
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
