/*
 * Starts programs with posix_spawn and follows each one to its end on a detached thread. The
 * handle and that thread share one locked state, which records the exit status, whether the
 * process has been reaped and whether a session leader must stay a zombie for now. Signals go out
 * under the same lock that guards reaping, so a process id is used only while it still belongs to
 * the child. The run-to-end helpers build on this: they connect pipes, close their own copies of
 * the child's ends, drain the output and only then wait for the status.
 */
#include "Platform/Process/ChildProcess.h"

#include "Platform/Core/ArgumentVector.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/SpawnAttributes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qm {

namespace {

    // Folds both kinds of ending into one number the way shells do: exit 3 gives 3, an end by
    // SIGKILL (9) gives 137.
    int32_t exitStatusOf(const siginfo_t& info)
    {
        switch (info.si_code) {
        case CLD_EXITED:
            return info.si_status;
        case CLD_KILLED:
        case CLD_DUMPED:
            return 128 + info.si_status;
        default:
            return -1;
        }
    }

    // Frees the action list on every way out of spawn, including its throws. Copying is off
    // because two copies would destroy the same list.
    class SpawnActions {
    public:
        SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
        ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
        SpawnActions(const SpawnActions&) = delete;
        SpawnActions& operator=(const SpawnActions&) = delete;
        posix_spawn_file_actions_t* get() { return &m_actions; }

    private:
        posix_spawn_file_actions_t m_actions;
    };

    // Adds the step that fills one standard stream. The child runs the steps in the order they
    // were added, so the order of calls in spawn matters.
    void stream(SpawnActions& actions, int target, int source, int openFlags)
    {
        if (source < 0)
            posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", openFlags, 0);
        else
            posix_spawn_file_actions_adddup2(actions.get(), source, target);
    }

}

// Owned jointly by the handle and the wait thread, so the thread can finish after the handle is
// gone. The pid is set before the thread starts and doesn't change, which is why it is read
// without the lock; the other fields are guarded by it once the thread runs.
struct ChildProcess::Shared {
    pid_t pid = 0;
    mutable std::mutex lock;
    // Told when the process ends and when a held leader is let go.
    mutable std::condition_variable ended;
    // Empty while the process runs; set once, by wait().
    std::optional<int32_t> status;
    // Once set, its id may be anyone's: nothing is signalled through it.
    bool reaped = false;
    // A session leader isn't reaped while this is set.
    bool holdLeader = false;
    // Moved out by wait() in the step that sets the status, so it runs at most once.
    std::function<void(int32_t)> handler;
};

std::shared_ptr<ChildProcess> ChildProcess::spawn(
    const std::vector<std::string>& arguments, const SpawnOptions& options, std::function<void(int32_t)> onExit)
{
    if (arguments.empty())
        throw std::system_error(ENOENT, std::generic_category(), "posix_spawn");
    ArgumentVector argv(arguments);

    SpawnActions actions;
    stream(actions, 0, options.input, O_RDONLY);
    stream(actions, 1, options.output, O_WRONLY);
    stream(actions, 2, options.error, O_WRONLY);
    // Nothing else of ours (sockets of other runs, files) reaches the program.
    int firstClosed = 3;
    if (options.inherited >= 0) {
        // A descriptor already numbered 3 keeps its close-on-exec flag through a dup2 onto itself.
        if (options.inherited == 3)
            posix_spawn_file_actions_adddup2(actions.get(), 3, 4);
        // With 3 the child copies 3 to 4 and 4 back to 3, and the closing from 4 up removes the
        // stopover; with 10 it copies 10 to 3 and 10 is closed. The streams were placed before
        // this, so overwriting 3 or 4 can't take a source away from them.
        posix_spawn_file_actions_adddup2(actions.get(), options.inherited == 3 ? 4 : options.inherited, 3);
        firstClosed = 4;
    }
    // Has to follow the copies above, whose sources are among the descriptors it closes.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), firstClosed);
    // The program is executed after this step, so a relative program path is looked up from the
    // new folder.
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(actions.get(), options.workingFolder.c_str());

    SpawnAttributes attributes;
    if (options.newSession) {
        short flags = 0;
        // The flags already set are read first and kept; setting POSIX_SPAWN_SETSID alone would
        // drop them.
        posix_spawnattr_getflags(attributes.get(), &flags);
        posix_spawnattr_setflags(attributes.get(), short(flags | POSIX_SPAWN_SETSID));
    }

    pid_t pid = 0;
    int result = ::posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    // posix_spawn returns its error number instead of setting errno.
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "posix_spawn");

    auto process = std::shared_ptr<ChildProcess>(new ChildProcess(pid));
    // The handler and the hold are in place before the thread starts, so even a program that ends
    // at once is reported and, as a leader, held.
    process->m_shared->handler = std::move(onExit);
    process->m_shared->holdLeader = options.newSession;
    // The thread gets the shared state, not the handle; owning the handle would keep it from being
    // destroyed while the program runs.
    std::thread([shared = process->m_shared] { wait(shared); }).detach();
    return process;
}

ChildProcess::ChildProcess(pid_t pid)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->pid = pid;
}

// Without the release, the wait thread of an ended leader would sleep on and the leader would stay
// a zombie.
ChildProcess::~ChildProcess()
{
    releaseLeader();
}

void ChildProcess::releaseLeader()
{
    {
        std::lock_guard lock(m_shared->lock);
        m_shared->holdLeader = false;
    }
    m_shared->ended.notify_all();
}

pid_t ChildProcess::pid() const
{
    return m_shared->pid;
}

bool ChildProcess::isRunning() const
{
    std::lock_guard lock(m_shared->lock);
    return !m_shared->status;
}

std::optional<int32_t> ChildProcess::exitStatus() const
{
    std::lock_guard lock(m_shared->lock);
    return m_shared->status;
}

int32_t ChildProcess::waitForExit() const
{
    std::unique_lock lock(m_shared->lock);
    // The condition is also signalled by releaseLeader(), so waking up doesn't by itself mean that
    // the process has ended.
    m_shared->ended.wait(lock, [&] { return m_shared->status.has_value(); });
    return *m_shared->status;
}

void ChildProcess::terminate()
{
    signal(SIGTERM);
}

void ChildProcess::kill()
{
    signal(SIGKILL);
}

void ChildProcess::endSession(std::chrono::milliseconds grace)
{
    pid_t session = m_shared->pid;
    {
        std::lock_guard lock(m_shared->lock);
        // The hold is off for a process started without `newSession`, whose id names no session of
        // its own, and after an earlier call has let the leader go.
        if (m_shared->reaped || !m_shared->holdLeader)
            return;
    }
    // Lists the session afresh on each call, so the SIGKILL round also finds processes forked
    // since the SIGTERM. The leader goes through signal(), which skips it once it has ended, and
    // is left out of the loop so it isn't signalled twice.
    auto signalAll = [&](int signalNumber) {
        signal(signalNumber);
        // The leader, held unreaped until the end, keeps the session's id ours: these are its own.
        for (pid_t member : processesInSession(session))
            if (member != session)
                ::kill(member, signalNumber);
    };
    // Looks every 20 ms and at least once, even with no grace. A leader that has ended but is held
    // is a zombie, which the listing leaves out, so it doesn't keep the session from counting as
    // empty.
    auto emptyWithin = [&](std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!processesInSession(session).empty()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    signalAll(SIGTERM);
    if (!emptyWithin(grace)) {
        signalAll(SIGKILL);
        // Bounded again, because a killed process may take a while to go: with a grace of 500 ms
        // the whole call waits about a second at most.
        emptyWithin(grace);
    }
    // Only now may the id be reused; letting go earlier could make the listings above show a
    // stranger's session.
    releaseLeader();
}

void ChildProcess::setTerminationHandler(std::function<void(int32_t)> handler)
{
    std::lock_guard lock(m_shared->lock);
    // A handler that comes after the process was marked ended is dropped, not called.
    if (!m_shared->status)
        m_shared->handler = std::move(handler);
}

void ChildProcess::signal(int signalNumber)
{
    std::lock_guard lock(m_shared->lock);
    // The lock is held across the kill, and wait() sets the status under it before reaping, so
    // without a status the id is still the child's. Ids of 1 and below are refused: 0 would mean
    // our own process group and -1 nearly every process.
    if (!m_shared->status && m_shared->pid > 1)
        ::kill(m_shared->pid, signalNumber);
}

// Body of the wait thread. It learns of the end, publishes the status, runs the handler and reaps,
// at once for an ordinary process and after the release for a held leader.
void ChildProcess::wait(const std::shared_ptr<Shared>& shared)
{
    siginfo_t info {};
    int waited;
    // WNOWAIT leaves the process a zombie, which keeps its id taken until reap().
    while ((waited = ::waitid(P_PID, id_t(shared->pid), &info, WEXITED | WNOWAIT)) != 0 && errno == EINTR) { }
    // If the wait itself fails, the status is -1, so that waiters still wake up.
    int32_t status = waited == 0 ? exitStatusOf(info) : -1;
    // Called with the lock held in both places, since it changes `reaped`.
    auto reap = [&] {
        while (::waitpid(shared->pid, nullptr, 0) < 0 && errno == EINTR) { }
        shared->reaped = true;
    };
    std::function<void(int32_t)> handler;
    {
        std::unique_lock lock(shared->lock);
        // Marked ended before it is reaped, in one step with the reaping unless it is held.
        shared->status = status;
        handler = std::exchange(shared->handler, nullptr);
        if (!shared->holdLeader)
            reap();
    }
    shared->ended.notify_all();
    // Runs with the lock free, because the handler may query the handle or drop it, and both take
    // the lock. Waiters were woken before this, so waitForExit() can return before the handler has
    // run.
    if (handler)
        handler(status);
    // It may hold the last handle to this process, whose end is what lets the leader go.
    handler = nullptr;
    std::unique_lock lock(shared->lock);
    if (shared->reaped)
        return;
    shared->ended.wait(lock, [&] { return !shared->holdLeader; });
    reap();
}

// A snapshot from /proc, whose all-digit folders are the processes. Others may start or end while
// it is taken.
std::vector<pid_t> processesInSession(pid_t session)
{
    std::vector<pid_t> members;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        auto name = entry->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat;
        try {
            stat = FileIO::read(entry->path() / "stat", 4096);
        } catch (const std::exception&) {
            continue; // ended meanwhile
        }
        // "pid (name) state parent group session ...": the name may hold anything but ends at the last ")".
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // For "42 (a) b) S 1 42 42" the text after the last ")" is " S 1 42 42": state S, parent
        // 1, group 42, session 42.
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0, group = 0, sessionID = 0;
        if (fields >> state >> parent >> group >> sessionID && sessionID == session && state != 'Z' && state != 'X')
            members.push_back(pid_t(std::stol(name)));
    }
    return members;
}

ProgramResult runProgram(const std::vector<std::string>& arguments, size_t errorLimit)
{
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    FileDescriptor readEnd(pipeFDs[0]);
    FileDescriptor writeEnd(pipeFDs[1]);
    SpawnOptions options;
    options.error = writeEnd.get();
    auto process = ChildProcess::spawn(arguments, options);
    // Our own copy of the write end has to go, or the read below would wait for an end of file
    // that can't come.
    writeEnd.reset();

    ProgramResult result;
    // Read before waiting: a program blocked on a full pipe wouldn't exit.
    result.errorOutput = readUntilClosed(readEnd.get(), errorLimit);
    result.status = process->waitForExit();
    return result;
}

std::string readUntilClosed(int descriptor, size_t limit)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // A read error ends the text like an end of file, keeping what has arrived.
        if (count <= 0)
            return text;
        // With a limit of 5 and a read of 8 bytes, 5 are kept; later reads find the text full and
        // are dropped.
        if (text.size() < limit)
            text.append(buffer, std::min<size_t>(size_t(count), limit - text.size()));
    }
}

ProgramOutput runProgramWithInput(const std::vector<std::string>& arguments, std::string_view input)
{
    int inputFDs[2], outputFDs[2];
    if (::pipe2(inputFDs, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    FileDescriptor inputRead(inputFDs[0]), inputWrite(inputFDs[1]);
    if (::pipe2(outputFDs, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    FileDescriptor outputRead(outputFDs[0]), outputWrite(outputFDs[1]);
    // A blocking write of more than the pipe holds would wait for a reader that is itself waiting
    // for us to read its output.
    ::fcntl(inputWrite.get(), F_SETFL, O_NONBLOCK);
    SpawnOptions options;
    options.input = inputRead.get();
    options.output = outputWrite.get();
    options.error = outputWrite.get();
    auto process = ChildProcess::spawn(arguments, options);
    // With our copies closed, writing fails once the program stops reading, and its output ends
    // once its last writer is gone.
    inputRead.reset();
    outputWrite.reset();

    // A program that stops reading early must not end us with SIGPIPE: writes fail with EPIPE
    // instead, and the child gets the signal's default back when it starts.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    ProgramOutput result;
    size_t written = 0;
    // With nothing to feed, the program gets its end of input at once.
    if (input.empty())
        inputWrite.reset();
    char buffer[65536];
    for (;;) {
        pollfd entries[2] = { { outputRead.get(), POLLIN, 0 }, { inputWrite.get(), POLLOUT, 0 } };
        if (::poll(entries, inputWrite.get() >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A reader that has gone shows up as POLLERR. The write is tried then too, so that it
        // fails and closes the pipe; otherwise poll would keep returning at once.
        if (inputWrite.get() >= 0 && (entries[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t count = ::write(inputWrite.get(), input.data() + written, input.size() - written);
            if (count > 0)
                written += size_t(count);
            // A full pipe or an interruption only postpones the rest to the next round. Closing
            // after the last byte is what gives the program its end of input.
            if ((count < 0 && errno != EINTR && errno != EAGAIN) || written == input.size())
                inputWrite.reset();
        }
        // A hang-up may come without POLLIN; the read then returns 0 and ends the loop.
        if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t count = ::read(outputRead.get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            result.output.append(buffer, size_t(count));
        }
    }
    // The output can end before the input is used up. A program still reading then needs this end
    // of input, or the wait for its exit could last for ever.
    inputWrite.reset();
    // A SIGPIPE raised while blocked stays pending: take it before the mask goes back.
    timespec none {};
    // The zero timeout makes this a check that returns at once when nothing is pending.
    while (sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) { }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    result.status = process->waitForExit();
    return result;
}

std::optional<std::filesystem::path> findProgram(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string_view::npos)
        return ::access(std::string(name).c_str(), X_OK) == 0 ? std::optional<std::filesystem::path>(name)
                                                              : std::nullopt;
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t end = folders.find(':');
        std::string_view folder = folders.substr(0, end);
        // An empty entry means the current folder: "/a::/b" is searched as "/a", "." and "/b".
        std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        struct stat info { };
        // Folders can pass the X_OK check as well, so only regular files are accepted.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos)
            return std::nullopt;
        folders.remove_prefix(end + 1);
    }
}

std::string exitInWords(int32_t status)
{
    // Past 128 and within the signals is how `exitStatus` tells a signal; an emulator's own
    // statuses are small.
    if (status > 128 && status - 128 < NSIG) {
        int signal = status - 128;
        // 137 gives signal 9, "SIG" plus "KILL", and "Killed" with its first letter lowered.
        // Real-time signals have no short name and come out as "number" and their value.
        std::string name
            = ::sigabbrev_np(signal) ? std::string("SIG") + ::sigabbrev_np(signal) : "number " + std::to_string(signal);
        std::string what = ::strsignal(signal) ? ::strsignal(signal) : "";
        if (!what.empty())
            what[0] = char(std::tolower(static_cast<unsigned char>(what[0])));
        return "was ended by the signal " + name + (what.empty() ? "" : " (" + what + ")");
    }
    return "exited with status " + std::to_string(status);
}

}
