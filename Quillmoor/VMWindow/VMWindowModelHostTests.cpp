/*
 * Checks the parts of a VM window that depend on the library model and on the controller that
 * pauses idle VMs. The first two tests put an AppModelWindowHost over the fixture's model and read
 * the results from the VM's item and its bundle. The others show a simulated, running VM through
 * QtVMWindowManager and let the controller or the runner pause it. Input then goes to the native
 * window, travels through the content to the library as a resume, and comes back as a change of
 * runner state and overlay. Runner work moves only when the test settles its manual time, so each
 * step that starts work is followed by a settle before the checks.
 */
#include "Platform/Core/Preferences.h"
#include "Quillmoor/Samples/VMWindowSamples.h"
#include "Quillmoor/VMWindow/QEMUVMView.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowContent.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/Runtime/AutoPauseController.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Widgets/SoftMotion.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWindow>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    using WindowHostTest = qm::testing::AppModelFixture;

    // The failed install is written to the bundle before makeModel, so the model finds it there as
    // it would after a relaunch. The retry has to clear the error in two places, the stored config
    // and the item's copy, and both are checked.
    TEST_F(WindowHostTest, TryAgainRetriesTheFailedInstall)
    {
        auto made = config(qm::GuestOS::linux, "Failed");
        qm::InstallSource source;
        source.title = "Distro";
        source.remoteURL = "http://127.0.0.1:9/distro.iso";
        source.expectedSizeBytes = 1000;
        // The error text is what marks the install as failed; a pending install without one counts
        // as still to be done.
        made.pendingInstall = qm::PendingInstall { source, std::string("The download failed.") };
        auto bundle = addBundle(made);
        makeModel();
        auto vm = item("Failed");
        ASSERT_TRUE(vm->config()->pendingInstall->lastError) << "a failed install waits for Try Again";

        AppModelWindowHost host([this] { return model; });
        host.retryInstall(vm);
        // Only the error goes: the pending install itself has to remain in the config, and both
        // checks read through it.
        EXPECT_FALSE(bundle.readConfig().pendingInstall->lastError) << "the install is tried again";
        EXPECT_FALSE(vm->config()->pendingInstall->lastError);
        // Comes after the checks, so they see the config as retryInstall leaves it on return and
        // not after the work it sets off.
        settle();
    }

    // The distribution id decides the name: "debian" gives its proper name, while the second VM
    // has no id and falls back to "Linux" for its guest type.
    TEST_F(WindowHostTest, InstallerNotesNameTheVMsSystem)
    {
        auto debian = config(qm::GuestOS::linux, "Debian VM");
        debian.distributionID = "debian";
        addBundle(debian);
        addBundle(config(qm::GuestOS::linux, "Plain"));
        makeModel();
        AppModelWindowHost host([this] { return model; });
        EXPECT_EQ(host.distributionName(*item("Debian VM")), "Debian");
        EXPECT_EQ(host.distributionName(*item("Plain")), "Linux");
    }

    // A running VM in a real VM window, watched by the idle controller through the window manager.
    class AutoPausedWindowTest : public ::testing::Test {
    protected:
        // The order matters: the controller gets its collaborators and the host gets the
        // controller before the window is made, and the VM runs before the window shows it. The
        // last step tells the controller that the VM is active, which TearDown takes back.
        void SetUp() override
        {
            tarnwell::testApplication();
            controller->activity = &activity;
            controller->sleepCoordinator = &coordinator;
            // Power readings are replaced by "unavailable" and the watcher by an empty
            // subscription, so the power state of the machine running the tests can't change what
            // the controller does.
            controller->powerReading = [] { return qm::PowerReading::unavailable(); };
            controller->watchPowerSource = [](std::function<void()>) { return qm::Subscription(); };
            host.autoPauseController = controller.get();

            auto config = qm::testing::makeConfig(qm::GuestOS::linux, "Idle");
            auto bundle = qm::VMBundle::create(config, folder.path() / "Idle.quillmoor");
            auto runner = qm::VMRunner::make(factory, time.queue);
            item = qm::VMItem::make(config.id, { bundle, config, std::nullopt }, runner, time.queue);
            library.library.push_back(item);
            runner->start(bundle, config, {}, true, [](std::exception_ptr) {});
            time.settle();
            ASSERT_EQ(runner->state(), qm::VMState::running);
            windows.show(item);
            window = windows.window(item->id());
            ASSERT_NE(window, nullptr);
            QCoreApplication::processEvents();
            // The native window exists only once the widget has been created on the platform, and
            // the tests send their input to it.
            ASSERT_NE(window->windowHandle(), nullptr);
            controller->activityChanged(item, true);
        }
        void TearDown() override
        {
            // The window is closed while the controller, host and preferences still exist. A
            // deferred delete isn't otherwise delivered without a running event loop, so it is
            // flushed here, before the members are destroyed.
            controller->activityChanged(item, false);
            windows.close(item, true);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        qm::VMState state() const { return item->runner()->state(); }
        // A click as the window system hands it to the window, in the window's coordinates.
        void click(QPoint at)
        {
            for (auto type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
                // On release the left button is still the one that caused the event, but it no
                // longer counts as held, hence the two different button arguments.
                QMouseEvent event(type, at, window->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                // Sent to the QWindow and not to a widget, so Qt itself picks the widget under the
                // point and an overlay covering the screen gets the click as it would in use.
                QCoreApplication::sendEvent(window->windowHandle(), &event);
            }
        }
        // Asks whether the overlay would be visible inside the content, so the answer doesn't
        // depend on the window being on screen.
        bool shown(QWidget* overlay) const { return overlay->isVisibleTo(window->content()); }

        // Members are destroyed in reverse order, so the time and its queue, declared first,
        // outlive everything built on them, and the host and preferences outlive the window
        // manager.
        qm::testing::ManualTime time;
        qm::TemporaryFolder folder;
        qm::testing::FakeLibrary library;
        qm::MemoryPreferences preferences;
        qm::VMActivity activity { time.queue };
        qm::SleepCoordinator coordinator { time.queue };
        FixedWindowHost host;
        QtVMWindowManager windows { host, preferences };
        std::shared_ptr<qm::AutoPauseController> controller
            = qm::AutoPauseController::make(library, windows, preferences, time.queue);
        std::shared_ptr<qm::testing::SimulatedFactory> factory = std::make_shared<qm::testing::SimulatedFactory>(time);
        std::shared_ptr<qm::VMItem> item;
        VMWindowController* window = nullptr;
    };

    // Two rounds are needed: the first leaves the effect at full opacity and scale, so only the
    // second shows that it starts over when the overlay returns.
    TEST_F(AutoPausedWindowTest, TheOverlayFadesAndGrowsInEachTimeItComesUp)
    {
        window->show();
        auto* content = window->content();
        auto* overlay = content->autoPausedOverlay();
        auto* effect = qobject_cast<tarnwell::SoftMotionEffect*>(overlay->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        auto middle = content->mapTo(window, content->rect().center());
        for (int round = 0; round < 2; ++round) {
            controller->pauseForIdle(item, [](std::exception_ptr) {});
            time.settle();
            ASSERT_TRUE(shown(overlay));
            EXPECT_LT(effect->opacity(), 1) << round;
            // The animation runs on Qt's event loop and not on the manual time, so this waits in
            // real time, for three seconds at most.
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] { return effect->opacity() == 1 && effect->scale() == 1; }, std::chrono::seconds(3)))
                << round;
            click(middle);
            time.settle();
            ASSERT_FALSE(shown(overlay));
        }
    }

    TEST_F(AutoPausedWindowTest, TheOverlayShowsWhileAutoPausedAndAClickOnTheScreenResumes)
    {
        std::optional<std::exception_ptr> paused;
        controller->pauseForIdle(item, [&](std::exception_ptr error) { paused = error; });
        time.settle();
        // Two levels are checked: the optional is set once the callback has run, and the exception
        // pointer inside it is null when the pause succeeded.
        ASSERT_TRUE(paused && !*paused);
        ASSERT_EQ(state(), qm::VMState::paused);
        auto* content = window->content();
        EXPECT_TRUE(shown(content->autoPausedOverlay()));
        EXPECT_FALSE(shown(content->pausedOverlay())) << "the energy overlay stands alone";
        auto* title = content->autoPausedOverlay()->findChild<QLabel*>(QStringLiteral("autoPausedTitle"));
        auto* prompt = content->autoPausedOverlay()->findChild<QLabel*>(QStringLiteral("autoPausedPrompt"));
        ASSERT_TRUE(title && prompt);
        EXPECT_EQ(title->text(), QStringLiteral("Paused to save energy"));
        EXPECT_EQ(prompt->text(), QStringLiteral("Click to resume"));

        // Scrolling and Command keys only count as use; a key or a click on the screen, as the
        // window system delivers them, wakes it.
        auto middle = content->mapTo(window, content->rect().center());
        QWheelEvent wheel(middle, window->mapToGlobal(middle), {}, { 0, -120 }, Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window->windowHandle(), &wheel);
        QKeyEvent command(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, QStringLiteral("q"));
        QCoreApplication::sendEvent(window->windowHandle(), &command);
        time.settle();
        EXPECT_EQ(state(), qm::VMState::paused);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(window->windowHandle(), &key);
        time.settle();
        EXPECT_EQ(state(), qm::VMState::running);
        // The controller forgets the VM once it resumes.
        EXPECT_TRUE(controller->autoPaused().empty());
        EXPECT_FALSE(shown(content->autoPausedOverlay()));
        EXPECT_FALSE(shown(content->pausedOverlay()));

        controller->pauseForIdle(item, [](std::exception_ptr) {});
        time.settle();
        ASSERT_TRUE(shown(content->autoPausedOverlay()));
        click(middle);
        time.settle();
        // Two resumes in all, one for the A key and one for the click. The wheel and the Ctrl+Q
        // before them therefore asked nothing of the library.
        EXPECT_EQ(library.performed,
            (std::vector<std::pair<qm::VMAction, qm::UUID>>(2, { qm::VMAction::resume, item->id() })));
        EXPECT_EQ(state(), qm::VMState::running);
        EXPECT_FALSE(shown(content->autoPausedOverlay()));

        // To assistive technology the overlay is one button whose press resumes.
        controller->pauseForIdle(item, [](std::exception_ptr) {});
        time.settle();
        ASSERT_TRUE(shown(content->autoPausedOverlay()));
        auto* accessible = QAccessible::queryAccessibleInterface(content->autoPausedOverlay());
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Button);
        EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Paused to save energy, Click to resume"));
        ASSERT_NE(accessible->actionInterface(), nullptr);
        EXPECT_EQ(
            accessible->actionInterface()->actionNames(), QStringList { QAccessibleActionInterface::pressAction() });
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        time.settle();
        EXPECT_EQ(state(), qm::VMState::running);
        // The press is the third resume, after the key and the click, so it takes the same route
        // through the library.
        EXPECT_EQ(library.performed.size(), 3u);
    }

    // The pause goes straight to the runner, past the controller, so the VM is paused without
    // being among the controller's auto-paused ones. That difference alone selects the overlay and
    // decides whether a click resumes.
    TEST_F(AutoPausedWindowTest, APauseByThePersonKeepsTheUsualOverlayAndClicksDontResume)
    {
        item->runner()->pause([](std::exception_ptr) {});
        time.settle();
        ASSERT_EQ(state(), qm::VMState::paused);
        auto* content = window->content();
        EXPECT_TRUE(shown(content->pausedOverlay()));
        EXPECT_FALSE(shown(content->autoPausedOverlay()));
        click(content->mapTo(window, QPoint(20, 20)));
        time.settle();
        EXPECT_TRUE(library.performed.empty());
        EXPECT_EQ(state(), qm::VMState::paused);
    }

}
}
