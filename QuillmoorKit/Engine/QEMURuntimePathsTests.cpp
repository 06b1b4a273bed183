#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Engine/QEMULaunchPlan.h"
#include "QuillmoorKit/Engine/QEMURuntimePaths.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace qm;

namespace {

// A Unix socket bound at `path`, listening unless told otherwise; closed with the object (its
// file stays, as a killed emulator's does).
struct BoundSocket {
    FileDescriptor fd;
    BoundSocket(const std::filesystem::path& path, bool listens)
        : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        if (listens) {
            EXPECT_EQ(::listen(fd.get(), 1), 0);
        }
    }
};

}

// A killed application's run folders go at the next start; a running VM's folder (its sockets
// listen), one that is still starting (just made), and whatever isn't a run folder of ours stay.
TEST(QEMURuntimePaths, SweepStaleDeletesOnlyFoldersNoRunUses)
{
    TemporaryFolder base;
    auto folder = [&](const char* name) {
        auto path = base.path() / name;
        std::filesystem::create_directories(path);
        return path;
    };
    auto killed = folder("qlm-0000dead");
    FileIO::writeAtomically(killed / "machine.log", "log of a killed run\n");
    std::optional<BoundSocket> killedSocket(std::in_place, killed / "qmp.sock", true);
    killedSocket.reset();
    auto running = folder("qlm-0000a11e");
    BoundSocket runningSocket(running / "qmp.sock", true);
    auto connectedOnly = folder("qlm-0000c0de");
    BoundSocket notListening(connectedOnly / "vnc.sock", false);
    auto starting = folder("qlm-00000001");
    auto notOurs = folder("qlm-NOTHEX!");
    auto other = folder("other");
    FileIO::writeAtomically(base.path() / "qlm-0000f11e", "a file\n");

    auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10);
    for (auto& path : { killed, running, connectedOnly, notOurs, other, base.path() / "qlm-0000f11e" })
        std::filesystem::last_write_time(path, old);

    auto swept = QEMURuntimePaths::sweepStale(base.path());
    std::sort(swept.begin(), swept.end());
    EXPECT_EQ(swept, (std::vector<std::filesystem::path> { connectedOnly, killed }));
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_FALSE(std::filesystem::exists(connectedOnly));
    for (auto& path : { running, starting, notOurs, other, base.path() / "qlm-0000f11e" })
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::exists(running / "qmp.sock"));

    // Once its emulator is gone, the running VM's folder goes too; a base that doesn't exist is no failure.
    runningSocket.fd = FileDescriptor();
    std::filesystem::last_write_time(running, old);
    EXPECT_EQ(QEMURuntimePaths::sweepStale(base.path()), std::vector<std::filesystem::path> { running });
    EXPECT_TRUE(QEMURuntimePaths::sweepStale(base.path() / "missing").empty());
}

// Whether a run is live is told by what its programs hold, never by a table that may leave them
// out: a folder a program of the run still holds in use stays after the application is gone, and
// so does one whose socket listens in another network namespace (where this process's table of
// sockets doesn't show it). Once neither holds, the folder goes.
TEST(QEMURuntimePaths, SweepKeepsFoldersTheirProgramsHold)
{
    TemporaryFolder base;
    auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10);
    auto settled = [&](const char* name) {
        auto path = base.path() / name;
        std::filesystem::create_directories(path);
        return path;
    };
    auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return done();
    };
    SpawnOptions streams;
    streams.error = STDERR_FILENO;

    // Held by an engine program that inherited the lock; the application's own descriptor is gone.
    auto held = settled("qlm-000000e1");
    BoundSocket leftOver(held / "qmp.sock", false);
    std::shared_ptr<ChildProcess> holder;
    {
        FileDescriptor lock = QEMURuntimePaths { held }.holdInUse();
        ASSERT_TRUE(lock.isOpen());
        streams.inherited = lock.get();
        holder = ChildProcess::spawn({ "/bin/sleep", "30" }, streams);
        streams.inherited = -1;
    }

    // Listening in a network namespace of its own.
    auto elsewhere = settled("qlm-000000e2");
    std::shared_ptr<ChildProcess> listener;
    const char* python = "/usr/bin/python3";
    if (::access(python, X_OK) == 0
        && runProgram({ "/usr/bin/unshare", "--user", "--net", "/bin/true" }, 0).status == 0) {
        // Bound aside and moved into place once it listens, so the socket's file appears only then.
        const char* script = "import os,socket,sys,time\n"
                             "s=socket.socket(socket.AF_UNIX)\n"
                             "s.bind(sys.argv[1]+'.new')\n"
                             "s.listen(1)\n"
                             "os.rename(sys.argv[1]+'.new',sys.argv[1])\n"
                             "time.sleep(30)\n";
        listener = ChildProcess::spawn({ "/usr/bin/unshare", "--user", "--map-current-user", "--net", python, "-c",
                                           script, (elsewhere / "qmp.sock").string() },
            streams);
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(elsewhere / "qmp.sock"); }));
    } else {
        ADD_FAILURE() << "no user and network namespace can be made here, or python3 is missing";
    }
    for (auto& path : { held, elsewhere })
        std::filesystem::last_write_time(path, old);

    EXPECT_TRUE(QEMURuntimePaths::sweepStale(base.path()).empty());
    EXPECT_TRUE(std::filesystem::exists(held / "qmp.sock"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "qmp.sock"));

    holder->kill();
    holder->waitForExit();
    if (listener) {
        listener->kill();
        listener->waitForExit();
    }
    for (auto& path : { held, elsewhere })
        std::filesystem::last_write_time(path, old);
    auto swept = QEMURuntimePaths::sweepStale(base.path());
    std::sort(swept.begin(), swept.end());
    EXPECT_EQ(swept, (std::vector<std::filesystem::path> { held, elsewhere }));
}

TEST(QEMURuntimePaths, FreshNamesAndSocketPaths)
{
    auto a = QEMURuntimePaths::in("/run/user/1000");
    auto b = QEMURuntimePaths::in("/run/user/1000");
    EXPECT_NE(a, b);
    for (const auto& paths : { a, b }) {
        EXPECT_EQ(paths.directory.parent_path(), "/run/user/1000");
        std::string name = paths.directory.filename().string();
        EXPECT_EQ(name.size(), 12u);
        EXPECT_TRUE(name.starts_with("qlm-"));
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 4), std::string::npos) << name;
    }
    EXPECT_EQ(a.qmpSocketPath(), (a.directory / "qmp.sock").string());
    EXPECT_EQ(a.vncSocketPath(), (a.directory / "vnc.sock").string());
    EXPECT_EQ(a.tpmSocketPath(), (a.directory / "tpm.sock").string());
    EXPECT_EQ(a.tpmStatePath(), (a.directory / "tpm").string());
}

TEST(QEMURuntimePaths, SocketPathsFitBelow104Bytes)
{
    // base + "/" + 12-character folder + "/" + "qmp.sock" (or "vnc.sock", "tpm.sock").
    for (auto [baseLength, fits] : { std::pair { 81, true }, std::pair { 82, false }, std::pair { 83, false } }) {
        std::string base = "/" + std::string(size_t(baseLength - 1), 'b');
        EXPECT_EQ(QEMURuntimePaths::in(base).socketPathsFit(), fits) << baseLength;
    }
}

TEST(QEMULaunchPlan, ViaLauncher)
{
    QEMULaunchPlan plan { "/E/bin/qemu-system-aarch64", { "-name", "Win11" } };
    EXPECT_EQ(plan.viaLauncher("/E/bin/qlm-launch", 4242),
        (QEMULaunchPlan { "/E/bin/qlm-launch", { "4242", "--", "/E/bin/qemu-system-aarch64", "-name", "Win11" } }));
    plan.keepsGroups = true;
    EXPECT_EQ(plan.viaLauncher("/E/bin/qlm-launch", 4242).arguments,
        (std::vector<std::string> { "4242", "--keep-groups", "--", "/E/bin/qemu-system-aarch64", "-name", "Win11" }));
}

TEST(QEMUDiscSlot, Identifiers)
{
    EXPECT_EQ(QEMUDiscSlots::driveID(QEMUDiscSlot::installer), "cd0");
    EXPECT_EQ(QEMUDiscSlots::deviceID(QEMUDiscSlot::drivers), "cdrom1");
    EXPECT_EQ(QEMUDiscSlots::deviceID(QEMUDiscSlot::unattend), "cdrom2");
}
