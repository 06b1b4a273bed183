#include "Platform/Core/FileIO.h"
#include "Platform/Core/InstanceLock.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Control/CLIAppLaunch.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace qm;

namespace {

CLIAppLaunch::Environment environmentOf(std::map<std::string, std::string> variables)
{
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
}

}

// A desktop counts only where its server accepts a connection: a variable left behind by a
// closed session, or one naming nothing, doesn't.
TEST(CLIAppLaunch, ADesktopIsReachableOnlyWhereItsServerAnswers)
{
    TemporaryFolder folder;
    auto compositor = folder.path() / "wayland-7";
    FileDescriptor listening = UnixSocket::create();
    UnixSocket::bind(listening.get(), compositor.string());
    UnixSocket::listen(listening.get(), 4);
    auto runtime = folder.path().string();

    struct Case {
        std::map<std::string, std::string> variables;
        bool reachable;
    };
    const Case cases[] = {
        { {}, false },
        { { { "WAYLAND_DISPLAY", compositor.string() } }, true },
        { { { "WAYLAND_DISPLAY", "wayland-7" }, { "XDG_RUNTIME_DIR", runtime } }, true },
        { { { "WAYLAND_DISPLAY", "wayland-7" } }, false },
        { { { "WAYLAND_DISPLAY", "wayland-9" }, { "XDG_RUNTIME_DIR", runtime } }, false },
        { { { "DISPLAY", ":65000" } }, false },
        { { { "DISPLAY", "unix:65000.0" } }, false },
        { { { "DISPLAY", "not a display" } }, false },
        { { { "DISPLAY", ":x" } }, false },
        { { { "WAYLAND_DISPLAY", "wayland-9" }, { "XDG_RUNTIME_DIR", runtime }, { "DISPLAY", ":65000" } }, false },
    };
    for (const auto& test : cases) {
        std::string named;
        for (auto& [name, value] : test.variables)
            named += name + "=" + value + " ";
        EXPECT_EQ(CLIAppLaunch::desktopReachable(environmentOf(test.variables)), test.reachable) << named;
    }
}

// Installed, the application is beside the tool in bin/; in the build tree it is in Quillmoor/
// beside cli/.
TEST(CLIAppLaunch, FindsTheApplicationBesideTheTool)
{
    TemporaryFolder folder;
    auto program = [&](const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        FileIO::writeAtomically(path, "#!/bin/true\n", 0755);
        return path;
    };
    auto installed = program(folder.path() / "usr/bin/Quillmoor");
    EXPECT_EQ(CLIAppLaunch::applicationBeside(folder.path() / "usr/bin/quillmoor"), installed);
    auto built = program(folder.path() / "build/Quillmoor/Quillmoor");
    EXPECT_EQ(CLIAppLaunch::applicationBeside(folder.path() / "build/cli/quillmoor"), built);
    // A file that can't be run is no application.
    std::filesystem::create_directories(folder.path() / "opt/bin");
    FileIO::writeAtomically(folder.path() / "opt/bin/Quillmoor", "", 0644);
    EXPECT_EQ(CLIAppLaunch::applicationBeside(folder.path() / "opt/bin/quillmoor"), std::nullopt);
    EXPECT_EQ(CLIAppLaunch::applicationBeside(folder.path() / "elsewhere/quillmoor"), std::nullopt);
}

namespace {

// The options of a start inside `folder`: its socket, lock and log there, never the user's.
CLIAppLaunch::Options optionsIn(
    const std::filesystem::path& folder, std::filesystem::path program, std::chrono::milliseconds answerTime)
{
    return { std::move(program), folder / "Control/control.sock", folder, answerTime, folder / "run/instance.lock",
        folder / "Background.log", std::chrono::milliseconds(300), {} };
}

// A program that marks that it was started, then waits.
std::filesystem::path markingProgram(const std::filesystem::path& folder)
{
    auto program = folder / "marking";
    FileIO::writeAtomically(
        program, "#!/bin/sh\ntouch \"" + (folder / "started").string() + "\"\nexec sleep 60\n", 0755);
    return program;
}

}

// A program that fails is given up at once, with what it wrote; one that ends well (another start
// was first) is waited for until the time is up, and no longer.
TEST(CLIAppLaunch, AStartThatNeverAnswersEndsWithinItsTime)
{
    TemporaryFolder folder;
    auto failing = folder.path() / "failing";
    FileIO::writeAtomically(failing, "#!/bin/sh\necho \"no display\" >&2\nexit 3\n", 0755);
    auto began = std::chrono::steady_clock::now();
    auto failed = CLIAppLaunch::start(optionsIn(folder.path(), failing, std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_EQ(failed,
        (CLIAppStartResult {
            CLIAppStart::failed, "It ended as it started, with exit status 3.", folder.path() / "Background.log" }));
    EXPECT_EQ(FileIO::read(folder.path() / "Background.log"), "no display\n");

    began = std::chrono::steady_clock::now();
    auto quiet = CLIAppLaunch::start(optionsIn(folder.path(), "/bin/true", std::chrono::milliseconds(800)));
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(quiet, (CLIAppStartResult { CLIAppStart::stoppedUnanswered, {}, {} })) << "nothing written, no log named";
    EXPECT_GE(took, std::chrono::milliseconds(800));
    EXPECT_LT(took, std::chrono::seconds(10));

    auto missing = folder.path() / "missing";
    EXPECT_EQ(CLIAppLaunch::start(optionsIn(folder.path(), missing, std::chrono::seconds(20))),
        (CLIAppStartResult {
            CLIAppStart::failed, "Starting “" + missing.string() + "” failed: No such file or directory.", {} }));
}

// A started copy that doesn't answer in time is ended with every process of the session it made,
// one that ignores SIGTERM in a process group of its own included; what it wrote stays in the log.
TEST(CLIAppLaunch, AStartThatTimesOutEndsEverythingItStarted)
{
    TemporaryFolder folder;
    auto program = folder.path() / "silent";
    FileIO::writeAtomically(program,
        "#!/bin/sh\necho $$ > \"" + (folder.path() / "pid").string()
            + "\"\necho \"no control socket\" >&2\nperl -e 'setpgrp; $SIG{TERM} = q(IGNORE); sleep 600' &\nexec sleep "
              "600\n",
        0755);
    auto result = CLIAppLaunch::start(optionsIn(folder.path(), program, std::chrono::milliseconds(1500)));
    EXPECT_EQ(result, (CLIAppStartResult { CLIAppStart::stoppedUnanswered, {}, folder.path() / "Background.log" }));
    EXPECT_EQ(FileIO::read(folder.path() / "Background.log"), "no control socket\n");
    auto session = pid_t(std::stoi(FileIO::read(folder.path() / "pid")));
    EXPECT_EQ(processesInSession(session), std::vector<pid_t> {}) << "left running";
}

// While an instance holds the lock, nothing is started: its socket is waited for, and where it
// doesn't answer, or its folder can't hold a socket, the tool hears that it runs but doesn't answer.
TEST(CLIAppLaunch, NothingStartsWhileAnInstanceHoldsTheLock)
{
    TemporaryFolder folder;
    auto options = optionsIn(folder.path(), markingProgram(folder.path()), std::chrono::milliseconds(600));
    auto lock = InstanceLock::acquire(options.lockFile);
    ASSERT_TRUE(lock);

    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(CLIAppLaunch::start(options), (CLIAppStartResult { CLIAppStart::notAnswering, {}, {} }));
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(600));

    // Its socket comes up a moment after its lock.
    options.answerTime = std::chrono::seconds(20);
    FileDescriptor listening = UnixSocket::create();
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        UnixSocket::bind(listening.get(), options.socket.string());
        UnixSocket::listen(listening.get(), 4);
    });
    EXPECT_EQ(CLIAppLaunch::start(options), (CLIAppStartResult { CLIAppStart::answering, {}, {} }));
    late.join();
    listening.reset();
    std::filesystem::remove(options.socket);

    std::filesystem::remove_all(folder.path() / "Control");
    std::filesystem::create_directory(folder.path() / "elsewhere");
    std::filesystem::create_directory_symlink(folder.path() / "elsewhere", folder.path() / "Control");
    began = std::chrono::steady_clock::now();
    EXPECT_EQ(CLIAppLaunch::start(options),
        (CLIAppStartResult { CLIAppStart::notAnswering,
            "“" + (folder.path() / "Control").string()
                + "” isn't a private folder, so it can't hold the control socket.",
            {} }));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10))
        << "waited for a socket that can't be";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "started")) << "a copy was started beside the lock's holder";

    // Without the lock, a folder that can't hold the socket starts nothing either.
    lock.reset();
    EXPECT_EQ(CLIAppLaunch::start(options).outcome, CLIAppStart::failed);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "started"));
}

// An instance that quits after the tool found it holding the lock, and before it answered, leaves
// the way free: the tool waits only while the lock is held, then starts a copy for the request.
TEST(CLIAppLaunch, AnInstanceThatQuitsBeforeItAnswersMakesWayForAStart)
{
    TemporaryFolder folder;
    auto program = folder.path() / "listening";
    // Answers the tool's one look at its socket, then ends.
    FileIO::writeAtomically(program,
        "#!/bin/sh\necho $$ > \"" + (folder.path() / "pid").string()
            + "\"\nexec perl -MIO::Socket::UNIX -e '$s = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => "
              "$ARGV[0], Listen => 4) or die \"$!\"; $s->accept' \""
            + (folder.path() / "Control/control.sock").string() + "\"\n",
        0755);
    auto options = optionsIn(folder.path(), program, std::chrono::seconds(20));
    auto lock = InstanceLock::acquire(options.lockFile);
    ASSERT_TRUE(lock);
    // The tool makes the socket's folder once it has seen the lock held; the instance quits then.
    std::thread quitting([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(options.socket.parent_path()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lock.reset();
    });
    auto began = std::chrono::steady_clock::now();
    auto result = CLIAppLaunch::start(options);
    auto took = std::chrono::steady_clock::now() - began;
    quitting.join();
    EXPECT_EQ(result, (CLIAppStartResult { CLIAppStart::answering, {}, {} }));
    EXPECT_LT(took, std::chrono::seconds(15)) << "waited out the time of an instance that had quit";
    ASSERT_TRUE(std::filesystem::exists(folder.path() / "pid")) << "no copy was started";
    auto started = pid_t(std::stoi(FileIO::read(folder.path() / "pid")));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!processesInSession(started).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(processesInSession(started), std::vector<pid_t> {});
}
