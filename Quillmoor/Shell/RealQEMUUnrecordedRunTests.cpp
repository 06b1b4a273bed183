#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Host/Host.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Text/ShellWord.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "QuillmoorKit/Runtime/RunFactsRecord.h"
#include "QuillmoorKit/Shell/UnrecordedRuns.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    void lock(const fs::path& folder)
    {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }

    void unlock(const fs::path& folder)
    {
        fs::permissions(folder, fs::perms::owner_all);
    }

    // A run of the session's one VM, ended by Force Stop.
    ::testing::AssertionResult runOnce(SessionTesting::RunningSession& app, const std::shared_ptr<qm::VMItem>& item)
    {
        app.model().services.engineNeededProblem = [](const qm::VMConfig&) { return std::optional<qm::VMProblem>(); };
        auto started = SessionTesting::startsAndRuns(app.model(), item, 90s);
        if (!started)
            return started;
        app.model().perform(qm::VMAction::forceStop, item);
        if (!tarnwell::runEventsUntil([&] { return item->runner()->state() == qm::VMState::stopped; }, 60s))
            return ::testing::AssertionFailure() << "the VM didn't stop";
        return ::testing::AssertionSuccess();
    }

    // A person runs a VM whose folder they can't write, then quits (Ctrl+Q) and opens Quillmoor
    // again: the run, its guest's host-key name with it, is kept for that launch, which still has it
    // and says why Config.json lacks it, naming the file, its folder and the fix. A run that Quillmoor's own folder can't take either is said at the quit
    // (Don't Quit holds it) and at the next launch. Once the folder can be written, the next launch
    // writes what was kept into Config.json and keeps it no more.
    TEST(RealQEMUUnrecordedRun, WhatARunToldIsKeptAcrossAQuitOrSaidToBeLost)
    {
        if (!qm::haveFirmwareEmulator())
            GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
        if (qm::Host::architecture() != "x86_64")
            GTEST_SKIP() << "the firmware VM here is an x86-64 one";
        if (::geteuid() == 0)
            GTEST_SKIP() << "root writes in any folder";
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        const auto package = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        auto made = qm::VMBundle(package).readConfig();
        registerEngines();
        SessionTesting::AlertAnswers answers(
            [&](QMessageBox&) -> std::optional<QString> { return QStringLiteral("OK"); });
        // Run once before, where it could be written: its machine's files are there.
        {
            SessionTesting::RunningSession app;
            auto item = app.waitForItem(package);
            ASSERT_TRUE(item);
            ASSERT_TRUE(runOnce(app, item));
            ASSERT_FALSE(item->saveError());
        }
        // That run counted its disk as booted at its launch, as a disk without a seed disc is: the
        // settings go back to before it, so the next run has that to tell.
        qm::VMBundle(package).writeConfig(made);
        ASSERT_FALSE(qm::VMBundle(package).readConfig().hasBootedSeed());
        const auto record = qm::RunFactsRecord::defaultURL();
        const auto support = qm::AppFolders::quillmoorSupport();
        const QString lostAtTheQuit = QString::fromUtf8("The Run of \u201C\u2068Firmware\u2069\u201D Isn't Recorded");
        const QString lostLastTime
            = QString::fromUtf8("The Last Run of \u201C\u2068Firmware\u2069\u201D Wasn't Recorded");
        const std::string notWritten
            = "Config.json couldn't be written in \u201C" + package.string() + "\u201D: permission denied.";
        const std::string fix
            = "Make that folder writable for you: chmod u+w " + qm::Text::shellQuoted(package.string());
        int quitAnswers = 0;
        answers.choose = [&](QMessageBox& box) -> std::optional<QString> {
            if (box.text() == lostAtTheQuit)
                return ++quitAnswers == 1 ? QStringLiteral("Don't Quit") : QStringLiteral("Quit Anyway");
            return QStringLiteral("OK");
        };
        answers.grabAs = QStringLiteral("UnrecordedRunAtTheQuit");
        ASSERT_TRUE(answers.seen.isEmpty()) << answers.seen.join(" | ").toStdString();

        std::string alias;
        lock(package);
        {
            SessionTesting::RunningSession app;
            auto item = app.waitForItem(package);
            ASSERT_TRUE(item);
            ASSERT_TRUE(runOnce(app, item));
            ASSERT_TRUE(item->config()->hasBootedSeed());
            alias = *item->config()->hostKeyAlias();
            ASSERT_TRUE(item->saveError());
            EXPECT_NE(item->saveError()->find(notWritten), std::string::npos) << *item->saveError();
            EXPECT_TRUE(item->saveError()->ends_with(fix)) << *item->saveError();
            EXPECT_FALSE(qm::VMBundle(package).readConfig().hasBootedSeed());
            auto kept = qm::RunFactsRecord(record).find(made.id);
            ASSERT_TRUE(kept) << "the run isn't kept for the next launch";
            EXPECT_EQ(kept->bootedAlias, alias);
            // Nothing is lost: the quit asks nothing.
            QTimer::singleShot(0, [&] { app.delegate.requestQuit(); });
            EXPECT_EQ(SessionTesting::runMainLoop(app.delegate, 60s), 0) << "the application didn't quit";
            EXPECT_TRUE(answers.seen.isEmpty()) << answers.seen.join(" | ").toStdString();
        }
        {
            SessionTesting::RunningSession app;
            auto item = app.waitForItem(package);
            ASSERT_TRUE(item);
            EXPECT_EQ(item->config()->hostKeyAlias(), alias) << "the launch took the guest for one never booted";
            ASSERT_TRUE(item->saveError()) << "the launch doesn't say why Config.json lacks the run";
            EXPECT_NE(item->saveError()->find(notWritten), std::string::npos) << *item->saveError();

            // Quillmoor's own folder can't take a second run either. Dates are kept to the second:
            // one in the same second as the last would tell nothing new.
            auto last = *item->config()->lastRunAt;
            ASSERT_TRUE(SessionTesting::waitUntil(
                [&] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) > last; }, 5s));
            lock(support);
            ASSERT_TRUE(runOnce(app, item));
            EXPECT_TRUE(item->hasRunFactsKeptNowhere());
            EXPECT_NE(item->saveError()->find("quitting before then loses it"), std::string::npos)
                << *item->saveError();
            bool askedAgain = false;
            QTimer again;
            again.setInterval(20);
            QObject::connect(&again, &QTimer::timeout, [&] {
                if (quitAnswers == 1 && !SessionTesting::AlertAnswers::isOpen(lostAtTheQuit)
                    && !app.delegate.isQuitPending() && !std::exchange(askedAgain, true))
                    app.delegate.requestQuit();
            });
            again.start();
            QTimer::singleShot(0, [&] { app.delegate.requestQuit(); });
            EXPECT_EQ(SessionTesting::runMainLoop(app.delegate, 60s), 0) << "the application didn't quit";
            EXPECT_EQ(quitAnswers, 2) << answers.seen.join(" | ").toStdString();
            ASSERT_FALSE(answers.details.isEmpty());
            auto said = answers.details.front().toStdString();
            EXPECT_NE(said.find("\u201C" + package.string() + "/Config.json\u201D"), std::string::npos) << said;
            EXPECT_NE(said.find("\u201C" + support.string() + "\u201D"), std::string::npos) << said;
            EXPECT_NE(said.find("a new network card would give it its first boot again"), std::string::npos) << said;
            unlock(support);
        }
        // The first run stays kept; the second is said to be lost.
        EXPECT_EQ(qm::RunFactsRecord(record).find(made.id)->bootedAlias, alias);
        unlock(package);
        answers.grabAs = QStringLiteral("UnrecordedRunAtTheLaunch");
        {
            SessionTesting::RunningSession app;
            auto item = app.waitForItem(package);
            ASSERT_TRUE(item);
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return answers.seen.contains(lostLastTime); }, 30s))
                << answers.seen.join(" | ").toStdString();
            auto told = answers.details.back().toStdString();
            EXPECT_NE(told.find(package.string() + "/Config.json"), std::string::npos) << told;
            auto written = qm::VMBundle(package).readConfig();
            EXPECT_EQ(written.hostKeyAlias(), alias);
            EXPECT_FALSE(item->saveError());
            EXPECT_FALSE(fs::exists(record)) << "kept after Config.json took it";
        }
        {
            SessionTesting::RunningSession app;
            ASSERT_TRUE(app.waitForItem(package));
            EXPECT_EQ(answers.seen.count(lostLastTime), 1) << "said again";
        }
    }

}
}
