#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/Control/ControlSocketServer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

#if defined(QUILLMOOR_APP_PATH) && defined(QUILLMOOR_TOOL_PATH)

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;

    size_t threadsOf(pid_t pid)
    {
        std::error_code error;
        size_t count = 0;
        for (fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/task", error), end; !error && entry != end;
             entry.increment(error))
            ++count;
        return count;
    }

    bool toolLists()
    {
        return qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "list" }).status == 0;
    }

    // The real application, asked by the real tool while a crowd of this user's clients holds
    // connections open without a word and one sends its request a byte at a time: the crowd
    // costs the application at most its cap of threads, the trickling client is cut off at the
    // time-out, and the tool is answered all along.
    TEST(ControlSocketCrowd, IdleAndTricklingClientsLeaveTheToolAnswered)
    {
        qm::TemporaryFolder folder;
        auto home = folder.path() / "home";
        SessionTesting::startProgramsIn(home);
        auto socket = home / "data/Quillmoor/Control/control.sock";

        auto log = folder.path() / "app.log";
        auto app = SessionTesting::startLogged({ QUILLMOOR_APP_PATH }, log);
        auto end = [&] {
            app->terminate();
            app->waitForExit();
        };
        auto deadline = Clock::now() + 30s;
        while (!toolLists() && Clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        if (!toolLists()) {
            end();
            FAIL() << qm::FileIO::read(log);
        }
        std::this_thread::sleep_for(500ms);
        size_t before = threadsOf(app->pid());

        std::vector<qm::FileDescriptor> idle;
        for (int i = 0; i < 200; ++i) {
            auto fd = qm::UnixSocket::create();
            // A full queue refuses at once rather than waiting.
            qm::UnixSocket::setNonBlocking(fd.get(), true);
            try {
                qm::UnixSocket::connect(fd.get(), socket.string());
                idle.push_back(std::move(fd));
            } catch (const qm::SocketError&) {
                std::this_thread::sleep_for(5ms);
            }
        }
        EXPECT_GT(idle.size(), qm::ControlSocketServer::maxConnections);

        // Newer than the crowd, so the crowd gives its places up first.
        auto trickling = qm::UnixSocket::create();
        qm::UnixSocket::connect(trickling.get(), socket.string());
        auto trickleBegan = Clock::now();
        std::atomic<bool> cutOff = false;
        std::thread trickler([&] {
            while (Clock::now() - trickleBegan < 15s) {
                if (::send(trickling.get(), "{", 1, MSG_NOSIGNAL) != 1) {
                    cutOff = true;
                    return;
                }
                std::this_thread::sleep_for(500ms);
            }
        });

        std::this_thread::sleep_for(1s);
        size_t during = threadsOf(app->pid());
        EXPECT_LE(during, before + qm::ControlSocketServer::maxConnections + 4)
            << "threads before the crowd " << before << ", with it " << during;

        auto asked = Clock::now();
        EXPECT_TRUE(toolLists());
        EXPECT_LT(Clock::now() - asked, 5s);

        trickler.join();
        auto cutAfter = Clock::now() - trickleBegan;
        EXPECT_TRUE(cutOff) << "the trickling client kept its connection for 15 s";
        EXPECT_LT(cutAfter, 13s);
        EXPECT_TRUE(toolLists());
        end();
    }

}
}

#endif
