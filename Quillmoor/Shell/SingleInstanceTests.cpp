/*
 * Plays several launches of the application inside one test process: SingleInstance objects built
 * from the same three paths compete for a real lock file and meet at a real socket, all in a
 * scratch folder. The tests check the role that `claim` returns, and then run the event loop to
 * see whether `urlsReceived` arrives. Raw sockets stand in for clients that idle or send too much,
 * and a separate program holds the lock where an instance is to be ending or stuck. The checks on
 * elapsed time tell a real wait from an early answer, so the set times and their limits belong
 * together.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Core/InstanceLock.h"
#include "Platform/Testing/AnotherUser.h"
#include "Platform/Testing/LockHolder.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/SingleInstance.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QElapsedTimer>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace quillmoor;
using namespace std::chrono_literals;

namespace {

// A raw client of the hand-over socket, connected; waits while the server's backlog is full.
qm::FileDescriptor connectTo(const std::filesystem::path& path)
{
    // Zeroed first, so that copying at most one byte less than the array holds leaves the path
    // terminated.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // The server runs in this same thread, so a full backlog empties only while events are
    // processed here. 500 tries of up to about 10 ms each bound the wait to some 5 s; after that
    // the caller gets a descriptor that isn't open.
    for (int attempt = 0; attempt < 500; ++attempt) {
        qm::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        // A non-blocking connect to a Unix socket reports EAGAIN for a full backlog; another error
        // won't pass by waiting.
        if (errno != EAGAIN)
            return {};
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return {};
}

// Zero bytes read means the server closed the connection, and so does an error such as a reset.
// EAGAIN means it is open and silent.
bool closedByServer(int fd)
{
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

int openDescriptors()
{
    // Objects given to deleteLater() may still hold their descriptors; they are destroyed first,
    // or they would be counted as open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The iterator's own descriptor is in the listing too. It is there at each call, so it cancels
    // out when two counts are subtracted.
    auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return int(std::distance(begin(entries), end(entries)));
}

// The paths that make launches the same user's: objects made from one Launch share lock and
// socket, while another scratch folder gives an independent set.
struct Launch {
    std::filesystem::path folder, lockFile, privateFolder;
};

// Only composes paths and creates nothing, so that a test can first put a file, a link or a
// foreign folder in their place.
Launch launchIn(const std::filesystem::path& scratch)
{
    return { scratch / "run" / "quillmoor", scratch / "lock" / "instance.lock", scratch / "cache" / "Instance" };
}

// The object's lifetime stands for the process: `reset()` ends an instance, and a launch written
// as `make(launch)->claim(...)` is over at the end of its statement.
std::unique_ptr<SingleInstance> make(const Launch& launch)
{
    return std::make_unique<SingleInstance>(launch.folder, launch.lockFile, launch.privateFolder);
}

}

// Each case plants a runtime folder that isn't ours alone in a different way. The socket must then
// go to the private folder, what was planted must stay as it was, and a second launch must still
// find the first.
TEST(SingleInstance, ARuntimeFolderNotOursAloneGivesWayToThePrivateOne)
{
    tarnwell::testApplication();
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& folder)> plant;
        bool needsAnotherUser = false;
    };
    const Case cases[] = {
        { "made first by another user",
            [](auto& folder) {
                std::filesystem::create_directory(folder);
                ASSERT_TRUE(qm::AnotherUser::give(folder));
            },
            true },
        { "a link to a folder of ours",
            [](auto& folder) {
                std::filesystem::create_directory(folder.parent_path() / "ours");
                std::filesystem::create_directory_symlink(folder.parent_path() / "ours", folder);
            } },
        { "open to all in a shared folder",
            [](auto& folder) {
                ASSERT_EQ(::chmod(folder.parent_path().c_str(), 01777), 0);
                std::filesystem::create_directory(folder);
                // An explicit chmod, because the umask would take bits away from the mode that
                // creating the folder asks for.
                ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
            } },
    };
    const bool haveAnotherUser = qm::AnotherUser::available();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Skips this case alone; GTEST_SKIP would leave the test and lose the remaining cases.
        if (test.needsAnotherUser && !haveAnotherUser) {
            std::printf("skipped \"%s\": %s\n", test.name, qm::AnotherUser::missing);
            continue;
        }
        qm::TemporaryFolder scratch;
        auto launch = launchIn(scratch.path());
        std::filesystem::create_directories(launch.folder.parent_path());
        test.plant(launch.folder);
        // lstat looks at a link itself, not at its target, so the comparison after the claim also
        // notices a link that was replaced or changed hands.
        struct stat planted { };
        ASSERT_EQ(::lstat(launch.folder.c_str(), &planted), 0);

        auto first = make(launch);
        ASSERT_EQ(first->claim({}), SingleInstance::Role::primary);
        EXPECT_EQ(first->socketPath(), launch.privateFolder / "instance.sock");
        struct stat info { };
        ASSERT_EQ(::stat(launch.privateFolder.c_str(), &info), 0);
        // The mask removes the file type: a folder's 040700 becomes 0700.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_FALSE(std::filesystem::exists(launch.folder / "instance.sock"));
        ASSERT_EQ(::lstat(launch.folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, planted.st_uid);
        EXPECT_EQ(info.st_mode, planted.st_mode);

        // A second launch decides alike and finds the first.
        std::optional<QStringList> received;
        // The optional tells "no signal yet" from a signal that carried an empty list.
        QObject::connect(first.get(), &SingleInstance::urlsReceived, [&](const QStringList& urls) { received = urls; });
        EXPECT_EQ(make(launch)->claim({ "quillmoor://start?name=A" }), SingleInstance::Role::handedOver);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return received.has_value(); }, 5s));
        EXPECT_EQ(*received, QStringList { "quillmoor://start?name=A" });
    }
}

// Where neither folder can hold the hand-over socket, the first launch still holds the lock; a
// launch beside it, in the background or not, waits for the lock within its bound and then ends
// without it: never a second instance.
TEST(SingleInstance, NoFolderForTheSocketStillKeepsTheLock)
{
    tarnwell::testApplication();
    qm::TemporaryFolder scratch;
    auto launch = launchIn(scratch.path());
    for (const auto& folder : { launch.folder, launch.privateFolder }) {
        std::filesystem::create_directories(folder.parent_path());
        // A regular file stands where each of the two folders would be, so neither can be made or
        // hold a socket.
        qm::FileIO::writeAtomically(folder, "not a folder");
    }
    auto first = make(launch);
    EXPECT_EQ(first->claim({}), SingleInstance::Role::primary);
    EXPECT_TRUE(first->holdsLock());
    constexpr auto wait = 1s;
    for (bool background : { true, false }) {
        SCOPED_TRACE(background ? "in the background" : "with a link");
        auto later = make(launch);
        later->setLockWaitTime(wait);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(later->claim(background ? QStringList {} : QStringList { "quillmoor://start?name=A" }, background),
            SingleInstance::Role::failed);
        // The lower limit shows that the launch did wait for the lock; the upper one leaves slack
        // above the 1 s set here, yet lies far below the default wait of 20 s.
        EXPECT_GE(timer.elapsed(), std::chrono::milliseconds(wait).count());
        EXPECT_LT(timer.elapsed(), 5000) << "waited past its bound";
        EXPECT_FALSE(later->holdsLock());
    }
    // Destroying the holder frees the lock, so that even a start in the background becomes
    // primary.
    first.reset();
    auto again = make(launch);
    EXPECT_EQ(again->claim({}, true), SingleInstance::Role::primary);
    EXPECT_TRUE(again->holdsLock());
}

// A launch that finds the lock held and nobody listening (the last instance ending: its socket
// gone, its last threads still at work) waits for the lock and runs once it has it; if the lock
// never goes within the bound, the launch ends without it. It never runs without the lock, and a
// launch after it hands over to it.
TEST(SingleInstance, ALaunchWhileTheLastOneEndsWaitsForTheLock)
{
    tarnwell::testApplication();
    if (!qm::LockHolder::available())
        GTEST_SKIP() << qm::LockHolder::program << " (util-linux) is missing";
    qm::TemporaryFolder scratch;
    auto launch = launchIn(scratch.path());
    {
        qm::LockHolder ending(launch.lockFile);
        // Makes sure that the lock is taken before the launch begins. Otherwise the relaunch would
        // be primary at once and the wait would go untested.
        ASSERT_FALSE(qm::InstanceLock::acquire(launch.lockFile)) << "flock didn't take the lock";
        // The holder ends once the launch has begun to wait: its runtime folder is made then.
        std::thread ends([&] {
            // `claim` blocks the test's thread while it waits, so the lock has to be released from
            // another one.
            while (!std::filesystem::exists(launch.folder))
                std::this_thread::sleep_for(5ms);
            ending.release();
        });
        auto relaunch = make(launch);
        auto role = relaunch->claim({});
        // Joined before anything is checked: a std::thread destroyed while still joinable
        // terminates the process.
        ends.join();
        EXPECT_EQ(role, SingleInstance::Role::primary);
        EXPECT_TRUE(relaunch->holdsLock());
        std::optional<QStringList> received;
        QObject::connect(
            relaunch.get(), &SingleInstance::urlsReceived, [&](const QStringList& urls) { received = urls; });
        EXPECT_EQ(make(launch)->claim({ "quillmoor://start?name=A" }), SingleInstance::Role::handedOver);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return received.has_value(); }, 5s));
        EXPECT_EQ(*received, QStringList { "quillmoor://start?name=A" });
    }
    {
        // The block above has ended and destroyed its instance, so the lock is free for this
        // holder, which keeps it past the launch's wait.
        qm::LockHolder stuck(launch.lockFile);
        auto relaunch = make(launch);
        relaunch->setLockWaitTime(1s);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(relaunch->claim({}), SingleInstance::Role::failed);
        EXPECT_GE(timer.elapsed(), 1000);
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_FALSE(relaunch->holdsLock());
        EXPECT_TRUE(stuck.holds());
    }
}

// An instance that has stopped listening, as main() has it once its main loop is done, is handed
// nothing: a launch then waits for its lock rather than giving it links it would never open.
TEST(SingleInstance, AnInstanceThatStoppedListeningIsHandedNothing)
{
    tarnwell::testApplication();
    qm::TemporaryFolder scratch;
    auto launch = launchIn(scratch.path());
    auto first = make(launch);
    ASSERT_EQ(first->claim({}), SingleInstance::Role::primary);
    std::optional<QStringList> received;
    QObject::connect(first.get(), &SingleInstance::urlsReceived, [&](const QStringList& urls) { received = urls; });
    // `first` lives on and keeps its lock; only its socket goes. The later launch therefore finds
    // nobody to hand its link to and waits out its 500 ms.
    first->stopListening();
    EXPECT_FALSE(std::filesystem::exists(first->socketPath()));
    auto later = make(launch);
    later->setLockWaitTime(500ms);
    EXPECT_EQ(later->claim({ "quillmoor://start?name=A" }), SingleInstance::Role::failed);
    // Gives a stray hand-over time to show itself; without running events, the check that nothing
    // arrived would prove little.
    tarnwell::runEventsUntil([&] { return received.has_value(); }, 200ms);
    EXPECT_FALSE(received.has_value());
    first.reset();
    EXPECT_EQ(make(launch)->claim({}), SingleInstance::Role::primary);
}

TEST(SingleInstance, ALinkPlantedAtTheLockFileNeitherDelaysNorDisablesTheGuard)
{
    tarnwell::testApplication();
    qm::TemporaryFolder scratch;
    auto launch = launchIn(scratch.path());
    std::filesystem::create_directories(launch.lockFile.parent_path());
    // The link's target doesn't exist, so opening the lock file through the link for creation
    // would make `elsewhere` appear.
    std::filesystem::create_symlink(scratch.path() / "elsewhere", launch.lockFile);

    QElapsedTimer clock;
    clock.start();
    auto first = make(launch);
    EXPECT_EQ(first->claim({}), SingleInstance::Role::primary);
    // A link mistaken for a held lock would cost the default wait of 20 s; under 1 s shows that
    // there was no such wait.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(first->holdsLock());
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "elsewhere"));

    auto second = make(launch);
    EXPECT_EQ(second->claim({}), SingleInstance::Role::handedOver);
    EXPECT_FALSE(second->holdsLock());
}

// 200 clients connect and never close. With 16 places, 184 of them must be closed at once and the
// other 16 when the hand-over time is up, with no descriptor left behind on the server's side.
TEST(SingleInstance, IdleConnectionsAreCappedAndTimedOut)
{
    tarnwell::testApplication();
    qm::TemporaryFolder scratch;
    auto launch = launchIn(scratch.path());
    auto first = make(launch);
    constexpr auto handOverTime = 2s;
    first->setHandOverTime(handOverTime);
    ASSERT_EQ(first->claim({}), SingleInstance::Role::primary);
    std::optional<QStringList> received;
    QObject::connect(first.get(), &SingleInstance::urlsReceived, [&](const QStringList& urls) { received = urls; });
    // Counted once the server listens, so that its own descriptors are part of the base.
    int before = openDescriptors();

    QElapsedTimer clock;
    clock.start();
    constexpr int clients = 200;
    std::vector<qm::FileDescriptor> idle;
    for (int i = 0; i < clients; ++i) {
        idle.push_back(connectTo(first->socketPath()));
        ASSERT_TRUE(idle.back().isOpen());
        // A whole message from a client that never closes is not handed over.
        if (i == 0) {
            // The link's 24 characters with quotes and brackets make 28 bytes, so the string's
            // closing zero isn't sent. MSG_NOSIGNAL makes a closed connection an error instead of
            // a signal that ends the test.
            ASSERT_GT(::send(idle[0].get(), "[\"quillmoor://start?name=A\"]", 28, MSG_NOSIGNAL), 0);
        }
        // Lets the server accept as the clients come, rather than only once its backlog is full.
        if (i % 10 == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    auto closed = [&] {
        return int(std::count_if(idle.begin(), idle.end(), [](auto& fd) { return closedByServer(fd.get()); }));
    };
    // Connections past the cap are closed at once, not when their time runs out.
    EXPECT_TRUE(tarnwell::runEventsUntil([&] { return closed() >= clients - SingleInstance::maxConnections; }, 1s));
    // The clock started before the first connection, so no client had reached its 2 s yet: these
    // closures come from the cap.
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(handOverTime).count());
    // The test's own ends stay open even where the server has closed, which makes 200. What is
    // left above them is the server's side, at most 16.
    EXPECT_LE(openDescriptors() - before - clients, SingleInstance::maxConnections);

    EXPECT_TRUE(tarnwell::runEventsUntil([&] { return closed() == clients; }, handOverTime + 3s));
    // Exactly the test's 200 ends remain: the server has given back each descriptor it accepted.
    EXPECT_EQ(openDescriptors() - before, clients);
    EXPECT_FALSE(received.has_value());

    // The freed places serve a real launch again.
    idle.clear();
    EXPECT_EQ(make(launch)->claim({ "quillmoor://stop?name=A" }), SingleInstance::Role::handedOver);
    ASSERT_TRUE(tarnwell::runEventsUntil([&] { return received.has_value(); }, 5s));
    EXPECT_EQ(*received, QStringList { "quillmoor://stop?name=A" });
}

// Tries both sides of the limit: a message of 1048576 bytes arrives, one of 1048577 doesn't.
TEST(SingleInstance, AHandOverOverTheSizeLimitIsDropped)
{
    tarnwell::testApplication();
    struct Case {
        qint64 bytes;
        bool arrives;
    };
    for (auto [bytes, arrives] :
        { Case { SingleInstance::maxMessageBytes, true }, Case { SingleInstance::maxMessageBytes + 1, false } }) {
        SCOPED_TRACE(bytes);
        qm::TemporaryFolder scratch;
        auto first = make(launchIn(scratch.path()));
        ASSERT_EQ(first->claim({}), SingleInstance::Role::primary);
        std::optional<QStringList> received;
        QObject::connect(first.get(), &SingleInstance::urlsReceived, [&](const QStringList& urls) { received = urls; });

        // One file path of just the right length, written as a launch writes it, then closed.
        std::string message = "[\"/" + std::string(size_t(bytes) - 5, 'a') + "\"]";
        // Three characters before the filling and two after it make the 5 that were subtracted:
        // 1048576 bytes hold 1048571 letters.
        ASSERT_EQ(qint64(message.size()), bytes);
        auto client = connectTo(first->socketPath());
        ASSERT_TRUE(client.isOpen());
        ::fcntl(client.get(), F_SETFL, 0);
        std::atomic<bool> done = false;
        // The blocking send may have to wait until the server reads, and the server runs in the
        // test's thread; sending from there could wait for itself.
        std::thread writer([&] {
            for (size_t sent = 0; sent < message.size();) {
                ssize_t n = ::send(client.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
                // The server may close an oversized message before all of it is sent; the failed
                // send then ends the writer.
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            ::shutdown(client.get(), SHUT_WR);
            done = true;
        });
        bool settled
            = tarnwell::runEventsUntil([&] { return done && (received || closedByServer(client.get())); }, 10s);
        // Joined before the assertion, which would otherwise leave the test with the thread still
        // joinable.
        writer.join();
        ASSERT_TRUE(settled);
        // The condition is never true, so this simply runs events for 200 ms, in which a late
        // signal for the oversized message would appear.
        tarnwell::runEventsUntil([] { return false; }, 200ms);
        ASSERT_EQ(received.has_value(), arrives);
        if (arrives) {
            // Without brackets and quotes, 4 bytes, the path remains: the slash and its letters.
            EXPECT_EQ(received->value(0).size(), bytes - 4);
        }
    }
}
