#include "Platform/Core/FileIO.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Testing/AnotherUser.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/ControlSocketClient.h"
#include "QuillmoorKit/Control/ControlSocketError.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"
#include "QuillmoorKit/Control/ControlSocketServer.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <grp.h>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// Requests the handler saw, for tests to inspect after the replies are in.
struct Recorder {
    std::mutex lock;
    std::vector<std::string> requests;

    ControlSocketServer::Handler handler(std::string prefix = "echo:")
    {
        return [this, prefix](std::string request) {
            std::lock_guard guard(lock);
            requests.push_back(request);
            return prefix + request;
        };
    }
    std::vector<std::string> seen()
    {
        std::lock_guard guard(lock);
        return requests;
    }
};

mode_t modeOf(const fs::path& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

ControlSocketErrorKind failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ControlSocketError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no ControlSocketError";
    return ControlSocketErrorKind::system;
}

// Runs a program with an argument vector; stdin and stdout optionally from and to files.
int run(const std::vector<std::string>& arguments, const fs::path& input = {}, const fs::path& output = {})
{
    FileDescriptor in, out;
    SpawnOptions options;
    options.output = STDOUT_FILENO;
    options.error = STDERR_FILENO;
    if (!input.empty())
        options.input = (in = PeerProgram::openForReading(input)).get();
    if (!output.empty())
        options.output = (out = PeerProgram::openForWriting(output)).get();
    return PeerProgram::status(arguments, options);
}

// A raw client: sends the bytes, optionally shuts its write side, and reads until the server closes.
std::string rawExchange(const fs::path& socket, const std::string& bytes, bool shutWrite)
{
    FileDescriptor fd = UnixSocket::create();
    UnixSocket::connect(fd.get(), socket.string());
    UnixSocket::setTimeouts(fd.get(), 5);
    UnixSocket::writeAll(fd.get(), bytes);
    if (shutWrite)
        ::shutdown(fd.get(), SHUT_WR);
    std::string reply;
    char buffer[4096];
    for (ssize_t count; (count = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, size_t(count));
    return reply;
}

struct ServerFixture : ::testing::Test {
    TemporaryFolder folder;
    fs::path socket = folder.path() / "Quillmoor/Control/control.sock";
    Recorder recorder;
};

}

TEST(ControlSocketPath, ResolveFallsBackWhenTooLong)
{
    const std::string tail = "/Quillmoor/Control/control.sock"; // 31 bytes
    std::string base103 = "/" + std::string(103 - tail.size() - 1, 'a');
    EXPECT_EQ(ControlSocketPath::resolve(base103, 501).string(), base103 + tail);
    std::string base104 = base103 + "b";
    EXPECT_EQ(ControlSocketPath::resolve(base104, 501), "/tmp/quillmoor-501/control.sock");
    // Non-ASCII names count in UTF-8 bytes.
    std::string accented = "/" + std::string(103 - tail.size() - 2, 'a') + "é";
    EXPECT_EQ(ControlSocketPath::resolve(accented, 7), "/tmp/quillmoor-7/control.sock");
    EXPECT_TRUE(ControlSocketPath::resolve().string().ends_with("control.sock"));
}

TEST(ControlSocketDirectory, Verdicts)
{
    using Verdict = ControlSocketDirectory::Verdict;
    struct Row {
        bool directory, link;
        uid_t owner;
        mode_t mode;
        bool parentOpen;
        Verdict expected;
    };
    const Row rows[] = {
        { true, false, 501, 0700, false, Verdict::safe },
        { true, false, 501, 0700, true, Verdict::safe },
        { true, false, 501, 0755, false, Verdict::tighten },
        { true, false, 501, 0701, true, Verdict::unsafe },
        { true, false, 502, 0700, false, Verdict::unsafe },
        { false, false, 501, 0700, false, Verdict::unsafe },
        { true, true, 501, 0700, false, Verdict::unsafe },
    };
    for (const Row& row : rows)
        EXPECT_EQ(ControlSocketDirectory::verdict(row.directory, row.link, row.owner, row.mode, 501, row.parentOpen),
            row.expected);
}

TEST(ControlSocketDirectory, PrepareMakesTightensAndRefuses)
{
    TemporaryFolder temporary;
    fs::path base = temporary.path();

    fs::path fresh = base / "a/b/Control";
    ControlSocketDirectory::prepare(fresh, getuid());
    EXPECT_EQ(modeOf(fresh), 0700u);
    EXPECT_EQ(modeOf(base / "a"), 0700u);

    fs::path loose = base / "loose";
    fs::create_directory(loose);
    fs::permissions(loose, fs::perms(0755));
    ControlSocketDirectory::prepare(loose, getuid());
    EXPECT_EQ(modeOf(loose), 0700u);

    // The same loose folder under a parent everybody may write is refused, not tightened.
    fs::path open = base / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms(01777));
    fs::create_directory(open / "Control");
    fs::permissions(open / "Control", fs::perms(0755));
    try {
        ControlSocketDirectory::prepare(open / "Control", getuid());
        ADD_FAILURE();
    } catch (const ControlSocketError& error) {
        EXPECT_EQ(error.kind(), ControlSocketErrorKind::unsafeLocation);
        EXPECT_EQ(error.text(),
            "“" + (open / "Control").string() + "” isn't a private folder, so it can't hold the control socket.");
    }
    EXPECT_EQ(modeOf(open / "Control"), 0755u);

    fs::create_directory(base / "target");
    fs::create_directory_symlink(base / "target", base / "link");
    FileIO::writeAtomically(base / "file", "x");
    for (const fs::path& bad : { base / "link", base / "file" })
        EXPECT_EQ(
            failureOf([&] { ControlSocketDirectory::prepare(bad, getuid()); }), ControlSocketErrorKind::unsafeLocation)
            << bad;
    EXPECT_EQ(failureOf([&] { ControlSocketDirectory::prepare(fresh, getuid() + 1); }),
        ControlSocketErrorKind::unsafeLocation);
}

// A folder on the way to the socket that this account can't enter (mode 0 left by a script, or
// one another account took) is named where it lies by the tool's client and the application's
// server alike: Quillmoor's own folders with a command that gives them back and works when pasted
// (here without its sudo, the folder being this account's), one above them without. Root enters
// any folder, so root can't see this.
TEST(ControlSocketDirectory, AFolderThisAccountCantEnterIsNamed)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root enters every folder";
    TemporaryFolder temporary;
    // A space and a quote, which the command's quoting must carry.
    fs::path base = temporary.path() / "Bob's files";
    auto refusal = [](const std::function<void()>& action) -> std::optional<ControlSocketError> {
        try {
            action();
        } catch (const ControlSocketError& error) {
            return error;
        }
        return std::nullopt;
    };
    auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    auto* account = ::getpwuid(::getuid());
    auto* group = ::getgrgid(::getgid());
    ASSERT_TRUE(account && group);
    const std::string name = account->pw_name;
    const std::string groupName = group->gr_name;
    auto ours = [&](const fs::path& closed) {
        std::string word = quoted(closed);
        word.replace(word.find("Bob's"), 5, "Bob'\\''s");
        return "This account can't enter “" + closed.string()
            + "”, so Quillmoor's control socket can't be used. An administrator can make the folder this account's "
              "again, as root (or with sudo in front): install -d -m 700 -o "
            + name + " -g " + groupName + " " + word;
    };
    // A shell where sudo isn't there to run, as a root shell on a machine without it.
    auto noSudo = temporary.path() / "no-sudo";
    fs::create_directories(noSudo);
    FileIO::writeAtomically(noSudo / "sudo", "#!/bin/sh\nexit 127\n", 0755);
    auto above = [](const fs::path& closed) {
        return "This account can't enter “" + closed.string()
            + "”, a folder on the way to Quillmoor's control socket, so the socket can't be used. It isn't "
              "Quillmoor's folder: its owner or an administrator can let this account in.";
    };
    struct Case {
        fs::path closed;
        fs::path control;
        std::string expected;
    };
    const Case cases[] = {
        { base / "shut", base / "shut/Quillmoor/Control", above(base / "shut") },
        { base / "data/Quillmoor", base / "data/Quillmoor/Control", ours(base / "data/Quillmoor") },
        { base / "open/Quillmoor/Control", base / "open/Quillmoor/Control", ours(base / "open/Quillmoor/Control") },
        // The short form's folder is Quillmoor's too.
        { base / "quillmoor-1001", base / "quillmoor-1001", ours(base / "quillmoor-1001") },
    };
    auto list = ControlRequest::make(ControlCommand::list);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.closed.string());
        fs::create_directories(test.control);
        fs::permissions(test.closed, fs::perms::none);
        auto asked = refusal([&] { ControlSocketClient::send(list, test.control / "control.sock"); });
        auto prepared = refusal([&] { ControlSocketDirectory::prepare(test.control, ::getuid()); });
        for (const auto& error : { asked, prepared }) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(),
                test.expected.find("install -d") != std::string::npos ? ControlSocketErrorKind::noEntry
                                                                      : ControlSocketErrorKind::noEntryAbove);
            EXPECT_EQ(error->text(), test.expected);
        }
        if (asked->kind() == ControlSocketErrorKind::noEntry) {
            // The command as a person pastes it whole, in a shell with no sudo and whoever $USER
            // names there: the command names the account itself. One command, so that sudo in
            // front of it runs all of it.
            auto text = asked->text();
            auto command = text.substr(text.find("): ") + 3);
            EXPECT_EQ(asked->command(), command);
            EXPECT_EQ(command.find("&&"), std::string::npos) << command;
            auto path = noSudo.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
            EXPECT_EQ(PeerProgram::status({ "env", "USER=root", "PATH=" + path, "sh", "-c", command }), 0) << command;
            EXPECT_EQ(::access(test.closed.c_str(), X_OK), 0) << command;
            struct stat info { };
            ASSERT_EQ(::stat(test.closed.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            EXPECT_EQ(info.st_uid, ::getuid());
            EXPECT_EQ(info.st_gid, ::getgid());
        }
        fs::permissions(test.closed, fs::perms::owner_all);
    }

    // Another account's control folder, private to it: the application says what the tool says,
    // not that the folder isn't private.
    fs::path taken = base / "taken/Quillmoor/Control";
    fs::create_directories(taken);
    fs::permissions(taken, fs::perms::owner_all);
    if (!AnotherUser::give(taken))
        GTEST_SKIP() << AnotherUser::missing;
    auto asked = refusal([&] { ControlSocketClient::send(list, taken / "control.sock"); });
    auto prepared = refusal([&] { ControlSocketDirectory::prepare(taken, ::getuid()); });
    for (const auto& error : { asked, prepared }) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->text(), ours(taken));
    }
    fs::remove(taken);
}

TEST_F(ServerFixture, OneLineInOneLineOut)
{
    ControlSocketServer server(socket, recorder.handler());
    server.start();
    server.start(); // already listening: nothing happens
    EXPECT_EQ(modeOf(socket), 0600u);
    EXPECT_EQ(modeOf(socket.parent_path()), 0700u);
    EXPECT_TRUE(ControlSocketClient::probe(socket));

    EXPECT_EQ(ControlSocketClient::exchange("hello", socket, 5), "echo:hello");
    // Bytes after the first newline never reach the handler; a last line without one does.
    EXPECT_EQ(rawExchange(socket, "first\nsecond\n", false), "echo:first\n");
    EXPECT_EQ(rawExchange(socket, "no newline", true), "echo:no newline\n");
    // A peer that closes at once, or sends only a newline, gets nothing and calls no handler.
    EXPECT_EQ(rawExchange(socket, "", true), "");
    EXPECT_EQ(rawExchange(socket, "\n", false), "");
    EXPECT_EQ(recorder.seen(), (std::vector<std::string> { "hello", "first", "no newline" }));

    server.stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    EXPECT_FALSE(ControlSocketClient::probe(socket));
    server.stop();
}

// Workers that were idle when the server stopped are gone; a restart must not count on them.
TEST_F(ServerFixture, RestartOnTheSameObjectAnswers)
{
    ControlSocketServer server(socket, recorder.handler());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        server.start();
        EXPECT_EQ(ControlSocketClient::exchange("a", socket, 5), "echo:a");
        EXPECT_EQ(ControlSocketClient::exchange("b", socket, 5), "echo:b");
        server.stop();
        // Time for the idle workers to see the stop and leave, as they do when a restart comes later.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

TEST_F(ServerFixture, RequestsAndResponsesTravelAsMessages)
{
    ControlSocketServer server(socket, [](std::string line) {
        try {
            ControlRequest request = ControlCodec::decodeRequest(line);
            ControlResponse response = ControlResponse::success("Did " + std::string(toString(request.command)));
            response.vms = std::vector<VMSummary> {};
            return ControlCodec::encode(response);
        } catch (const ControlCodecError&) {
            return ControlCodec::encode(
                ControlResponse::failure("Quillmoor didn't understand that request. Update the quillmoor tool."));
        }
    });
    server.start();
    ControlResponse response
        = ControlSocketClient::send(ControlRequest::make(ControlCommand::snapshotList, "Web"), socket);
    EXPECT_EQ(response.message, "Did snapshot-list");
    EXPECT_EQ(response.vms, std::vector<VMSummary> {});

    // A request cut at the line limit fails to decode on the far side instead of being read whole.
    std::string huge = R"({"command":"list","vm":")" + std::string(9 * 1024 * 1024, 'x') + "\"}";
    std::string reply;
    std::thread writer([&] {
        try {
            reply = rawExchange(socket, huge + "\n", false);
        } catch (const SocketError&) {
            // The server may close before the client has written everything.
        }
    });
    writer.join();
    if (!reply.empty()) {
        EXPECT_EQ(reply,
            R"({"error":"Quillmoor didn't understand that request. Update the quillmoor tool.","ok":false})"
            "\n");
    }
}

TEST_F(ServerFixture, OversizedLineReachesHandlerCut)
{
    ControlSocketServer server(socket, [this](std::string line) {
        std::lock_guard guard(recorder.lock);
        recorder.requests.push_back(std::to_string(line.size()));
        return std::string("cut");
    });
    server.start();
    std::string huge(9 * 1024 * 1024, 'x');
    std::string reply;
    try {
        reply = rawExchange(socket, huge, true);
    } catch (const SocketError&) {
    }
    auto seen = recorder.seen();
    ASSERT_EQ(seen.size(), 1u);
    size_t size = std::stoul(seen.front());
    EXPECT_GE(size, ControlSocketServer::lineLimit);
    EXPECT_LT(size, ControlSocketServer::lineLimit + 65536);
}

TEST_F(ServerFixture, ConcurrentClientsAndAHangingPeer)
{
    ControlSocketServer server(socket, recorder.handler(), 0.5);
    server.start();

    // A peer that sends half a line and hangs holds only its own connection, and is dropped
    // after the time-out without a reply.
    FileDescriptor hanging = UnixSocket::create();
    UnixSocket::connect(hanging.get(), socket.string());
    UnixSocket::writeAll(hanging.get(), R"({"comm)");
    FileDescriptor silent = UnixSocket::create();
    UnixSocket::connect(silent.get(), socket.string());

    std::atomic<int> answered = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < 24; ++i) {
        clients.emplace_back([&, i] {
            for (int j = 0; j < 5; ++j) {
                std::string message = "c" + std::to_string(i) + "-" + std::to_string(j);
                if (ControlSocketClient::exchange(message, socket, 5) == "echo:" + message)
                    ++answered;
            }
        });
    }
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(answered, 24 * 5);

    for (int fd : { hanging.get(), silent.get() }) {
        UnixSocket::setTimeouts(fd, 5);
        EXPECT_EQ(UnixSocket::readLine(fd, 100), "");
    }
    EXPECT_EQ(recorder.seen().size(), 24u * 5);
}

// A stop ends at once a connection that has sent nothing, whatever its time-out, and lets one
// whose request is being answered finish: a drain waits for that one alone.
TEST_F(ServerFixture, AStopEndsAConnectionThatSentNothingAndLetsOneBeingAnsweredFinish)
{
    using Clock = std::chrono::steady_clock;
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::atomic<bool> answering = false;
    ControlSocketServer server(
        socket,
        [&](std::string request) {
            answering = true;
            opened.wait();
            return "done:" + request;
        },
        30);
    server.start();
    FileDescriptor idle = UnixSocket::create();
    UnixSocket::connect(idle.get(), socket.string());
    FileDescriptor busy = UnixSocket::create();
    UnixSocket::connect(busy.get(), socket.string());
    UnixSocket::writeAll(busy.get(), "slow\n");
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!answering && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(answering);

    auto stopped = Clock::now();
    server.stop();
    UnixSocket::setTimeouts(idle.get(), 10);
    EXPECT_EQ(UnixSocket::readLine(idle.get(), 100), "");
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(10)) << "the idle connection waited for its time-out";
    EXPECT_FALSE(server.drain(Clock::now() + std::chrono::milliseconds(200))) << "the answer was cut short";
    gate.set_value();
    EXPECT_TRUE(server.drain(Clock::now() + std::chrono::seconds(10)));
    UnixSocket::setTimeouts(busy.get(), 10);
    EXPECT_EQ(UnixSocket::readLine(busy.get(), 100), "done:slow");
}

// The time-out holds for the whole request and for the whole reply, however the peer trickles:
// a byte of the request at a time, or a buffer of the reply at a time, each well within it.
TEST_F(ServerFixture, APeerTricklingBytesIsCutOffAtTheTimeOut)
{
    const std::string bigReply(8 * 1024 * 1024, 'r');
    ControlSocketServer server(
        socket, [&](std::string request) { return request == "big" ? bigReply : "echo:" + request; }, 0.6);
    server.start();
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        std::function<bool(int fd)> step; // false once the server has closed
    };
    const Case cases[] = {
        { "request a byte at a time", [](int fd) { return ::send(fd, "{", 1, MSG_NOSIGNAL) == 1; } },
        { "reply read a buffer at a time",
            [](int fd) {
                char buffer[65536];
                return ::recv(fd, buffer, sizeof buffer, 0) > 0;
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileDescriptor peer = UnixSocket::create();
        UnixSocket::connect(peer.get(), socket.string());
        UnixSocket::setTimeouts(peer.get(), 5);
        if (std::string(c.name).starts_with("reply"))
            UnixSocket::writeAll(peer.get(), "big\n");
        auto began = Clock::now();
        bool open = true;
        while (open && Clock::now() - began < std::chrono::seconds(4)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            open = c.step(peer.get());
        }
        EXPECT_FALSE(open) << "the server kept the connection for 4 s";
        EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(2500));
        // Others are answered meanwhile and afterwards.
        EXPECT_EQ(ControlSocketClient::exchange("next", socket, 5), "echo:next");
    }
}

TEST_F(ServerFixture, SecondServerLeftoverFileAndSlowHandler)
{
    ControlSocketServer first(socket, recorder.handler("first:"));
    first.start();
    ControlSocketServer second(socket, recorder.handler("second:"));
    EXPECT_EQ(failureOf([&] { second.start(); }), ControlSocketErrorKind::inUse);
    EXPECT_EQ(ControlSocketClient::exchange("x", socket, 5), "first:x");
    first.stop();
    second.start();
    EXPECT_EQ(ControlSocketClient::exchange("x", socket, 5), "second:x");
    second.stop();

    // A socket file nobody listens on is a leftover: the client calls it not running, the server replaces it.
    {
        FileDescriptor stale = UnixSocket::create();
        UnixSocket::bind(stale.get(), socket.string());
    }
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket)));
    EXPECT_EQ(failureOf([&] { ControlSocketClient::send(ControlRequest::make(ControlCommand::list), socket); }),
        ControlSocketErrorKind::notRunning);

    // The reply comes even when the handler takes longer than the connection's time-out.
    ControlSocketServer slow(
        socket,
        [](std::string request) {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            return "late:" + request;
        },
        0.3);
    slow.start();
    EXPECT_EQ(ControlSocketClient::exchange("x", socket, 5), "late:x");
}

TEST_F(ServerFixture, ClientFailures)
{
    auto list = ControlRequest::make(ControlCommand::list);
    EXPECT_EQ(failureOf([&] { ControlSocketClient::send(list, socket); }), ControlSocketErrorKind::notRunning);
    EXPECT_EQ(failureOf([&] { ControlSocketClient::send(list, folder.path() / "file/x.sock"); }),
        ControlSocketErrorKind::notRunning);

    // A path over 103 bytes is refused without touching the file system.
    fs::path tooLong = "/" + std::string(103, 'p');
    EXPECT_FALSE(ControlSocketClient::probe(tooLong));
    EXPECT_EQ(failureOf([&] { ControlSocketClient::send(list, tooLong); }), ControlSocketErrorKind::pathTooLong);
    ControlSocketServer longServer(folder.path() / std::string(110, 'd') / "control.sock", recorder.handler());
    EXPECT_EQ(failureOf([&] { longServer.start(); }), ControlSocketErrorKind::pathTooLong);

    // A listener that accepts and never answers: the explicit time-out holds; one that reads the
    // request and closes without a word may have taken it, which isn't "not running".
    fs::create_directories(socket.parent_path());
    FileDescriptor listener = UnixSocket::create();
    UnixSocket::bind(listener.get(), socket.string());
    UnixSocket::listen(listener.get(), 4);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { ControlSocketClient::send(list, socket, 0.2); }), ControlSocketErrorKind::timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

    std::thread closer([&] {
        // The timed-out client's connection comes first; the next one is read and closed unanswered.
        FileDescriptor connection(::accept(listener.get(), nullptr, nullptr));
        connection.reset(::accept(listener.get(), nullptr, nullptr));
        UnixSocket::readLine(connection.get(), 1000);
    });
    EXPECT_EQ(failureOf([&] { ControlSocketClient::send(list, socket, 5); }), ControlSocketErrorKind::unanswered);
    closer.join();

    // The answer cut before its end: the request was read, so it may have been done.
    std::thread cutter([&] {
        FileDescriptor connection(::accept(listener.get(), nullptr, nullptr));
        UnixSocket::readLine(connection.get(), 1000);
        UnixSocket::writeAll(connection.get(), R"({"ok":tr)");
    });
    EXPECT_EQ(failureOf([&] { ControlSocketClient::send(list, socket, 5); }), ControlSocketErrorKind::unanswered);
    cutter.join();

    // Closed with the request still unread: nothing was taken.
    std::thread dropper([&] {
        FileDescriptor connection(::accept(listener.get(), nullptr, nullptr));
        pollfd arriving { connection.get(), POLLIN, 0 };
        ::poll(&arriving, 1, 5000);
    });
    EXPECT_EQ(failureOf([&] { ControlSocketClient::send(list, socket, 5); }), ControlSocketErrorKind::notTaken);
    dropper.join();

    EXPECT_EQ(ControlSocketError(ControlSocketErrorKind::notRunning).text(), "Quillmoor isn't running.");
    EXPECT_EQ(ControlSocketError(ControlSocketErrorKind::unanswered).text(),
        "Quillmoor quit before it answered, so it may not have done that.");
    EXPECT_EQ(ControlSocketError(ControlSocketErrorKind::notTaken).text(),
        "Quillmoor closed the connection before it read the request, so it didn't do that.");
    EXPECT_EQ(ControlSocketError::system("connect", EACCES).text(), "connect failed: Permission denied.");
}

// Every place taken, the oldest connection still reading gives its place up to a new one just
// as its line comes whole: the line is answered all the same, and the new connection is served
// once a place is free. The race is the server's own, so it is run a number of times.
TEST_F(ServerFixture, ALineThatCameWholeIsAnsweredWhenItsPlaceIsGivenUp)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::mutex holding;
        std::condition_variable released;
        bool release = false;
        std::atomic<size_t> held = 0;
        ControlSocketServer server(socket, [&](std::string request) {
            if (request == "hold") {
                ++held;
                std::unique_lock guard(holding);
                released.wait(guard, [&] { return release; });
            }
            return "echo:" + request;
        });
        server.start();
        auto connected = [&] {
            FileDescriptor fd = UnixSocket::create();
            UnixSocket::connect(fd.get(), socket.string());
            UnixSocket::setTimeouts(fd.get(), 10);
            return fd;
        };
        // The oldest, waiting for its line while the others take every other place.
        FileDescriptor oldest = connected();
        std::vector<FileDescriptor> holders;
        for (size_t i = 0; i + 1 < ControlSocketServer::maxConnections; ++i) {
            holders.push_back(connected());
            UnixSocket::writeAll(holders.back().get(), "hold\n");
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (held < holders.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(held, holders.size());

        UnixSocket::writeAll(oldest.get(), "whole\n");
        FileDescriptor newest = connected();
        UnixSocket::writeAll(newest.get(), "newest\n");
        EXPECT_EQ(UnixSocket::readLine(oldest.get(), 100), "echo:whole");
        EXPECT_EQ(UnixSocket::readLine(newest.get(), 100), "echo:newest");
        {
            std::lock_guard guard(holding);
            release = true;
        }
        released.notify_all();
        for (auto& holder : holders)
            EXPECT_EQ(UnixSocket::readLine(holder.get(), 100), "echo:hold");
        server.stop();
        EXPECT_TRUE(server.drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    }
}

TEST_F(ServerFixture, RunningOutOfDescriptorsDoesNotSpin)
{
    ControlSocketServer server(socket, recorder.handler());
    server.start();
    // One exchange first: the sanitizers check a type the first time it is used, with a pipe of
    // their own, and would take memory they can't probe for a fault if that came while every
    // descriptor is in use.
    EXPECT_EQ(rawExchange(socket, "first\n", false), "echo:first\n");
    FileDescriptor client = UnixSocket::create();
    UnixSocket::setTimeouts(client.get(), 5);

    // Use up every descriptor the process may have, so that accepting fails while the
    // connection waits in the listener's queue.
    rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    std::vector<FileDescriptor> filler;
    rlimit lowered = original;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (;;) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        filler.emplace_back(fd);
    }
    UnixSocket::connect(client.get(), socket.string());
    UnixSocket::writeAll(client.get(), "waited\n");

    auto cpu = [] {
        rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    auto before = cpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    auto spent = cpu() - before;
    filler.clear();
    ::setrlimit(RLIMIT_NOFILE, &original);

    EXPECT_LT(spent, std::chrono::milliseconds(100));
    // Once descriptors are back, the waiting client is served.
    EXPECT_EQ(UnixSocket::readLine(client.get(), 100), "echo:waited");
}

TEST_F(ServerFixture, SocatSendsRawBytes)
{
    if (!PeerProgram::exists("socat"))
        GTEST_SKIP() << "socat is not installed";
    ControlSocketServer server(socket, recorder.handler());
    server.start();
    fs::path input = folder.path() / "in", output = folder.path() / "out";
    FileIO::writeAtomically(input, "{\"command\":\"list\"}\nignored tail");
    EXPECT_EQ(run({ "socat", "-t", "5", "-", "UNIX-CONNECT:" + socket.string() }, input, output), 0);
    EXPECT_EQ(FileIO::read(output), "echo:{\"command\":\"list\"}\n");
}

TEST_F(ServerFixture, PeersOfAnotherUserAreRefused)
{
    // The system's own interpreter: one installed under root's home can't be run by the other user.
    const std::string python = "/usr/bin/python3";
    if (::access(python.c_str(), X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    fs::path output = folder.path() / "reply";
    ::close(::open(output.c_str(), O_CREAT | O_WRONLY, 0666));
    if (!qm::AnotherUser::give(output))
        GTEST_SKIP() << qm::AnotherUser::missing;
    ControlSocketServer server(socket, recorder.handler());
    server.start();
    // Let the other user reach the socket, so that only the peer check stands in the way.
    for (const fs::path& path : { folder.path(), folder.path() / "Quillmoor", socket.parent_path() })
        ::chmod(path.c_str(), 0755);
    ::chmod(socket.c_str(), 0666);
    // The server may close before the request is even sent; either way nothing comes back.
    const char* client = "import socket,sys\n"
                         "s=socket.socket(socket.AF_UNIX)\n"
                         "s.connect(sys.argv[1])\n"
                         "s.settimeout(5)\n"
                         "try:\n"
                         "  s.sendall(b'{\"command\":\"list\"}\\n')\n"
                         "  data=s.recv(100)\n"
                         "except (BrokenPipeError, ConnectionResetError):\n"
                         "  data=b''\n"
                         "open(sys.argv[2],'w').write('connected:'+data.decode())\n";
    auto asOther = qm::AnotherUser::prefix();
    auto words = asOther;
    words.insert(words.end(), { python, "-c", client, socket.string(), output.string() });
    EXPECT_EQ(run(words), 0);
    EXPECT_EQ(FileIO::read(output), "connected:");
    EXPECT_TRUE(recorder.seen().empty());

    // A server of another user: the client refuses to talk to it.
    server.stop();
    fs::path otherFolder = folder.path() / "other";
    fs::create_directory(otherFolder);
    ASSERT_TRUE(qm::AnotherUser::give(otherFolder));
    fs::path otherSocket = otherFolder / "s.sock";
    // Its socket lets anyone connect, so that only the client's own check refuses it.
    const char* listener = "import os,socket,sys,time\n"
                           "os.umask(0)\n"
                           "s=socket.socket(socket.AF_UNIX)\n"
                           "s.bind(sys.argv[1])\n"
                           "s.listen(1)\n"
                           "c,_=s.accept()\n"
                           "time.sleep(0.3)\n";
    SpawnOptions streams;
    streams.output = STDOUT_FILENO;
    streams.error = STDERR_FILENO;
    words = asOther;
    words.insert(words.end(), { python, "-c", listener, otherSocket.string() });
    auto otherServer = PeerProgram::start(words, streams);
    for (int i = 0; i < 200 && !ControlSocketClient::probe(otherSocket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(failureOf([&] { ControlSocketClient::exchange("x", otherSocket, 5); }),
        ControlSocketErrorKind::untrustedServer);
    otherServer->waitForExit();
}
