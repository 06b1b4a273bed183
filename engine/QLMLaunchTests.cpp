#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Starts a program with our standard output, and its standard error into `errorFile` (ours when
// none is named).
std::shared_ptr<qm::ChildProcess> spawn(const std::vector<std::string>& arguments, const fs::path& errorFile = {})
{
    qm::FileDescriptor errors;
    qm::SpawnOptions options;
    options.output = STDOUT_FILENO;
    options.error = STDERR_FILENO;
    if (!errorFile.empty())
        options.error = (errors = qm::PeerProgram::openForWriting(errorFile)).get();
    return qm::ChildProcess::spawn(arguments, options);
}

// For the orphans this process adopts: they are none of the process facility's children.
int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return status;
}

std::string launcher()
{
    return QLM_LAUNCH_PATH;
}
std::string ourPID()
{
    return std::to_string(::getpid());
}

std::string exePath(pid_t pid)
{
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// Polls until the process runs the program, or two seconds pass: exec has no event to wait on.
bool waitUntilRunning(pid_t pid, const std::string& program)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (exePath(pid) == program)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string sleepProgram()
{
    return fs::canonical("/usr/bin/sleep").string();
}

TEST(QLMLaunch, RefusesBadUsage)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        { "nothing", {} },
        { "no program", { ourPID(), "--" } },
        { "no separator", { ourPID(), "/usr/bin/true" } },
        { "wrong separator", { ourPID(), "-", "/usr/bin/true" } },
        { "pid not a number", { "12a", "--", "/usr/bin/true" } },
        { "negative pid", { "-5", "--", "/usr/bin/true" } },
        { "pid zero", { "0", "--", "/usr/bin/true" } },
        { "pid too large", { "99999999999", "--", "/usr/bin/true" } },
        { "empty program", { ourPID(), "--", "" } },
        { "option without separator", { ourPID(), "--keep-groups", "/usr/bin/true" } },
        { "option without program", { ourPID(), "--keep-groups", "--" } },
        { "unknown option", { ourPID(), "--keep", "--", "/usr/bin/true" } },
    };
    qm::TemporaryFolder folder;
    for (const auto& test : cases) {
        std::vector<std::string> arguments { launcher() };
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        auto errors = folder.path() / "stderr";
        EXPECT_EQ(spawn(arguments, errors)->waitForExit(), 64) << test.name;
        std::ifstream in(errors);
        std::string line;
        std::getline(in, line);
        EXPECT_TRUE(line.starts_with("usage: qlm-launch")) << test.name << ": " << line;
    }
}

TEST(QLMLaunch, PassesTheProgramsExitStatusThrough)
{
    struct Case {
        std::vector<std::string> program;
        int status;
    } cases[] = {
        { { "/usr/bin/true" }, 0 },
        { { "/usr/bin/false" }, 1 },
        { { "/bin/sh", "-c", "exit 7" }, 7 },
        { { "/bin/sh", "-c", "exit \"$#\"", "sh", "a", "b", "c" }, 3 }, // arguments arrive unchanged
        { { "/nonexistent/program" }, 127 },
    };
    for (const auto& test : cases) {
        std::vector<std::string> arguments { launcher(), ourPID(), "--" };
        arguments.insert(arguments.end(), test.program.begin(), test.program.end());
        EXPECT_EQ(spawn(arguments, "/dev/null")->waitForExit(), test.status) << test.program.back();
    }
}

TEST(QLMLaunch, TheLaunchedProcessIsTheProgramAndEndsOnSIGTERM)
{
    auto launched = spawn({ launcher(), ourPID(), "--", "/usr/bin/sleep", "20" });
    pid_t pid = launched->pid();
    bool running = waitUntilRunning(pid, sleepProgram());
    std::string exe = exePath(pid);
    launched->terminate();
    EXPECT_EQ(launched->waitForExit(), 128 + SIGTERM);
    EXPECT_TRUE(running) << "/proc/" << pid << "/exe is " << exe;
}

TEST(QLMLaunch, KeepGroupsLetsAProgramDropGroupsInAUserNamespace)
{
    // In a user namespace of one's own the kernel refuses setgroups, root or not; virtiofsd quits on that.
    for (const char* tool : { "unshare", "setpriv" })
        if (!qm::PeerProgram::exists(tool))
            GTEST_SKIP() << tool << " is not installed";
    std::vector<std::string> program { "/usr/bin/unshare", "--user", "--map-root-user", "--", "/usr/bin/setpriv",
        "--clear-groups", "--", "/usr/bin/true" };
    qm::TemporaryFolder folder;
    auto errors = folder.path() / "stderr";
    std::vector<std::string> plain { launcher(), ourPID(), "--" };
    plain.insert(plain.end(), program.begin(), program.end());
    EXPECT_NE(spawn(plain, errors)->waitForExit(), 0) << "setgroups worked without the option";
    EXPECT_NE(qm::FileIO::read(errors).find("setgroups"), std::string::npos) << qm::FileIO::read(errors);

    std::vector<std::string> kept { launcher(), ourPID(), "--keep-groups", "--" };
    kept.insert(kept.end(), program.begin(), program.end());
    EXPECT_EQ(spawn(kept, errors)->waitForExit(), 0) << qm::FileIO::read(errors);
}

TEST(QLMLaunch, RefusesWhenTheParentIsNotTheApplication)
{
    qm::TemporaryFolder folder;
    auto errors = folder.path() / "stderr";
    // Process 1 is alive but isn't our launcher's parent.
    EXPECT_EQ(spawn({ launcher(), "1", "--", "/usr/bin/true" }, errors)->waitForExit(), 70);
    std::ifstream in(errors);
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find("is gone"), std::string::npos) << line;
}

TEST(QLMLaunch, TheProgramEndsWhenTheApplicationDies)
{
    // Orphans become our children, so we can wait for the launched program once its parent is gone.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    qm::TemporaryFolder folder;
    auto pidFile = folder.path() / "pid";
    // A stand-in application: it launches sleep through the launcher with its own pid, waits
    // until sleep runs, reports its pid and exits.
    std::string script
        = "\"$1\" $$ -- /usr/bin/sleep 20 & p=$!; i=0; "
          "while [ \"$(readlink /proc/$p/exe)\" != \"$2\" ] && [ $i -lt 400 ]; do sleep 0.005; i=$((i+1)); done; "
          "echo $p > \"$3\"";
    ASSERT_EQ(spawn({ "/bin/sh", "-c", script, "sh", launcher(), sleepProgram(), pidFile.string() })->waitForExit(), 0);
    std::ifstream in(pidFile);
    pid_t launched = 0;
    in >> launched;
    ASSERT_GT(launched, 0);
    int status = waitFor(launched);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the program outlived the application";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}
