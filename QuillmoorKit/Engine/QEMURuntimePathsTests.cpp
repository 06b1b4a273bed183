#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Engine/QEMULaunchPlan.h"
#include "QuillmoorKit/Engine/QEMURuntimePaths.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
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
