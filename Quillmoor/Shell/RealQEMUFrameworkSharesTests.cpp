#include "Platform/Core/FileIO.h"
#include "Platform/Host/Host.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/VMWindow/VMWindowContent.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachineCommand.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/VMEditors/SharedFoldersEditing.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // The process ids of the share daemons whose sockets are under `base`.
    std::vector<pid_t> shareDaemonsUnder(const fs::path& base)
    {
        std::vector<pid_t> found;
        std::error_code error;
        auto wanted = "--socket-path=" + base.string() + "/";
        for (auto& entry : fs::directory_iterator("/proc", error)) {
            auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string line;
            try {
                line = qm::FileIO::read(entry.path() / "cmdline");
            } catch (const std::exception&) {
                continue;
            }
            // A daemon's own words start with its program: the script before it names it too.
            auto program = line.substr(0, line.find('\0'));
            if (fs::path(program).filename() == "virtiofsd" && line.find(wanted) != std::string::npos)
                found.push_back(pid_t(std::stoi(name)));
        }
        return found;
    }

    // $XDG_RUNTIME_DIR for as long as it lives.
    struct RuntimeFolder {
        std::optional<std::string> old;
        explicit RuntimeFolder(const fs::path& folder)
        {
            if (const char* value = std::getenv("XDG_RUNTIME_DIR"))
                old = value;
            ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        }
        ~RuntimeFolder()
        {
            if (old)
                ::setenv("XDG_RUNTIME_DIR", old->c_str(), 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
        }
    };

    // The application as main() builds it, with its run folder ($XDG_RUNTIME_DIR) under /var/tmp
    // and two folders shared from under /var/tmp, one read-only: the framework VM starts with its
    // share daemon serving both under their names, and no alert says the folders couldn't be
    // served. A guest of firmware alone: the daemon is up before the guest could mount anything.
    TEST(RealQEMUFrameworkShares, AreServedWithTheRunFolderAndTheFoldersUnderVar)
    {
        if (!qm::haveFirmwareEmulator())
            GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
        if (qm::Host::architecture() != "x86_64")
            GTEST_SKIP() << "the firmware VM here is an x86-64 one";
        if (::access(qm::FrameworkMachineHost {}.virtiofsd.c_str(), X_OK) != 0)
            GTEST_SKIP() << "virtiofsd is not installed";
        qm::TemporaryFolder folder;
        qm::TemporaryFolder runtime("/var/tmp");
        qm::TemporaryFolder sharedBase("/var/tmp");
        RuntimeFolder runFolder(runtime.path());
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto shared = sharedBase.path() / "Shared";
        auto reference = sharedBase.path() / "Reference";
        for (auto& made : { shared, reference }) {
            fs::create_directories(made);
            qm::FileIO::writeAtomically(made / "marker", made.filename().string());
        }
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());

        registerEngines();
        {
            SessionTesting::RunningSession running;
            SessionTesting::AlertAnswers alerts(QStringLiteral("OK"));
            auto item = running.waitForItem(bundle);
            ASSERT_TRUE(item);
            qm::SharedFoldersEditing::addSharedFolders(*item, { shared, reference });
            ASSERT_TRUE(item->config());
            ASSERT_EQ(item->config()->sharedFolders.size(), 2u);
            qm::SharedFoldersEditing::updateSharedFolders(
                *item, qm::SharedFoldersEditing::settingReadOnly(true, item->config()->sharedFolders[1].id));

            ASSERT_TRUE(SessionTesting::startsAndRuns(running.model(), item, 120s));
            auto* window = SessionTesting::shownWindow(running.model(), item);
            ASSERT_TRUE(window);
            EXPECT_EQ(window->content()->stage().kind, qm::VMWindowStage::Kind::guestDisplay);
            for (auto& seen : alerts.details)
                ADD_FAILURE() << "an alert showed: " << seen.toStdString();

            // The emulator connected to the daemon, whose root is then the share's (its sandbox's,
            // a process of the same name): both folders are there under their names, and the
            // read-only one refuses a write.
            std::vector<pid_t> daemons;
            fs::path served;
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] {
                    daemons = shareDaemonsUnder(runtime.path());
                    for (auto pid : daemons) {
                        served = "/proc/" + std::to_string(pid) + "/root";
                        std::error_code error;
                        if (fs::exists(served / "Shared" / "marker", error))
                            return true;
                    }
                    served.clear();
                    return false;
                },
                30s))
                << daemons.size() << " share daemon processes under the run folder";
            if (!served.empty()) {
                EXPECT_EQ(qm::FileIO::read(served / "Reference" / "marker"), "Reference");
                qm::FileIO::writeAtomically(served / "Shared" / "written", "through the share");
                EXPECT_EQ(qm::FileIO::read(shared / "written"), "through the share");
                EXPECT_ANY_THROW(qm::FileIO::writeAtomically(served / "Reference" / "written", "refused"));
                EXPECT_FALSE(fs::exists(reference / "written"));
            }

            running.model().perform(qm::VMAction::forceStop, item);
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(60)));
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return shareDaemonsUnder(runtime.path()).empty(); }, 10s));
        }
    }

}
}
