#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace qm {
namespace {

    // The one descriptor a program inherits arrives as its descriptor 3, whatever number it had
    // here (3 included, whose close-on-exec flag a dup2 onto itself would keep), and nothing else.
    TEST(ChildProcess, PassesOnTheInheritedDescriptorAsThree)
    {
        TemporaryFolder folder;
        auto marker = folder.path() / "marker";
        auto output = folder.path() / "out";
        FileIO::writeAtomically(marker, "");
        auto seenAsThree = [&](int inherited) {
            FileDescriptor out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            SpawnOptions options;
            options.output = out.get();
            options.inherited = inherited;
            auto process = ChildProcess::spawn(
                { "/bin/sh", "-c", "readlink /proc/self/fd/3; cd /proc/self/fd && echo *" }, options);
            EXPECT_EQ(process->waitForExit(), 0);
            return FileIO::read(output);
        };
        // 4 is the listing's own folder.
        const std::string expected = marker.string() + "\n0 1 2 3 4\n";

        FileDescriptor opened(::open(marker.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(opened.isOpen());
        FileDescriptor high(::fcntl(opened.get(), F_DUPFD_CLOEXEC, 10));
        EXPECT_EQ(seenAsThree(high.get()), expected);

        // The same file numbered 3 here; whatever 3 was is put back afterwards.
        FileDescriptor saved;
        if (opened.get() != 3) {
            saved.reset(::fcntl(3, F_DUPFD_CLOEXEC, 10));
            ASSERT_EQ(::dup3(opened.get(), 3, O_CLOEXEC), 3);
        }
        EXPECT_EQ(seenAsThree(3), expected);
        if (saved.isOpen())
            ::dup3(saved.get(), 3, O_CLOEXEC);
        else if (opened.get() != 3)
            ::close(3);
    }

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

    TEST(ChildProcess, SaysAnExitInWords)
    {
        struct Case {
            int32_t status;
            const char* words;
        } cases[] = {
            { 0, "exited with status 0" },
            { 1, "exited with status 1" },
            { 128, "exited with status 128" },
            { 128 + SIGKILL, "was ended by the signal SIGKILL (killed)" },
            { 128 + SIGSEGV, "was ended by the signal SIGSEGV (segmentation fault)" },
            { 128 + SIGTERM, "was ended by the signal SIGTERM (terminated)" },
            { 255, "exited with status 255" },
        };
        for (auto& test : cases)
            EXPECT_EQ(exitInWords(test.status), test.words) << test.status;
        // What a killed program's status reads as.
        auto killed = ChildProcess::spawn({ "/bin/sh", "-c", "kill -KILL $$" });
        EXPECT_EQ(exitInWords(killed->waitForExit()), "was ended by the signal SIGKILL (killed)");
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

    // A program started in a session of its own leads it; otherwise it stays in ours.
    TEST(ChildProcess, StartsASessionOfItsOwnWhenAsked)
    {
        for (bool own : { false, true }) {
            SpawnOptions options;
            options.newSession = own;
            auto process = ChildProcess::spawn({ "/bin/sleep", "5" }, options);
            pid_t session = ::getsid(process->pid());
            process->kill();
            process->waitForExit();
            EXPECT_EQ(session == process->pid(), own) << "session " << session << " of " << process->pid();
            if (!own) {
                EXPECT_EQ(session, ::getsid(0));
            }
        }
    }

    // Ending a session reaches every process in it: one in a process group of its own and one
    // that ignores SIGTERM as well as the leader; a session that goes at SIGTERM ends at once.
    TEST(ChildProcess, EndingASessionEndsEveryProcessInIt)
    {
        TemporaryFolder folder;
        struct Case {
            const char* script;
            bool needsKill;
        };
        const Case cases[] = {
            { "sleep 600 & exec sleep 600", false },
            { "perl -e 'setpgrp; $SIG{TERM} = q(IGNORE); sleep 600' & trap '' TERM; sleep 600 & echo ready; wait",
                true },
        };
        for (const auto& test : cases) {
            SCOPED_TRACE(test.script);
            int pipeFDs[2];
            ASSERT_EQ(::pipe2(pipeFDs, O_CLOEXEC), 0);
            FileDescriptor readEnd(pipeFDs[0]), writeEnd(pipeFDs[1]);
            SpawnOptions options;
            options.newSession = true;
            options.output = writeEnd.get();
            auto process = ChildProcess::spawn({ "/bin/sh", "-c", test.script }, options);
            writeEnd.reset();
            if (test.needsKill) {
                char byte = 0;
                ASSERT_EQ(::read(readEnd.get(), &byte, 1), 1) << "the script didn't start its processes";
            }
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            size_t started = test.needsKill ? 3 : 2;
            while (processesInSession(process->pid()).size() < started && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_GE(processesInSession(process->pid()).size(), started);

            // Long enough, for a session that ends at SIGTERM, to tell ending at once from waiting it out.
            auto grace = test.needsKill ? std::chrono::milliseconds(500) : std::chrono::milliseconds(20000);
            auto began = std::chrono::steady_clock::now();
            process->endSession(grace);
            auto took = std::chrono::steady_clock::now() - began;
            EXPECT_TRUE(processesInSession(process->pid()).empty());
            EXPECT_EQ(process->waitForExit(), 128 + (test.needsKill ? SIGKILL : SIGTERM));
            if (test.needsKill)
                EXPECT_GE(took, grace);
            else
                EXPECT_LT(took, grace);
        }
    }

    constexpr const char* inPIDNamespace = "QUILLMOOR_TEST_IN_PID_NAMESPACE";

    // A process made with the id `id`, where that id is free: it leads a session of its own and
    // waits for a child there, writing the child's exit status to `status` should it end. None
    // (with errno) when the id is taken.
    pid_t takeOver(pid_t id, const std::filesystem::path& status)
    {
        std::string script = "sleep 600 & wait $!; echo $? > \"$0\"";
        std::string file = status.string();
        const char* argv[] = { "sh", "-c", script.c_str(), file.c_str(), nullptr };
        pid_t wanted = id;
        clone_args args {};
        args.exit_signal = SIGCHLD;
        args.set_tid = uint64_t(uintptr_t(&wanted));
        args.set_tid_size = 1;
        long made = ::syscall(SYS_clone3, &args, sizeof args);
        if (made == 0) {
            // Only calls that are safe between a clone and an exec.
            ::syscall(SYS_setsid);
            ::syscall(SYS_execve, "/bin/sh", argv, environ);
            ::_exit(127);
        }
        return pid_t(made);
    }

    // The session that took over `id` is left as it was (its child still there, unsignalled) and
    // then ended here.
    void expectUntouchedAndEnd(pid_t imposter, const std::filesystem::path& status)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (processesInSession(imposter).size() < 2 && !std::filesystem::exists(status)
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(std::filesystem::exists(status))
            << "the child of the session that took over the id ended with status " << FileIO::read(status);
        EXPECT_EQ(processesInSession(imposter).size(), 2u);
        ::kill(-imposter, SIGKILL);
        while (::waitpid(imposter, nullptr, 0) < 0 && errno == EINTR) { }
    }

    // A session whose leader has ended may have lost its id to another: ending it signals nobody
    // else's, both where the leader ended before (a copy that handed over and left) and where it
    // ends at the SIGTERM while the others are still waited for. Inside a PID namespace of its own,
    // as its root, the test makes a process with the very id the leader had.
    TEST(ChildProcess, EndingASessionNeverReachesOneThatTookOverItsId)
    {
        if (!std::getenv(inPIDNamespace)) {
            const std::vector<std::string> unshare { "/usr/bin/unshare", "--user", "--map-root-user", "--pid", "--fork",
                "--mount-proc" };
            auto words = unshare;
            words.push_back("/bin/true");
            if (runProgram(words, 0).status != 0)
                GTEST_SKIP() << "this account can't make a user and PID namespace here";
            words = { "/usr/bin/env", std::string(inPIDNamespace) + "=1" };
            words.insert(words.end(), unshare.begin(), unshare.end());
            words.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
            words.push_back("--gtest_filter=ChildProcess.EndingASessionNeverReachesOneThatTookOverItsId");
            auto inside = runProgramWithInput(words);
            EXPECT_EQ(inside.status, 0) << inside.output;
            EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
            return;
        }
        TemporaryFolder folder;
        SpawnOptions options;
        options.newSession = true;

        // Ended before: the id it had is still its own until its session has been ended.
        auto gone = ChildProcess::spawn({ "/bin/true" }, options);
        ASSERT_EQ(gone->waitForExit(), 0);
        auto status = folder.path() / "ended-before";
        pid_t imposter = takeOver(gone->pid(), status);
        if (imposter < 0) {
            EXPECT_EQ(errno, EEXIST);
            gone->endSession(std::chrono::milliseconds(300));
        } else {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (processesInSession(imposter).size() < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            gone->endSession(std::chrono::milliseconds(300));
        }
        // Afterwards the id is free for anyone, and ending the session again touches nothing.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (imposter < 0 && std::chrono::steady_clock::now() < deadline)
            imposter = takeOver(gone->pid(), status);
        ASSERT_GT(imposter, 0) << "the ended leader's id never came free";
        gone->endSession(std::chrono::milliseconds(300));
        expectUntouchedAndEnd(imposter, status);

        // Ending at the SIGTERM: whoever takes over the id while the rest of the session is waited
        // for is neither waited for nor killed.
        auto ending = ChildProcess::spawn({ "/bin/sh", "-c", "exec sleep 600" }, options);
        status = folder.path() / "ending";
        std::atomic<pid_t> taken = -1;
        std::atomic<bool> stop = false;
        std::thread race([&] {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!stop && std::chrono::steady_clock::now() < until) {
                if (pid_t made = takeOver(ending->pid(), status); made > 0) {
                    taken = made;
                    return;
                }
                std::this_thread::yield();
            }
        });
        ending->endSession(std::chrono::milliseconds(1000));
        EXPECT_EQ(ending->waitForExit(), 128 + SIGTERM);
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (taken < 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
        race.join();
        ASSERT_GT(taken.load(), 0) << "the ended leader's id never came free";
        expectUntouchedAndEnd(taken, status);
    }

    // A session leader whose exit handler holds the last handle to it is reaped once the handler
    // is done with it, rather than kept a zombie for a hold that nothing can end any more.
    TEST(ChildProcess, ALeaderWhoseHandlerHoldsItsLastHandleIsReaped)
    {
        int pipeFDs[2];
        ASSERT_EQ(::pipe2(pipeFDs, O_CLOEXEC), 0);
        FileDescriptor readEnd(pipeFDs[0]), writeEnd(pipeFDs[1]);
        SpawnOptions options;
        options.newSession = true;
        options.input = readEnd.get();
        auto process = ChildProcess::spawn({ "/bin/sh", "-c", "read line" }, options);
        readEnd.reset();
        pid_t pid = process->pid();
        std::atomic<bool> handled = false;
        process->setTerminationHandler([process, &handled](int32_t) { handled = true; });
        process.reset();
        writeEnd.reset();

        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool reaped = false;
        while (!reaped && std::chrono::steady_clock::now() < deadline) {
            siginfo_t info {};
            reaped = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
            if (!reaped)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(handled);
        EXPECT_TRUE(reaped) << "the leader " << pid << " is still a zombie";
    }

    TEST(ChildProcess, RunsAProgramAndKeepsTheStartOfItsErrors)
    {
        auto result = runProgram({ "/bin/sh", "-c", "echo out; printf 'abcdefgh' >&2; exit 2" }, 5);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.errorOutput, "abcde");
        EXPECT_EQ(runProgram({ "/bin/true" }, 5).status, 0);
    }

    // dash, which runs apt's hooks, can't even name a descriptor above 9: a stray one reaching a
    // child once broke every fresh guest-image build. Each way of starting a program passes on
    // only the three streams.
    TEST(ChildProcess, PassesOnNoDescriptorAboveTheStreams)
    {
        FileDescriptor stray(::fcntl(FileDescriptor(::open("/dev/null", O_RDONLY)).get(), F_DUPFD, 15));
        ASSERT_GE(stray.get(), 15);
        ASSERT_EQ(::fcntl(stray.get(), F_GETFD) & FD_CLOEXEC, 0);
        // 3 is the folder the shell's glob is reading; a descriptor passed on would take it first.
        const std::vector<std::string> listing { "/bin/sh", "-c", "cd /proc/self/fd && echo *" };

        TemporaryFolder folder;
        auto report = folder.path() / "fds";
        FileDescriptor output(::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        SpawnOptions options;
        options.output = output.get();
        ASSERT_EQ(ChildProcess::spawn(listing, options)->waitForExit(), 0);
        EXPECT_EQ(FileIO::read(report), "0 1 2 3\n");

        auto collected = runProgramWithInput(listing);
        EXPECT_EQ(collected.status, 0);
        EXPECT_EQ(collected.output, "0 1 2 3\n");

        auto errors = runProgram({ "/bin/sh", "-c", "cd /proc/self/fd && echo * >&2" }, 100);
        EXPECT_EQ(errors.errorOutput, "0 1 2 3\n");
    }

    TEST(ChildProcess, FeedsInputAndCollectsBothStreams)
    {
        // More than a pipe holds both ways, so feeding and reading must take turns.
        std::string input(1 << 20, 'x');
        auto echoed = runProgramWithInput({ "/bin/cat" }, input);
        EXPECT_EQ(echoed.status, 0);
        EXPECT_EQ(echoed.output, input);

        // A program that reads none of it ends us with no SIGPIPE.
        auto ignoring = runProgramWithInput({ "/bin/sh", "-c", "echo out; echo err >&2; exit 4" }, input);
        EXPECT_EQ(ignoring.status, 4);
        EXPECT_EQ(ignoring.output, "out\nerr\n");
        EXPECT_THROW(runProgramWithInput({ "/nonexistent/program" }), std::system_error);
    }

    TEST(ChildProcess, FindsProgramsOnThePath)
    {
        auto shell = findProgram("sh");
        ASSERT_TRUE(shell);
        EXPECT_TRUE(shell->is_absolute());
        EXPECT_TRUE(std::filesystem::equivalent(*shell, "/bin/sh"));
        EXPECT_EQ(findProgram("/bin/sh"), std::filesystem::path("/bin/sh"));
        EXPECT_FALSE(findProgram("no-such-program-here"));
        EXPECT_FALSE(findProgram("/etc/passwd")); // not executable
        EXPECT_FALSE(findProgram(""));
    }

}
}
