#include "Platform/Host/Host.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/VMWindow/ConsoleWindow.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "QuillmoorKit/Shell/StatusMenu.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QPointer>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // The application as main() builds it, with two VMs on the framework engine, the disk of one
    // unreadable to this account: started in the background from the status menu while the other
    // VM's window is in front, the real QEMU can't open the disk. The alert says which file and
    // why, in words of ours, and shows on the VM's own window (its console's where only that is
    // open), else over the library, never on the window in front under that VM's title.
    TEST(RealQEMUAppSessionAlerts, AStartThatCantOpenItsDiskSaysSoOverItsOwnWindowOrTheLibrary)
    {
        if (!qm::haveFirmwareEmulator() || qm::Host::architecture() != "x86_64")
            GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
        if (::geteuid() == 0)
            GTEST_SKIP() << "root opens a file of any mode";
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto adaBundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder(), "Ada");
        auto beaBundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder(), "Bea");
        auto disk = qm::VMBundle(adaBundle).disk();
        fs::permissions(disk, fs::perms::none);
        SessionTesting::useGrabAppearance();
        registerEngines();
        SessionTesting::RunningSession running;
        auto& model = running.model();
        auto ada = running.waitForItem(adaBundle);
        auto bea = running.waitForItem(beaBundle);
        ASSERT_TRUE(ada && bea);
        auto* library = running.delegate.libraryWindow();
        ASSERT_TRUE(library);
        auto* beaWindow = SessionTesting::shownWindow(model, bea);
        auto* adaWindow = SessionTesting::shownWindow(model, ada);
        ASSERT_TRUE(beaWindow && adaWindow);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return library->isVisible() && beaWindow->isVisible() && adaWindow->isVisible(); }, 10s));

        const auto said = std::string("Couldn't Start \u201C\u2068Ada\u2069\u201D\n")
            + "\u201CDisk.img\u201D couldn't be opened: permission denied. It is at \u201C" + disk.string() + "\u201D.";
        SessionTesting::AlertAnswers answers(QStringLiteral("OK"));
        // Its window behind the other, minimised, closed; then its console open without it.
        enum class Own { behind, minimised, closed, console };
        QWidget* console = nullptr;
        for (auto own : { Own::behind, Own::minimised, Own::closed, Own::console }) {
            const char* traces[] = { "its window behind", "minimised", "closed", "its console" };
            SCOPED_TRACE(traces[int(own)]);
            if (own == Own::minimised) {
                adaWindow->showMinimized();
                ASSERT_TRUE(tarnwell::runEventsUntil([&] { return adaWindow->isMinimized(); }, 10s));
            }
            if (own == Own::closed) {
                QPointer<QWidget> closing(adaWindow);
                adaWindow->close();
                ASSERT_TRUE(tarnwell::runEventsUntil([&] { return closing.isNull() || !closing->isVisible(); }, 10s));
            }
            if (own == Own::console) {
                ConsoleWindowManager::shared().show(ada);
                console = ConsoleWindowManager::shared().window(ada->id());
                ASSERT_TRUE(console);
                ASSERT_TRUE(tarnwell::runEventsUntil([&] { return console->isVisible(); }, 10s));
            }
            beaWindow->raise();
            beaWindow->activateWindow();
            QApplication::setActiveWindow(beaWindow);
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return QApplication::activeWindow() == beaWindow; }, 10s));
            answers.grabAs = own == Own::closed ? QStringLiteral("StartCouldntOpenTheDisk") : QString();
            auto before = answers.details.size();
            running.session->perform(qm::StatusMenu::Command::startVMInBackground, ada->id());
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return answers.details.size() > before; }, 60s))
                << "nothing was said";
            EXPECT_EQ(answers.details.size(), before + 1) << answers.details.join(" | ").toStdString();
            EXPECT_EQ(answers.details.back().toStdString(), said);
            QWidget* expected = own == Own::behind ? static_cast<QWidget*>(adaWindow)
                : own == Own::console              ? console
                                                   : library;
            EXPECT_EQ(answers.owners.back(), expected)
                << "over “" << (answers.owners.back() ? answers.owners.back()->windowTitle().toStdString() : "") << "”";
            // The emulator's own words stay behind it, for the log and a problem report.
            auto problem = ada->runner()->problem();
            ASSERT_TRUE(problem && problem->underlying());
            EXPECT_NE(problem->underlying()->find("Could not open '" + disk.string() + "': Permission denied"),
                std::string::npos)
                << *problem->underlying();
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] {
                    auto state = ada->runner()->state();
                    return state == qm::VMState::stopped || state == qm::VMState::error;
                },
                30s));
        }
        console->close();
        fs::permissions(disk, fs::perms::owner_read | fs::perms::owner_write);
    }

}
}
