#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/Bundles/LibraryVolumeInfo.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"

#include <QMessageBox>
#include <chrono>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#if defined(QUILLMOOR_APP_PATH) && defined(QUILLMOOR_TOOL_PATH)

namespace quillmoor {
namespace killedWork {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    const QString told = QStringLiteral("An Operation Didn't Finish");

    fs::path preferencesFile()
    {
        return qm::AppFolders::quillmoorConfiguration() / "Preferences.json";
    }

    // The journal's entries as the disk holds them, whichever process wrote them.
    qm::Json journalOnDisk()
    {
        qm::FilePreferences onDisk(preferencesFile());
        return onDisk.value("library.unfinishedWork").value_or(qm::Json::array());
    }

    bool journalNames(const std::string& title)
    {
        for (auto& entry : journalOnDisk())
            if (entry.is_object() && entry.value("title", std::string()) == title
                && entry.value("name", std::string()) == "Big")
                return true;
        return false;
    }

    // "Big" with two gigabytes of data that a copy or an archive must walk, nothing sparse, in the
    // library of a home whose preferences this process hasn't read yet: it reads them once, after
    // the application it starts has written them.
    struct KilledHome {
        qm::TemporaryFolder folder;
        fs::path home = folder.path() / "home";
        fs::path library;
        std::string skipped;

        KilledHome()
        {
            // The started application and tool share this home and its runtime folder.
            SessionTesting::startProgramsIn(home);
            qm::FilePreferences own(preferencesFile());
            own.setValue(qm::WelcomeController::dismissedKey, true);
            own.flush();
            library = qm::AppPreferences::libraryPath(own);
            fs::create_directories(library);
            if (qm::LibraryVolumeInfo::read(library).supportsCloning != false) {
                skipped = "the library's volume may share blocks between files: a clone there takes no time";
                return;
            }
            SessionTesting::createVMWithFullDisk(library, "Big");
        }

        // What a clone of "Big" left in the library: its hidden staging folder.
        std::vector<std::string> copies() const
        {
            std::vector<std::string> found;
            for (auto& entry : fs::directory_iterator(library))
                if (entry.path().filename() != "Big.quillmoor")
                    found.push_back(entry.path().filename().string());
            return found;
        }
    };

    // The real application, started as a person starts it, asked by the real tool to do `asked`
    // to "Big", and killed outright once that work is under way (its entry on disk, and `begun`).
    ::testing::AssertionResult killDuring(
        const KilledHome& home, std::vector<std::string> asked, const std::string& title,
        const std::function<bool()>& begun = [] { return true; })
    {
        auto log = home.folder.path() / "app.log";
        auto app = SessionTesting::startLogged({ QUILLMOOR_APP_PATH }, log);
        if (!SessionTesting::waitUntil(
                [] {
                    return qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "list" }).status == 0;
                },
                30s))
            return ::testing::AssertionFailure() << "the application never answered: " << qm::FileIO::read(log);
        asked.insert(asked.begin(), QUILLMOOR_TOOL_PATH);
        auto tool = std::async(std::launch::async, [asked] { return qm::runProgramWithInput(asked); });
        bool underWay = SessionTesting::waitUntil([&] { return journalNames(title) && begun(); }, 60s);
        ::kill(app->pid(), SIGKILL);
        app->waitForExit();
        auto answered = tool.get();
        if (!underWay)
            return ::testing::AssertionFailure() << "no entry for the work: " << answered.output;
        if (answered.status == 0)
            return ::testing::AssertionFailure() << "the work ended before the kill: " << answered.output;
        return ::testing::AssertionSuccess();
    }

    // The launch after the kill says once that the work didn't finish, in the words of a session's
    // end that gave work up, and forgets it on disk; the launch after that says nothing.
    void expectToldOnce(const KilledHome& home, const std::string& title)
    {
        ASSERT_TRUE(SessionTesting::usePrivateHome(home.home));
        const QString line = QString::fromUtf8("\u201C\u2068Big\u2069\u201D: ") + QString::fromStdString(title)
            + QStringLiteral("\n\nQuillmoor quit before it was done");
        {
            SessionTesting::AlertAnswers alerts([](QMessageBox&) { return std::optional(QStringLiteral("OK")); });
            alerts.grabAs = QStringLiteral("KilledWorkDidntFinish");
            SessionTesting::RunningSession app;
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return alerts.seen.contains(told); }, 30s))
                << alerts.seen.join(QStringLiteral(" | ")).toStdString();
            EXPECT_EQ(alerts.seen.count(told), 1);
            EXPECT_TRUE(alerts.details.join("\n").contains(line))
                << alerts.details.join(QStringLiteral(" | ")).toStdString();
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return journalOnDisk().empty(); }, 10s))
                << journalOnDisk().dump();
        }
        SessionTesting::AlertAnswers alerts([](QMessageBox&) { return std::optional(QStringLiteral("OK")); });
        SessionTesting::RunningSession again;
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return again.model().runningTasks() == 0 && !qm::MainQueue::shared().hasReadyWork(); }, 30s));
        EXPECT_FALSE(alerts.seen.contains(told)) << "said again at the launch after";
    }

    TEST(AppSessionKilledWork, AnExportAKillCutShortIsSaidOnceAtTheNextLaunch)
    {
        KilledHome home;
        if (!home.skipped.empty())
            GTEST_SKIP() << home.skipped;
        auto exports = home.folder.path() / "Exports";
        fs::create_directories(exports);
        ASSERT_TRUE(killDuring(home, { "export", "Big", exports.string() }, "Exporting…"));
        EXPECT_FALSE(fs::exists(exports / "Big.quillmoorarchive")) << "the archive was whole before the kill";
        expectToldOnce(home, "Exporting…");
    }

    TEST(AppSessionKilledWork, ACloneAKillCutShortIsSaidOnceAtTheNextLaunch)
    {
        KilledHome home;
        if (!home.skipped.empty())
            GTEST_SKIP() << home.skipped;
        ASSERT_TRUE(killDuring(home, { "clone", "Big" }, "Cloning…", [&] { return !home.copies().empty(); }));
        auto left = home.copies();
        ASSERT_EQ(left.size(), 1u) << "the clone was whole before the kill";
        EXPECT_TRUE(left.front().starts_with(".Big copy.quillmoor.new-")) << left.front();
        expectToldOnce(home, "Cloning…");
    }

    // The launch after the kill is the real application started in the background, as the tool
    // starts it, with no window for its notice to go over and nobody to answer it: the half copy is
    // removed all the same, while the notice waits.
    TEST(AppSessionKilledWork, ALaunchInTheBackgroundRemovesTheHalfCopyWhileItsNoticeWaits)
    {
        KilledHome home;
        if (!home.skipped.empty())
            GTEST_SKIP() << home.skipped;
        ASSERT_TRUE(killDuring(home, { "clone", "Big" }, "Cloning…", [&] { return !home.copies().empty(); }));
        ASSERT_EQ(home.copies().size(), 1u) << "the clone was whole before the kill";
        // A launch knows when it began to the second: what is older than that is a leftover.
        auto halfCopy = home.library / home.copies().front();
        SessionTesting::waitUntil(
            [&] { return std::chrono::file_clock::now() - fs::last_write_time(halfCopy) > 2s; }, 10s);
        auto log = home.folder.path() / "again.log";
        auto app = SessionTesting::startLogged({ QUILLMOOR_APP_PATH, "--background" }, log);
        EXPECT_TRUE(SessionTesting::waitUntil([&] { return home.copies().empty() || !app->isRunning(); }, 60s));
        EXPECT_TRUE(app->isRunning()) << qm::FileIO::read(log);
        EXPECT_EQ(home.copies(), std::vector<std::string> {})
            << "the half copy waited for the notice's answer: " << qm::FileIO::read(log);
        EXPECT_TRUE(journalOnDisk().empty()) << journalOnDisk().dump();
        app->terminate();
        app->waitForExit();
    }

}
}

#endif
