#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace quillmoor {
namespace {

    // Keys as xdotool sends them to one window (as accessibility tools deliver keys), whichever
    // window is active.
    int sendKeys(const QWidget& window, const std::string& keys)
    {
        qm::SpawnOptions options;
        options.output = STDOUT_FILENO;
        options.error = STDERR_FILENO;
        return qm::PeerProgram::status({ "xdotool", "key", "--window", std::to_string(window.winId()), keys }, options);
    }

    // The application as main() builds it, under a real X server (the Xvfb run of these tests).
    TEST(X11Windows, ACloseKeySentToOneWindowClosesThatWindowAlone)
    {
        tarnwell::testApplication();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X11 session (the Xvfb run of these tests)";
        if (!qm::PeerProgram::exists("xdotool"))
            GTEST_SKIP() << "xdotool is missing (scripts/bootstrap installs it)";
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        SessionTesting::RunningSession running;
        auto item = running.waitForItem(bundle);
        ASSERT_TRUE(item);
        auto* library = running.delegate.libraryWindow();
        ASSERT_TRUE(library);
        auto* settings = VMSettingsWindowManager::shared().show(item);
        ASSERT_TRUE(settings);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return settings->isVisible() && library->isVisible(); }, std::chrono::seconds(10)));
        library->activateWindow();
        tarnwell::runEventsUntil([&] { return false; }, std::chrono::milliseconds(300));

        ASSERT_EQ(sendKeys(*settings, "ctrl+w"), 0);
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return !VMSettingsWindowManager::shared().controller(item->id()); }, std::chrono::seconds(10)))
            << "the settings window stayed";
        tarnwell::runEventsUntil([&] { return false; }, std::chrono::milliseconds(500));
        EXPECT_TRUE(library->isVisible()) << "the library window closed with it";

        // The window comes back, and the library's own key closes the library alone.
        settings = VMSettingsWindowManager::shared().show(item);
        ASSERT_TRUE(settings);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return settings->isVisible(); }, std::chrono::seconds(10)));
        ASSERT_EQ(sendKeys(*library, "ctrl+w"), 0);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !library->isVisible(); }, std::chrono::seconds(10)));
        tarnwell::runEventsUntil([&] { return false; }, std::chrono::milliseconds(500));
        EXPECT_TRUE(VMSettingsWindowManager::shared().controller(item->id()));
        if (auto* open = VMSettingsWindowManager::shared().controller(item->id()))
            open->closeWithoutAsking();
    }

}
}
