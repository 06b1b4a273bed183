#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <thread>

namespace qm {
namespace {

    TEST(ChildProcess, ReportsExitStatusAndSignals)
    {
        struct Case {
            std::vector<std::string> arguments;
            int32_t status;
        } cases[] = {
            { { "/bin/true" }, 0 },
            { { "/bin/sh", "-c", "exit 3" }, 3 },
            { { "/bin/sh", "-c", "kill -KILL $$" }, 128 + SIGKILL },
        };
        for (const auto& test : cases) {
            std::atomic<int32_t> reported = -2;
            auto process = ChildProcess::spawn(test.arguments, {}, [&](int32_t status) { reported = status; });
            EXPECT_EQ(process->waitForExit(), test.status) << test.arguments.back();
            EXPECT_FALSE(process->isRunning());
            EXPECT_EQ(process->exitStatus(), test.status);
            for (int i = 0; i < 200 && reported == -2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(reported, test.status);
        }
        auto sleeper = ChildProcess::spawn({ "/bin/sleep", "30" });
        EXPECT_TRUE(sleeper->isRunning());
        sleeper->terminate();
        EXPECT_EQ(sleeper->waitForExit(), 128 + SIGTERM);
        sleeper->kill(); // reaped: nothing is signalled
    }

    TEST(ChildProcess, RefusesWhatItCantStart)
    {
        EXPECT_THROW(ChildProcess::spawn({ "/nonexistent/program" }), std::system_error);
        EXPECT_THROW(ChildProcess::spawn({}), std::system_error);
        // No shell reads the words: a word with shell syntax is one argument.
        auto result = runProgram({ "/bin/ls", "/nonexistent; echo hi" }, 4096);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.errorOutput.find("hi\n"), std::string::npos);
    }

    // What we ignore stays ours: the program gets SIGPIPE at its default, and only its streams.
    TEST(ChildProcess, StartsWithDefaultSignalsAndOnlyItsStreams)
    {
        TemporaryFolder folder;
        auto report = folder.path() / "status";
        FileDescriptor output(::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        FileDescriptor stray(::open("/dev/null", O_RDONLY)); // not close-on-exec
        ASSERT_GE(stray.get(), 3);
        auto previous = std::signal(SIGPIPE, SIG_IGN);
        SpawnOptions options;
        options.output = output.get();
        options.workingFolder = folder.path();
        auto process = ChildProcess::spawn(
            { "/bin/sh", "-c", "grep SigIgn /proc/self/status; ls /proc/self/fd | wc -l; pwd" }, options);
        std::signal(SIGPIPE, previous);
        ASSERT_EQ(process->waitForExit(), 0);
        auto text = FileIO::read(report);
        auto ignored = std::stoull(text.substr(text.find(':') + 1, text.find('\n')), nullptr, 16);
        EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << text;
        // ls sees its three streams and the folder it reads.
        EXPECT_NE(text.find("\n4\n"), std::string::npos) << text;
        EXPECT_NE(text.find(folder.path().string()), std::string::npos) << text;
    }

    TEST(ChildProcess, RunsAProgramAndKeepsTheStartOfItsErrors)
    {
        auto result = runProgram({ "/bin/sh", "-c", "echo out; printf 'abcdefgh' >&2; exit 2" }, 5);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.errorOutput, "abcde");
        EXPECT_EQ(runProgram({ "/bin/true" }, 5).status, 0);
    }

}
}
