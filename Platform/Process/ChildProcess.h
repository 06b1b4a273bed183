#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qm {

// Where a new program's standard streams go (a descriptor of ours, or /dev/null for -1) and the
// folder it starts in (ours when empty).
struct SpawnOptions {
    int input = -1;
    int output = -1;
    int error = -1;
    std::filesystem::path workingFolder;
    // One more descriptor of ours the program gets, as its descriptor 3 (none for -1).
    int inherited = -1;
    // A session of its own, away from our terminal: the terminal's hang-up and keys don't reach it.
    // Its leader, once ended, stays unreaped until the session is ended or the handle is dropped,
    // so that no other process can take over its id (and so the session's) meanwhile.
    bool newSession = false;
};

// A program started from an argument vector, never through a shell: the first word is the
// program's path. It gets its three streams, the one descriptor it inherits, no other descriptor
// of ours, no blocked signal, and SIGPIPE, SIGTERM, SIGINT, SIGHUP and SIGCHLD at their defaults
// whatever we ignore.
// A thread of its own waits for it without reaping, marks it ended and only then reaps it, so a
// signal sent while it is not marked can never reach a process that took over its id. Dropping
// the handle neither waits for nor signals the process.
class ChildProcess {
public:
    // Throws std::system_error with posix_spawn's error when the program can't be started.
    static std::shared_ptr<ChildProcess> spawn(const std::vector<std::string>& arguments,
        const SpawnOptions& options = {}, std::function<void(int32_t)> onExit = {});

    pid_t pid() const;
    bool isRunning() const;
    // The exit status (128 + signal number when a signal ended it), once it has ended.
    std::optional<int32_t> exitStatus() const;
    // Blocks until the process has ended and returns its exit status.
    int32_t waitForExit() const;
    // SIGTERM, only while the process has not been reaped.
    void terminate();
    // SIGKILL, only while the process has not been reaped.
    void kill();
    // Ends the session this program leads (one started with `newSession`), whatever process
    // groups it made there: SIGTERM to each process in it, then SIGKILL to those still there after
    // `grace`. Returns once none is left, or `grace` after the SIGKILL; the leader is reaped then.
    // Does nothing once the leader has been reaped: its id may name someone else's session by then.
    void endSession(std::chrono::milliseconds grace);
    // Called once with the exit status, on a thread of its own; an empty handler removes it.
    void setTerminationHandler(std::function<void(int32_t)> handler);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

private:
    struct Shared;
    explicit ChildProcess(pid_t pid);
    void signal(int signalNumber);
    // Lets the wait thread reap a leader it holds.
    void releaseLeader();
    static void wait(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
};

// The processes of a session, zombies left out (they can't be signalled and go once reaped).
std::vector<pid_t> processesInSession(pid_t session);

// A program run to its end with its output discarded: its exit status and the first
// `errorLimit` bytes it wrote to standard error.
struct ProgramResult {
    int32_t status = -1;
    std::string errorOutput;
};
ProgramResult runProgram(const std::vector<std::string>& arguments, size_t errorLimit);

// What a program writes to a pipe until every writer has closed it, of which the first `limit`
// bytes are kept: the rest is read and dropped so the program never blocks on a full pipe.
std::string readUntilClosed(int descriptor, size_t limit = SIZE_MAX);

// A program run to its end with `input` on its standard input: its exit status and everything it
// wrote to standard output and standard error, interleaved as written.
struct ProgramOutput {
    int32_t status = -1;
    std::string output;
};
// Throws std::system_error when the program can't be started.
ProgramOutput runProgramWithInput(const std::vector<std::string>& arguments, std::string_view input = {});

// An exit status as `exitStatus` gives it, in words: "was ended by the signal SIGKILL (killed)",
// "exited with status 1".
std::string exitInWords(int32_t status);

// Where a program named without a folder is found on PATH (a name with a slash is taken as it is);
// none when no executable file of that name is there.
std::optional<std::filesystem::path> findProgram(std::string_view name);

}
