#include "Platform/Host/Host.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/EngineDriver/RealQEMUTestEngine.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/Shell/QuitStopRules.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace quillmoor {
namespace {

    using Clock = std::chrono::steady_clock;

    // A home of the test's own with a firmware VM on the QEMU test engine; `skipped` says why not.
    struct QEMUFirmwareHome {
        qm::TemporaryFolder folder;
        std::optional<qm::RealQEMUTestEngine> engine;
        std::string skipped;

        QEMUFirmwareHome()
        {
            if (auto missing = qm::RealQEMUTestEngine::missingPeer()) {
                skipped = *missing;
                return;
            }
            if (!SessionTesting::usePrivateHome(folder.path() / "home")) {
                skipped = "the preferences were opened outside this test's home";
                return;
            }
            registerEngines();
            engine.emplace(folder.path());
            engine->install(qm::MainQueue::shared());
            SessionTesting::createQEMUFirmwareVM(SessionTesting::libraryFolder(), engine->root);
        }
    };

    // The application as main() builds it, with its one VM started and running.
    struct RunningVMSession {
        AppDelegate delegate;
        AppSession session { delegate, true };
        qm::AppModel& model = session.model();
        std::shared_ptr<qm::VMItem> item;

        ::testing::AssertionResult start()
        {
            model.services.engineNeededProblem = [](const qm::VMConfig&) { return std::optional<qm::VMProblem>(); };
            delegate.launch();
            session.showLibrary();
            if (!tarnwell::runEventsUntil(
                    [&] { return model.ready.isDone() && model.itemList().size() == 1; }, std::chrono::seconds(30)))
                return ::testing::AssertionFailure() << "the library didn't list the one VM";
            item = model.itemList().front();
            return SessionTesting::startsAndRuns(model, item, std::chrono::seconds(90));
        }
    };

    // Quits the session with "Shut Down All" while its one VM, a guest that ignores the power
    // button, runs: the stop waits the whole bound for it, its window saying it is shutting down
    // all the while, and then says so, offering Force Stop; "Don't Quit" leaves the application and
    // the VM running, and saying so.
    void quitWithAGuestThatIgnoresThePowerButton()
    {
        RunningVMSession app;
        ASSERT_TRUE(app.start());
        auto& delegate = app.delegate;
        auto& model = app.model;
        auto item = app.item;
        ASSERT_TRUE(SessionTesting::shownWindow(model, item));

        const QString running = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Is Running");
        const QString didnt = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Didn't Shut Down");
        SessionTesting::AlertAnswers answers(std::map<QString, QString> {
            { running, QStringLiteral("Shut Down All") }, { didnt, QStringLiteral("Don't Quit") } });
        auto asked = Clock::now();
        delegate.requestQuit();
        ASSERT_TRUE(delegate.isQuitPending());
        auto limit = std::chrono::duration_cast<std::chrono::seconds>(qm::QuitStopRules::shutdownLimit);
        // Past the guest's usual minute and before the bound, while the quit still waits.
        std::optional<bool> shuttingDownLate;
        QObject sampling;
        QTimer::singleShot(limit - std::chrono::seconds(10), &sampling, [&] {
            if (!answers.seen.contains(didnt))
                shuttingDownLate = item->runner()->isShuttingDown();
        });
        EXPECT_TRUE(
            tarnwell::runEventsUntil([&] { return answers.seen.contains(didnt); }, limit + std::chrono::seconds(60)))
            << answers.seen.join(QStringLiteral(" | ")).toStdString();
        ASSERT_TRUE(answers.seen.contains(didnt));
        EXPECT_GE(answers.times.back() - asked, limit);
        EXPECT_EQ(shuttingDownLate, std::optional(true)) << "the window said the VM was running while the quit waited";
        tarnwell::runEventsUntil([&] { return !delegate.isQuitPending(); }, std::chrono::seconds(5));
        EXPECT_FALSE(delegate.isQuitPending());
        // The guest never acted on the request: the VM runs on, and its window says so.
        tarnwell::runEventsUntil([&] { return !item->runner()->isShuttingDown(); }, std::chrono::seconds(10));
        EXPECT_EQ(item->runner()->state(), qm::VMState::running) << qm::toString(item->runner()->state());
        EXPECT_FALSE(item->runner()->isShuttingDown());

        item->runner()->forceStop([](std::exception_ptr) {});
        tarnwell::runEventsUntil(
            [&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(30));
    }

    // A guest with firmware and no system to boot ignores the power button under TCG: on the QEMU
    // engine, and on the framework engine.
    TEST(RealQEMUQuit, AGuestThatIgnoresThePowerButtonIsOfferedForceStopAfterTheBound)
    {
        QEMUFirmwareHome home;
        if (!home.engine)
            GTEST_SKIP() << home.skipped;
        quitWithAGuestThatIgnoresThePowerButton();
    }

    TEST(RealQEMUQuit, AFrameworkGuestThatIgnoresThePowerButtonIsOfferedForceStopAfterTheBound)
    {
        if (!qm::haveFirmwareEmulator())
            GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
        if (qm::Host::architecture() != "x86_64")
            GTEST_SKIP() << "the firmware VM here is an x86-64 one";
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        registerEngines();
        quitWithAGuestThatIgnoresThePowerButton();
    }

    // The question about a running VM, left open, closes once the VM has stopped (through the
    // model's Force Stop, as the tool's stop does) and the quit goes on as asked: the application
    // quits.
    TEST(RealQEMUQuit, TheQuestionAboutARunningVMClosesWhenTheVMStops)
    {
        QEMUFirmwareHome home;
        if (!home.engine)
            GTEST_SKIP() << home.skipped;

        RunningVMSession app;
        ASSERT_TRUE(app.start());
        auto& delegate = app.delegate;
        auto& model = app.model;
        auto item = app.item;

        const QString running = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Is Running");
        QStringList shown;
        bool stopping = false;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    if (!box->property("watched").toBool())
                        shown << box->text();
                    box->setProperty("watched", true);
                    if (box->text() == running && !std::exchange(stopping, true))
                        model.forceStopTask(item).start();
                }
        });
        watch.start();
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(std::chrono::seconds(120));
        QTimer::singleShot(0, [&] { delegate.requestQuit(); });
        EXPECT_EQ(delegate.exec(), 0) << "the question stayed up after the VM stopped";
        EXPECT_EQ(shown, QStringList { running });
        EXPECT_EQ(item->runner()->state(), qm::VMState::stopped) << qm::toString(item->runner()->state());
    }

}
}
