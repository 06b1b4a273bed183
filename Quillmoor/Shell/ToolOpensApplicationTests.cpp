#include "Platform/Core/FileIO.h"
#include "Platform/Core/InstanceLock.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/LockHolder.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/SingleInstance.h"
#include "QuillmoorKit/Control/CLIAppLaunch.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#if defined(QUILLMOOR_APP_PATH) && defined(QUILLMOOR_TOOL_PATH)

namespace quillmoor {
namespace toolOpensApplication {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    std::vector<pid_t> applicationsIn(const fs::path& home)
    {
        return SessionTesting::applicationsIn(home, QUILLMOOR_APP_PATH);
    }

    std::string privateFolderRefusal(const fs::path& folder)
    {
        return "“" + folder.string() + "” isn't a private folder, so it can't hold the control socket.";
    }

    // With a desktop to open it in (the test's own) and a control folder the application can't use
    // (a link, refused whoever runs the test, root included), the real tool opens no copy and says
    // why; beside an application that holds the instance lock but can't listen, each request says
    // that it runs but doesn't answer, at once, and no copy joins it.
    TEST(ToolOpensApplication, AControlFolderTheApplicationCantUseLeavesNoCopyBehind)
    {
        qm::TemporaryFolder folder;
        auto home = folder.path() / "home";
        auto compositor = SessionTesting::startProgramsWithADesktopIn(home);
        auto control = home / "data" / "Quillmoor" / "Control";
        fs::create_directories(control.parent_path() / "Elsewhere");
        fs::create_directory_symlink(control.parent_path() / "Elsewhere", control);

        auto listed = qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "list" });
        EXPECT_EQ(listed.status, 69);
        EXPECT_EQ(listed.output,
            "quillmoor: Quillmoor isn't running, and it couldn't be opened. " + privateFolderRefusal(control) + "\n");
        EXPECT_EQ(applicationsIn(home), std::vector<pid_t> {});

        auto log = folder.path() / "app.log";
        auto app = SessionTesting::startLogged({ QUILLMOOR_APP_PATH }, log);
        ASSERT_TRUE(SessionTesting::waitUntil([] { return qm::InstanceLock::isHeld(); }, 60s)) << qm::FileIO::read(log);
        for (int call = 0; call < 3; ++call) {
            auto began = std::chrono::steady_clock::now();
            auto asked = qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "list" });
            EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "waited for a socket that can't be";
            EXPECT_EQ(asked.status, 69);
            EXPECT_EQ(asked.output,
                "quillmoor: Quillmoor is running but doesn't answer. " + privateFolderRefusal(control) + "\n");
        }
        EXPECT_EQ(applicationsIn(home), std::vector<pid_t> { app->pid() }) << "a copy joined the running one";
        app->terminate();
        app->waitForExit();
    }

    // A folder on the way to the control socket that this account can't enter (mode 0 left by a
    // script, or another account's): the real tool names it, with a command that gives it back
    // where it is Quillmoor's own (ASCII quotes, so that it works when pasted) and none for one
    // above, and opens no copy that couldn't listen there either. Root enters any folder, so only
    // an ordinary account sees this.
    TEST(ToolOpensApplication, AFolderThisAccountCantEnterIsNamed)
    {
        if (::geteuid() == 0)
            GTEST_SKIP() << "root enters every folder";
        qm::TemporaryFolder folder;
        // A space and a quote in the way, which the command's quoting carries.
        auto home = folder.path() / "Bob's home";
        auto compositor = SessionTesting::startProgramsWithADesktopIn(home);
        auto control = home / "data" / "Quillmoor" / "Control";
        fs::create_directories(control);
        auto* account = ::getpwuid(::getuid());
        auto* group = ::getgrgid(::getgid());
        ASSERT_TRUE(account && group);
        const std::string name = account->pw_name;
        const std::string groupName = group->gr_name;
        auto ours = [&](const fs::path& closed) {
            auto word
                = "'" + folder.path().string() + "/Bob'\\''s home" + closed.string().substr(home.string().size()) + "'";
            return "quillmoor: This account can't enter “" + closed.string()
                + "”, so Quillmoor's control socket can't be used. An administrator can make the folder this "
                  "account's again, as root (or with sudo in front): install -d -m 700 -o "
                + name + " -g " + groupName + " " + word + "\n";
        };
        const std::pair<fs::path, std::string> cases[] = {
            { control, ours(control) },
            { control.parent_path(), ours(control.parent_path()) },
            { home / "data",
                "quillmoor: This account can't enter “" + (home / "data").string()
                    + "”, a folder on the way to Quillmoor's control socket, so the socket can't be used. It isn't "
                      "Quillmoor's folder: its owner or an administrator can let this account in.\n" },
        };
        for (const auto& [closed, expected] : cases) {
            SCOPED_TRACE(closed.string());
            fs::permissions(closed, fs::perms::none);
            auto listed = qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "list" });
            fs::permissions(closed, fs::perms::owner_all);
            EXPECT_EQ(listed.status, 69);
            EXPECT_EQ(listed.output, expected);
            EXPECT_EQ(applicationsIn(home), std::vector<pid_t> {});
        }
    }

    // The real application, opened as the tool opens it but asked on a socket it never listens on:
    // when the time is up it is ended, with everything it started, and its lock is free again.
    TEST(ToolOpensApplication, ACopyThatDoesntAnswerInTimeIsEnded)
    {
        qm::TemporaryFolder folder;
        auto home = folder.path() / "home";
        SessionTesting::startProgramsIn(home);
        qm::CLIAppLaunch::Options options;
        options.application = QUILLMOOR_APP_PATH;
        options.socket = home / "Elsewhere" / "control.sock";
        options.workingFolder = home;
        options.answerTime = 10s;
        options.log = home / "Background.log";
        auto started = std::async(std::launch::async, [&] { return qm::CLIAppLaunch::start(options); });
        EXPECT_TRUE(SessionTesting::waitUntil([] { return qm::InstanceLock::isHeld(); }, 10s))
            << "the copy never took its lock";
        EXPECT_FALSE(applicationsIn(home).empty());
        auto result = started.get();
        EXPECT_EQ(result.outcome, qm::CLIAppStart::stoppedUnanswered);
        EXPECT_TRUE(result.log.empty() || result.log == options.log) << result.log;
        EXPECT_EQ(applicationsIn(home), std::vector<pid_t> {}) << "left running";
        // The lock goes with the process's last thread, which may still be ending once its main
        // thread is gone.
        EXPECT_TRUE(SessionTesting::waitUntil([] { return !qm::InstanceLock::isHeld(); }, 10s))
            << "the lock stayed held";
    }

    bool toolLists()
    {
        return qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "list" }).status == 0;
    }

    // The real application relaunched while the last instance is still ending (its sockets gone,
    // its last threads holding the lock: here a real process holding it) waits for the lock and
    // runs only once it holds it; a launch after it hands over and ends, leaving one running.
    TEST(ToolOpensApplication, ARelaunchWhileTheLastOneEndsWaitsForItsLock)
    {
        if (!qm::LockHolder::available())
            GTEST_SKIP() << qm::LockHolder::program << " (util-linux) is missing";
        qm::TemporaryFolder folder;
        auto home = folder.path() / "home";
        SessionTesting::startProgramsIn(home);
        auto log = folder.path() / "app.log";
        std::shared_ptr<qm::ChildProcess> app;
        {
            qm::LockHolder ending(qm::InstanceLock::defaultFile());
            app = SessionTesting::startLogged({ QUILLMOOR_APP_PATH }, log);
            // Its hand-over folder is made as it finds the lock held: it waits from then on.
            ASSERT_TRUE(SessionTesting::waitUntil([&] { return fs::exists(SingleInstance::defaultFolder()); }, 30s))
                << qm::FileIO::read(log);
            EXPECT_TRUE(app->isRunning()) << qm::FileIO::read(log);
        }
        ASSERT_TRUE(SessionTesting::waitUntil(toolLists, 60s)) << qm::FileIO::read(log);
        EXPECT_TRUE(qm::InstanceLock::isHeld()) << "it runs without the lock: " << qm::FileIO::read(log);
        auto again = SessionTesting::startLogged({ QUILLMOOR_APP_PATH }, folder.path() / "again.log");
        EXPECT_EQ(again->waitForExit(), 0) << qm::FileIO::read(folder.path() / "again.log");
        EXPECT_EQ(applicationsIn(home), std::vector<pid_t> { app->pid() });
        app->terminate();
        app->waitForExit();
    }

    // A launch whose lock stays held past its wait ends without a session, saying why.
    TEST(ToolOpensApplication, ALaunchWhoseLockNeverGoesEndsAndSaysWhy)
    {
        if (!qm::LockHolder::available())
            GTEST_SKIP() << qm::LockHolder::program << " (util-linux) is missing";
        qm::TemporaryFolder folder;
        auto home = folder.path() / "home";
        SessionTesting::startProgramsIn(home);
        qm::LockHolder stuck(qm::InstanceLock::defaultFile());
        auto log = folder.path() / "app.log";
        auto began = std::chrono::steady_clock::now();
        auto app = SessionTesting::startLogged({ QUILLMOOR_APP_PATH, qm::CLIAppLaunch::backgroundFlag }, log);
        auto status = app->waitForExit();
        auto waited = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(status, 1);
        EXPECT_GE(waited, SingleInstance::defaultLockWaitTime);
        EXPECT_LT(waited, SingleInstance::defaultLockWaitTime + 30s);
        EXPECT_NE(qm::FileIO::read(log).find(std::string("Quillmoor: ") + SingleInstance::stillHeldText + "\n"),
            std::string::npos)
            << qm::FileIO::read(log);
        EXPECT_FALSE(fs::exists(fs::symlink_status(home / "data" / "Quillmoor" / "Control" / "control.sock")))
            << "a session ran beside the lock's holder";
        EXPECT_TRUE(stuck.holds());
    }

    // The real application stopped (SIGSTOP) with the real tool's request waiting unread in its
    // socket, then killed: nothing was taken, so the tool opens Quillmoor again and is answered
    // there, once.
    TEST(ToolOpensApplication, ARequestTheApplicationNeverReadIsSentToTheOneOpenedForIt)
    {
        qm::TemporaryFolder folder;
        auto home = folder.path() / "home";
        auto desktop = SessionTesting::startProgramsWithADesktopIn(home);
        auto socket = home / "data" / "Quillmoor" / "Control" / "control.sock";
        auto log = folder.path() / "app.log";
        auto app = SessionTesting::startLogged({ QUILLMOOR_APP_PATH }, log);
        ASSERT_TRUE(SessionTesting::waitUntil([] { return qm::InstanceLock::isHeld(); }, 60s)) << qm::FileIO::read(log);
        ASSERT_TRUE(SessionTesting::waitUntil(toolLists, 60s)) << qm::FileIO::read(log);

        ::kill(app->pid(), SIGSTOP);
        auto toolLog = folder.path() / "tool.log";
        auto tool = SessionTesting::startLogged({ QUILLMOOR_TOOL_PATH, "list", "--json" }, toolLog);
        // The tool's connection waits in the stopped application's queue.
        auto queued = [&] {
            auto listed = qm::runProgramWithInput({ "/usr/bin/ss", "-xlnH", "src", socket.string() });
            std::istringstream words(listed.output);
            std::string netid, state;
            int waiting = 0;
            return bool(words >> netid >> state >> waiting) && waiting > 0;
        };
        bool waiting = SessionTesting::waitUntil(queued, 30s);
        ::kill(app->pid(), SIGKILL);
        app->waitForExit();
        ASSERT_TRUE(waiting) << "the tool's request never reached the application";

        EXPECT_EQ(tool->waitForExit(), 0) << qm::FileIO::read(toolLog);
        EXPECT_EQ(qm::FileIO::read(toolLog), "[]\n");
        auto opened = applicationsIn(home);
        EXPECT_EQ(opened.size(), 1u) << "the tool opened no Quillmoor for the request, or more than one";
        for (auto pid : opened) {
            EXPECT_NE(pid, app->pid());
            ::kill(pid, SIGTERM);
        }
        EXPECT_TRUE(SessionTesting::waitUntil([&] { return applicationsIn(home).empty(); }, 60s));
    }

}
}

#endif
