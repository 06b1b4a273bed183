#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Host/Host.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Engine/QEMUOrphanReaper.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>

#if defined(QUILLMOOR_APP_PATH) && defined(QUILLMOOR_TOOL_PATH)

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    constexpr const char* emulator = "/usr/bin/qemu-system-x86_64";

    // The emulator of a recorded run that is still running, if any.
    std::optional<int32_t> recordedEmulator()
    {
        qm::SystemProcessProbe probe;
        for (auto& record : qm::QEMURunRecord::loadAll(qm::QEMURunRecord::defaultDirectory()))
            for (auto& child : record.children)
                if (probe.isAlive(child.pid)
                    && qm::QEMUOrphanReaper::sameProgram(probe.executablePath(child.pid).value_or(""), emulator))
                    return child.pid;
        return std::nullopt;
    }

    bool runs(int32_t pid)
    {
        // A zombie has no program any more.
        return qm::SystemProcessProbe().executablePath(pid).has_value();
    }

    // The real application, started as a person starts it, with its VM started by the real tool;
    // then killed outright. Returns the emulator the run started.
    std::optional<int32_t> startThenKill(const fs::path& app, const fs::path& log)
    {
        auto process = SessionTesting::startLogged({ app.string() }, log);
        // A killed application leaves its socket file: wait until one answers.
        EXPECT_TRUE(SessionTesting::waitUntil(
            [] {
                return qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "list" }).status == 0;
            },
            30s))
            << qm::FileIO::read(log);
        auto started = qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "start", "Firmware", "--headless" });
        EXPECT_EQ(started.status, 0) << started.output;
        std::optional<int32_t> pid;
        if (started.status == 0) {
            EXPECT_TRUE(SessionTesting::waitUntil([&] { return (pid = recordedEmulator()).has_value(); }, 60s))
                << qm::FileIO::read(log);
        }
        ::kill(process->pid(), SIGKILL);
        process->waitForExit();
        return pid;
    }

    // The application killed outright while a framework VM runs. Started through our launcher
    // (found beside the build's application), the emulator ends with it. An application without
    // its launcher leaves the emulator running and holding the VM's disk; the next launch ends it
    // before the library shows the VM, and the VM starts again.
    TEST(RealQEMUFrameworkApplication, AVMOfAKilledApplicationStartsAgain)
    {
        if (!qm::haveFirmwareEmulator())
            GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
        if (qm::Host::architecture() != "x86_64")
            GTEST_SKIP() << "the firmware VM here is an x86-64 one";
        qm::TemporaryFolder folder;
        auto home = folder.path() / "home";
        // The started applications share this home and its runtime folder with this one.
        SessionTesting::startProgramsIn(home);
        if (!SessionTesting::usePrivateHome(home))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());

        auto log = folder.path() / "app.log";
        auto launched = startThenKill(QUILLMOOR_APP_PATH, log);
        ASSERT_TRUE(launched);
        EXPECT_TRUE(SessionTesting::waitUntil([&] { return !runs(*launched); }, 10s))
            << "the emulator outlived the application";

        // The same program where no launcher is to be found.
        auto alone = folder.path() / "alone" / "Quillmoor";
        fs::create_directories(alone.parent_path());
        std::error_code linkError;
        fs::create_hard_link(QUILLMOOR_APP_PATH, alone, linkError);
        if (linkError)
            fs::copy_file(QUILLMOOR_APP_PATH, alone);
        auto left = startThenKill(alone, log);
        ASSERT_TRUE(left);
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(runs(*left)) << "without its launcher the emulator was expected to stay";

        tarnwell::testApplication();
        registerEngines();
        AppDelegate delegate;
        AppSession session(delegate, true);
        EXPECT_FALSE(runs(*left)) << "the launch left an emulator holding the VM's disk";
        auto& model = session.model();
        session.showLibrary();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return model.ready.isDone() && model.itemList().size() == 1; }, std::chrono::seconds(30)));
        auto item = model.itemList().front();
        EXPECT_EQ(item->runner()->state(), qm::VMState::stopped);

        ASSERT_TRUE(SessionTesting::startsAndRuns(model, item, std::chrono::seconds(90)));
        model.perform(qm::VMAction::forceStop, item);
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(60)));
    }

}
}

#endif
