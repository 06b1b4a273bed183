/*
 * Checks the reaper's decisions against a scripted process table, then its signals and record
 * deletion, and last the /proc probe and reaping with real child processes. The scripted tests
 * build records with `record`, pass them to `verdict` or write them to a temporary folder for
 * `reap`, and read back the signals that FakeProbe logged. The real-process tests start
 * short-lived programs, and a waitpid has to collect each one, because an ended child keeps its
 * process id until its parent waits for it.
 */
#include "Platform/Core/ArgumentVector.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/UUID.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Engine/QEMUOrphanReaper.h"

#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace qm;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A process table the test writes; signals are recorded, and SIGTERM ends processes that obey it.
struct FakeProbe final : QEMUProcessProbe {
    // The tables below fill this by position: `{ emulator, 6, false }` runs the emulator, started
    // at tick 6 and survives SIGTERM. An empty optional stands for a value that can't be read.
    struct Process {
        std::optional<std::string> executable;
        std::optional<uint64_t> startTime;
        bool obeysTerm = true;
    };
    // Mutable because the probe's interface is const throughout, while a signal has to change the
    // table and the log.
    mutable std::map<int32_t, Process> processes;
    mutable std::vector<std::pair<int, int32_t>> signals;

    bool isAlive(int32_t pid) const override { return processes.count(pid) > 0; }
    std::optional<std::string> executablePath(int32_t pid) const override
    {
        // The count check comes first because operator[] would insert an entry for an unknown id,
        // and isAlive would then report that id as running.
        return processes.count(pid) ? processes[pid].executable : std::nullopt;
    }
    std::optional<uint64_t> startTime(int32_t pid) const override
    {
        return processes.count(pid) ? processes[pid].startTime : std::nullopt;
    }
    void signal(int signalNumber, int32_t pid) const override
    {
        // Logged before the table changes, and also for ids that are not in it, so a test sees
        // each attempt and not just the effective ones.
        signals.emplace_back(signalNumber, pid);
        // With obeysTerm false, process 501 stays in the table after SIGTERM and leaves it only on
        // SIGKILL.
        if (processes.count(pid) && (signalNumber == SIGKILL || processes[pid].obeysTerm))
            processes.erase(pid);
    }
};

constexpr int32_t me = 100;
const std::string emulator = "/engine/bin/qemu-system-x86_64";
const std::string app = "/usr/bin/quillmoor";

// The random id gives each record its own file, so several of them can be written to one folder
// without replacing each other.
QEMURunRecord record(std::optional<std::string> token, int32_t host, std::vector<QEMURunRecord::Child> children,
    std::optional<std::string> hostExecutable = app)
{
    QEMURunRecord r;
    r.id = UUID::random().text();
    r.bundlePath = "/vms/A.quillmoor";
    r.hostPID = host;
    r.hostExecutable = std::move(hostExecutable);
    r.hostToken = std::move(token);
    r.children = std::move(children);
    // The stored date has no fraction. Without the rounding, a record read back from its file
    // would not equal the one written.
    r.startedAt = wholeSeconds(std::chrono::system_clock::now());
    return r;
}

// Starts the program at the path arguments[0], without a search through PATH, and passes on this
// process's environment. The caller has to wait for the child.
pid_t spawn(std::vector<std::string> arguments)
{
    ArgumentVector argv(arguments);
    pid_t pid = 0;
    // posix_spawn returns its error code instead of setting errno, so anything but 0 is a failure.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("spawn failed");
    return pid;
}

}

TEST(QEMUOrphanReaper, Verdicts)
{
    TemporaryFolder folder;
    auto probe = std::make_shared<FakeProbe>();
    // Ids left out, such as 600 and 999, count as gone. Each process has its own start time, so a
    // case can match or miss it on purpose.
    probe->processes = {
        { me, { app, 1 } },
        { 200, { app, 2 } }, // another live instance of the application
        { 300, { "/usr/bin/vim", 3 } }, // something else that took over an id
        { 400, { std::nullopt, 4 } }, // a process whose program can't be read
        { 500, { emulator, 5 } },
        { 501, { emulator, 6 } },
        { 502, { emulator + " (deleted)", 7 } },
        { 503, { "/usr/bin/vim (deleted)", 8 } },
        { 201, { app + " (deleted)", 9 } },
    };
    QEMUOrphanReaper reaper { folder.path(), probe, me };
    // A record with this token belongs to the running instance whatever host id it names, which is
    // why the case with the dead host 999 is still owned.
    const std::string mine = QEMURunRecord::currentHostToken();
    using V = QEMUOrphanReaper::Verdict;
    struct Case {
        const char* what;
        QEMURunRecord record;
        V expected;
    };
    // A child without a recorded start time is matched by program alone; with one, both must
    // agree, so 500 recorded with 99 is stale because the table says 5. An unreadable program
    // speaks against ending anything: as a child (400) it is no match, as a host it counts as the
    // owner. Host 100 with a foreign token is an orphan's host although that id is alive, since
    // the id is now this process's own.
    const std::vector<Case> cases = {
        { "children all gone", record("other", 999, { { 600, emulator, {} } }), V::stale() },
        { "this instance's run", record(mine, 999, { { 500, emulator, {} } }), V::owned() },
        { "this pid without a token", record(std::nullopt, me, { { 500, emulator, {} } }), V::owned() },
        { "this pid reused by another instance", record("other", me, { { 500, emulator, {} } }), V::orphaned({ 500 }) },
        { "host gone", record("other", 999, { { 500, emulator, {} }, { 501, emulator, 6 } }),
            V::orphaned({ 500, 501 }) },
        { "child id taken by another program", record("other", 999, { { 300, emulator, {} } }), V::stale() },
        { "child program unreadable", record("other", 999, { { 400, emulator, {} } }), V::stale() },
        { "child started at another time", record("other", 999, { { 500, emulator, 99 } }), V::stale() },
        { "host alive, no executable recorded", record("other", 400, { { 500, emulator, {} } }, std::nullopt),
            V::owned() },
        { "host alive, program unreadable", record("other", 400, { { 500, emulator, {} } }), V::owned() },
        { "host alive, same application", record("other", 200, { { 500, emulator, {} } }), V::owned() },
        { "host id taken by another program", record("other", 300, { { 500, emulator, {} } }), V::orphaned({ 500 }) },
        // The system's package was upgraded under running programs: /proc marks them deleted.
        { "emulator replaced on disk", record("other", 999, { { 502, emulator, 7 } }), V::orphaned({ 502 }) },
        { "replaced emulator started at another time", record("other", 999, { { 502, emulator, 8 } }), V::stale() },
        { "another program replaced on disk", record("other", 999, { { 503, emulator, {} } }), V::stale() },
        { "host application replaced on disk", record("other", 201, { { 500, emulator, {} } }), V::owned() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(reaper.verdict(c.record), c.expected) << c.what;
    // Judging a record must have no side effects; signals belong to `reap`.
    EXPECT_TRUE(probe->signals.empty());
}

TEST(QEMUOrphanReaper, ReapingSignalsOrphansAndRemovesEndedRuns)
{
    TemporaryFolder folder;
    auto probe = std::make_shared<FakeProbe>();
    // 501 ignores SIGTERM, which forces the second step. 503 is not in the table, so its record is
    // stale and has to vanish without a signal.
    probe->processes = { { 500, { emulator, 5 } }, { 501, { emulator, 6, false } }, { 502, { emulator, 7 } } };
    QEMUOrphanReaper reaper { folder.path(), probe, me };
    auto obeying = record("other", 999, { { 500, emulator, 5 } });
    auto stubborn = record("other", 999, { { 501, emulator, 6 } });
    auto owned = record(QEMURunRecord::currentHostToken(), me, { { 502, emulator, 7 } });
    auto stale = record("other", 999, { { 503, emulator, {} } });
    for (const auto& r : { obeying, stubborn, owned, stale })
        QEMURunRecord::write(r, folder.path());

    auto began = std::chrono::steady_clock::now();
    auto signalled = reaper.reap(0.3s);
    auto took = std::chrono::steady_clock::now() - began;
    // Record ids are random, so the order in which runs are handled may differ from one execution
    // to the next. Sorting keeps the comparison independent of it.
    std::sort(signalled.begin(), signalled.end());
    EXPECT_EQ(signalled, (std::vector<int32_t> { 500, 501 }));
    // SIGTERM to both, SIGKILL only to the one still running its program after the grace period.
    std::sort(probe->signals.begin(), probe->signals.end());
    // Pairs compare by signal number first, and SIGKILL (9) is less than SIGTERM (15), so the kill
    // leads the sorted list although it was sent last.
    EXPECT_EQ(probe->signals,
        (std::vector<std::pair<int, int32_t>> { { SIGKILL, 501 }, { SIGTERM, 500 }, { SIGTERM, 501 } }));
    // 501 never gives way to SIGTERM, so the full 0.3 s must pass before it may be killed.
    EXPECT_GE(took, 300ms);
    auto left = QEMURunRecord::loadAll(folder.path());
    // ASSERT rather than EXPECT, because left[0] below would be out of bounds for an empty list.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], owned);
}

TEST(QEMUOrphanReaper, SameProgramFollowsSymbolicLinks)
{
    TemporaryFolder folder;
    FileIO::writeAtomically(folder.path() / "program", "x");
    std::filesystem::create_symlink(folder.path() / "program", folder.path() / "link");
    EXPECT_TRUE(QEMUOrphanReaper::sameProgram((folder.path() / "link").string(), (folder.path() / "program").string()));
    // Equal text is enough, even when no file exists there to resolve. A missing path still
    // doesn't match an existing file.
    EXPECT_TRUE(QEMUOrphanReaper::sameProgram("/no/such", "/no/such"));
    EXPECT_FALSE(QEMUOrphanReaper::sameProgram("/no/such", (folder.path() / "program").string()));
}

TEST(QEMUOrphanReaper, SystemProbeReadsProcFile)
{
    SystemProcessProbe probe;
    // To kill(2), -1 and 0 address groups of processes rather than a single one, and 1 is the init
    // process, so none of them may pass for a live child.
    for (int32_t pid : { -1, 0, 1 })
        EXPECT_FALSE(probe.isAlive(pid)) << pid;
    pid_t sleeper = spawn({ "/bin/sleep", "30" });
    EXPECT_TRUE(probe.isAlive(sleeper));
    auto path = probe.executablePath(sleeper);
    ASSERT_TRUE(path);
    // Not a plain comparison: /proc shows the resolved path, and on many systems /bin is a link to
    // /usr/bin.
    EXPECT_TRUE(QEMUOrphanReaper::sameProgram(*path, "/bin/sleep")) << *path;
    auto started = probe.startTime(sleeper);
    ASSERT_TRUE(started);
    EXPECT_EQ(probe.startTime(sleeper), started);
    // A child can't start before its parent, but ticks are coarse enough for the two to be equal.
    EXPECT_GE(*started, *probe.startTime(::getpid()));
    // A killed child stays in the process table as a zombie until it is waited for, so the checks
    // for its absence have to come after the waitpid.
    probe.signal(SIGKILL, sleeper);
    ::waitpid(sleeper, nullptr, 0);
    EXPECT_FALSE(probe.isAlive(sleeper));
    EXPECT_FALSE(probe.executablePath(sleeper));
    EXPECT_FALSE(probe.startTime(sleeper));
}

// A process whose id appears in a record but which is not the recorded program, or started at
// another time, is never signalled; the recorded one is ended.
TEST(QEMUOrphanReaper, RealProcessesAreEndedOnlyWhenTheyAreTheRecordedOnes)
{
    TemporaryFolder folder;
    SystemProcessProbe probe;
    // Ended and collected at once, its id then serves as the host of a crashed application.
    pid_t deadHost = spawn({ "/bin/true" });
    ::waitpid(deadHost, nullptr, 0);
    // Three identical processes; only what their records claim about them decides which one is
    // ended.
    pid_t reused = spawn({ "/bin/sleep", "30" });
    pid_t restarted = spawn({ "/bin/sleep", "30" });
    pid_t orphan = spawn({ "/bin/sleep", "30" });
    // The test process is their parent: reap them as they end so they don't linger as zombies.
    std::thread reaperOfZombies([orphan] { ::waitpid(orphan, nullptr, 0); });

    QEMUOrphanReaper reaper { folder.path(), std::make_shared<SystemProcessProbe>(), static_cast<int32_t>(::getpid()) };
    auto stillRunning = record("other", deadHost, { { reused, "/usr/bin/qemu-system-x86_64", {} } });
    // Off by a single tick, with the right program, to show that the start time must match
    // exactly.
    auto wrongStart = record("other", deadHost, { { restarted, "/bin/sleep", *probe.startTime(restarted) + 1 } });
    auto real = record("other", deadHost, { { orphan, "/bin/sleep", probe.startTime(orphan) } });
    for (const auto& r : { stillRunning, wrongStart, real })
        QEMURunRecord::write(r, folder.path());

    EXPECT_EQ(reaper.reap(3s), (std::vector<int32_t> { orphan }));
    reaperOfZombies.join();
    // The two mismatched records are stale, so they are deleted as well, although processes with
    // the recorded ids go on running.
    EXPECT_TRUE(QEMURunRecord::loadAll(folder.path()).empty());
    EXPECT_TRUE(probe.isAlive(reused));
    EXPECT_TRUE(probe.isAlive(restarted));
    for (pid_t pid : { reused, restarted }) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// An upgrade replaces the emulator's file while it runs: the orphan is still recognised and ended,
// never forgotten with the disk it holds.
TEST(QEMUOrphanReaper, ProgramDeletedWhileRunningIsStillRecognised)
{
    TemporaryFolder folder;
    SystemProcessProbe probe;
    fs::path program = folder.path() / "qemu-system-x86_64";
    // A private copy, so that the file can be deleted under the running process without touching
    // the system's own program.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    pid_t deadHost = spawn({ "/bin/true" });
    ::waitpid(deadHost, nullptr, 0);
    pid_t orphan = spawn({ program.string(), "30" });
    std::thread reaperOfZombies([orphan] { ::waitpid(orphan, nullptr, 0); });
    // posix_spawn returns once the program runs, so its file may go now.
    fs::remove(program);
    ASSERT_TRUE(probe.executablePath(orphan));
    // Linux appends this suffix to the target of /proc/<pid>/exe once the program's file is
    // unlinked.
    EXPECT_TRUE(probe.executablePath(orphan)->ends_with(" (deleted)")) << *probe.executablePath(orphan);

    // Not created beforehand, since `write` makes the folder.
    fs::path records = folder.path() / "Runs";
    QEMUOrphanReaper reaper { records, std::make_shared<SystemProcessProbe>(), static_cast<int32_t>(::getpid()) };
    // The record keeps the plain path, while /proc now shows it with the suffix. The match has to
    // see past that difference.
    auto run = record("other", deadHost, { { orphan, program.string(), probe.startTime(orphan) } });
    QEMURunRecord::write(run, records);
    EXPECT_EQ(reaper.verdict(run), QEMUOrphanReaper::Verdict::orphaned({ orphan }));
    EXPECT_EQ(reaper.reap(3s), (std::vector<int32_t> { orphan }));
    // Joined before the check below: until the thread has collected the child, its id may still be
    // present as a zombie.
    reaperOfZombies.join();
    EXPECT_FALSE(probe.isAlive(orphan));
    EXPECT_TRUE(QEMURunRecord::loadAll(records).empty());
}
