/*
 * Tests the VM window from its first size to its last close: the stage its content shows, problems
 * and install progress, the questions asked on closing, the frames it remembers, and the
 * screenshot and send-keys controls. Most tests pair a sample VM with a FixedWindowHost, which
 * records the actions asked of it and answers prompts from a prepared list. Where a run has to go
 * through its states, a simulated engine on manual time drives a real VMRunner, and advancing that
 * time moves the VM. Window closing and deletion go through Qt's event loop, so those tests also
 * process events before they check.
 */
#include "Platform/Core/Preferences.h"
#include "Platform/Text/Text.h"
#include "Quillmoor/Prompts/QtPrompter.h"
#include "Quillmoor/Samples/ConsoleSamples.h"
#include "Quillmoor/Samples/VMWindowSamples.h"
#include "Quillmoor/VMSettings/RecoveryBadge.h"
#include "Quillmoor/VMWindow/CaptureService.h"
#include "Quillmoor/VMWindow/ConsoleWindow.h"
#include "Quillmoor/VMWindow/KeyboardCaptureController.h"
#include "Quillmoor/VMWindow/QEMUVMView.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "Quillmoor/VMWindow/StartProblemView.h"
#include "Quillmoor/VMWindow/VMWindowContent.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "QuillmoorKit/Storage/VMDefaultsRules.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    // Builds a config whose display has the given pixel size and density. Each call gets a random
    // id, so nothing can depend on two configs being the same VM.
    qm::VMConfig configWith(qm::GuestOS guest, int64_t width, int64_t height, int64_t ppi)
    {
        qm::VMSpec spec;
        spec.name = "Sized";
        spec.guest = guest;
        return qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { width, height, ppi, true });
    }

    // The size comes from the display, shrunk to at most 0.9 of the screen and never enlarged.
    // Each case changes one input to show one rule, and the fallbacks cover a VM without a config
    // and a window without a known screen.
    TEST(VMWindowController, InitialSizeFitsTheDisplayIntoTheScreenWithoutEnlarging)
    {
        QSize large(3000, 2000);
        EXPECT_EQ(VMWindowController::initialContentSize(std::nullopt, large), QSize(1280, 800));
        // 0.9 of the large screen is 2700 by 1800, which 2560 by 1600 would fit. The halving
        // therefore comes from the config, a macOS guest at 220 ppi, and not from the screen.
        EXPECT_EQ(VMWindowController::initialContentSize(configWith(qm::GuestOS::macOS, 2560, 1600, 220), large),
            QSize(1280, 800));
        // Far smaller than the screen, and still shown at its own size.
        EXPECT_EQ(VMWindowController::initialContentSize(configWith(qm::GuestOS::linux, 640, 480, 100), large),
            QSize(640, 480));
        // The height is raised from 300 to a minimum of 400 while the width stays, so a very flat
        // display doesn't keep its proportions.
        EXPECT_EQ(VMWindowController::initialContentSize(configWith(qm::GuestOS::linux, 800, 300, 100), large),
            QSize(800, 400));
        // 0.9 of a 1000 by 1000 screen: the display is shrunk by 900 / 2560.
        EXPECT_EQ(
            VMWindowController::initialContentSize(configWith(qm::GuestOS::linux, 2560, 1600, 100), QSize(1000, 1000)),
            QSize(900, 563));
        // With no screen given the result is what a 1440 by 900 screen would yield: 0.9 of it is
        // 1296 by 810, and 2560 by 1600 shrinks to exactly that.
        EXPECT_EQ(VMWindowController::initialContentSize(configWith(qm::GuestOS::linux, 2560, 1600, 100), std::nullopt),
            QSize(1296, 810));
    }

    // Finds a descendant at any depth by its object name. It returns null when there is none,
    // which the tests also use to show that a control is absent.
    template <typename T> T* child(QWidget* root, const QString& name)
    {
        return root->findChild<T*>(name);
    }

    // The window is made once and never refreshed by hand: each change of page has to come from
    // the runner's own state.
    TEST(VMWindowContent, FollowsTheRunnerFromTheStoppedPageToTheStartingCover)
    {
        tarnwell::testApplication();
        FixedWindowHost host;
        qm::MemoryPreferences preferences;
        auto item = sampleVMItem(QStringLiteral("Follower"));
        VMWindowController window(item, host, preferences);
        auto* content = window.content();
        EXPECT_EQ(content->stage().kind, qm::VMWindowStage::Kind::stopped);
        EXPECT_EQ(window.subtitle(), QStringLiteral("Stopped"));
        auto* start = child<QAbstractButton>(content, QStringLiteral("start"));
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->text(), QStringLiteral("Start"));
        // The click only reaches the host, which records it; the runner stays stopped until
        // startForever below puts it in a start that doesn't finish.
        start->click();
        ASSERT_EQ(host.performed.size(), 1u);
        EXPECT_EQ(host.performed[0].first, qm::VMAction::start);

        startForever(item);
        EXPECT_EQ(content->stage(), (qm::VMWindowStage { qm::VMWindowStage::Kind::progress, "Starting…" }));
        auto* cover = child<QLabel>(content, QStringLiteral("coverTitle"));
        ASSERT_NE(cover, nullptr);
        EXPECT_EQ(cover->text(), QStringLiteral("Starting…"));
        EXPECT_FALSE(content->pausedOverlay()->isVisibleTo(content));

        // The first capture tells how to let go, once in the window's life.
        preferences.setValue("input.releaseShortcut", "commandOption");
        // The shortcut was stored after the window was made and still appears in the hint, so the
        // preference is read when the capture begins. "commandOption" reads as Super+Alt here.
        window.keyboardCapture()->guestFocusChanged(true);
        EXPECT_TRUE(content->hintPill()->isVisibleTo(content));
        EXPECT_EQ(window.hint(), QStringLiteral("Press Super+Alt to release the keyboard"));
        // Cleared first, so that a hint found after the second capture could only be a new one and
        // not what the first left behind.
        window.clearHint();
        window.keyboardCapture()->guestFocusChanged(false);
        window.keyboardCapture()->guestFocusChanged(true);
        EXPECT_EQ(window.hint(), std::nullopt);
    }

    // The content is built while the problem is already set, so this covers the first layout as
    // well as the later change back to a Start button.
    TEST(VMWindowContent, AProblemReplacesTheStartButtonAndAnInstallerNoteJoinsIt)
    {
        tarnwell::testApplication();
        FixedWindowHost host;
        auto item = sampleVMItem(QStringLiteral("Trouble"));
        item->runner()->setProblem(qm::VMProblem("Couldn't Start the VM", "Busy."));
        VMWindowContent content(item, host);
        EXPECT_EQ(child<QAbstractButton>(&content, QStringLiteral("start")), nullptr);
        auto* retry = child<QAbstractButton>(&content, QStringLiteral("tryAgain"));
        ASSERT_NE(retry, nullptr);
        EXPECT_EQ(retry->toolTip(), QStringLiteral("Try to start again"));

        item->runner()->setProblem(std::nullopt);
        // The stage is a plain field of the test host that announces nothing when assigned, so the
        // content has to be told to refresh before its button can change.
        host.stage = qm::InstallerSession::Stage::notInstalledYet;
        content.refresh();
        auto* start = child<QAbstractButton>(&content, QStringLiteral("start"));
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->text(), QStringLiteral("Start Installer"));
    }

    // On the stopped page the installer note's disc stands just before its text, the two centred
    // together, at any width and however the text wraps.
    TEST(VMWindowContent, TheInstallerNoteKeepsItsDiscBesideItsText)
    {
        tarnwell::testApplication();
        FixedWindowHost host;
        host.stage = qm::InstallerSession::Stage::notInstalledYet;
        auto item = sampleVMItem(QStringLiteral("Work Desktop"));
        // A narrow, a medium and a wide note, so that the text wraps differently and the centring
        // is tested with both little and much room to spare.
        for (int width : { 300, 460, 900 }) {
            InstallerStageNote note(item, false, host);
            // No layout surrounds the note, so the test gives it the height it asks for at this
            // width. Showing it and processing events then places its children before their boxes
            // are read.
            note.resize(width, note.heightForWidth(width));
            note.show();
            QCoreApplication::processEvents();
            auto* text = note.findChild<QLabel*>();
            ASSERT_TRUE(text);
            // The disc is found as the widget that shares the text's parent. Another sibling added
            // there could be taken for it, because the last one found wins.
            QWidget* disc = nullptr;
            for (auto* sibling : text->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (sibling != text)
                    disc = sibling;
            ASSERT_TRUE(disc);
            // Both boxes are mapped into the note's coordinates, since positions relative to their
            // own parent couldn't be compared with the note's width.
            auto discBox = QRect(disc->mapTo(&note, QPoint()), disc->size());
            auto textBox = QRect(text->mapTo(&note, QPoint()), text->size());
            // The width the wrapped text really takes up, which can be less than its label's. The
            // height of 10000 is only there so that it doesn't limit the measurement.
            int block = text->fontMetrics()
                            .boundingRect(
                                QRect(0, 0, textBox.width(), 10000), Qt::TextWordWrap | Qt::AlignHCenter, text->text())
                            .width();
            EXPECT_GE(discBox.width(), 16) << width;
            EXPECT_GT(textBox.left(), discBox.right()) << width;
            EXPECT_LE(textBox.left() - discBox.right(), 12) << width;
            // The label may be at most 8 pixels wider than its text. In a wider label the centred
            // text would stand away from the disc even with the two boxes side by side.
            EXPECT_LE(textBox.width() - block, 8) << width;
            // The free space on both sides has to match within 2 pixels. QRect's right edge is the
            // last pixel inside, hence the 1: in a note 300 wide, a text ending at 289 leaves 10
            // free.
            EXPECT_NEAR(discBox.left(), width - 1 - textBox.right(), 2) << width;
            // The label is tall enough for all its wrapped lines, so none is cut off.
            EXPECT_GE(textBox.height(), text->heightForWidth(textBox.width())) << width;
        }
    }

    // An install with a measurable share shows the ring, one without it a spinner; both with the
    // phase's words under them, and the guest's badge above the name.
    TEST(VMWindowContent, InstallProgressShowsItsRingOnlyWithAShare)
    {
        tarnwell::testApplication();
        struct Case {
            qm::InstallPhase phase;
            bool ring;
        } cases[] {
            { qm::InstallPhase::installing(0.42), true },
            { qm::InstallPhase::verifying(0), true },
            { qm::InstallPhase::preparing(), false },
        };
        // A share of zero still counts as a share: verifying(0) shows an empty ring, while
        // preparing, which has none, gets the spinner. Each case has its own host and content, so
        // no widget carries over from the one before.
        for (const auto& entry : cases) {
            FixedWindowHost host;
            host.phase = entry.phase;
            auto item = sampleVMItem(QStringLiteral("Installing"), false);
            VMWindowContent content(item, host);
            EXPECT_EQ(child<QWidget>(&content, QStringLiteral("progressRing")) != nullptr, entry.ring)
                << entry.phase.statusText();
            auto* status = child<QLabel>(&content, QStringLiteral("installStatus"));
            ASSERT_NE(status, nullptr);
            EXPECT_EQ(status->toolTip(), QString::fromStdString(entry.phase.statusText()));
            EXPECT_NE(child<QWidget>(&content, QStringLiteral("osGlyph")), nullptr);
        }
    }

    // A framework VM's display is one view for the whole run, under the covers that come and go;
    // the next run's machine gets a display of its own.
    TEST(VMWindowContent, TheFrameworkDisplayOutlivesItsCoversAndEndsWithItsMachine)
    {
        tarnwell::testApplication();
        qm::testing::ManualTime time;
        auto factory = std::make_shared<qm::testing::SimulatedFactory>(time);
        // Each step of the simulated machine takes time, so that starting and stopping last long
        // enough to be checked. Settling leaves the clock where it is and the runner in between;
        // advancing a second carries it through.
        factory->stepDelay = std::chrono::milliseconds(100);
        auto config = qm::testing::makeConfig();
        auto runner = qm::VMRunner::make(factory, time.queue);
        auto item = qm::VMItem::make(
            config.id, { qm::VMBundle("/nonexistent/Test.quillmoor"), config, std::nullopt }, runner, time.queue);
        FixedWindowHost host;
        VMWindowContent content(item, host);
        // Looks the title up anew on each call, because the cover comes and goes with the state.
        // No value means that no cover is up.
        auto cover = [&]() -> std::optional<QString> {
            auto* title = child<QLabel>(&content, QStringLiteral("coverTitle"));
            return title ? std::optional(title->text()) : std::nullopt;
        };

        runner->start(item->bundle(), config, {}, false, [](std::exception_ptr) {});
        time.settle();
        ASSERT_EQ(runner->state(), qm::VMState::starting);
        // Kept to compare by address: the same view has to be there while the VM starts, runs and
        // stops. A view rebuilt with each cover would fail the comparisons below.
        auto* display = content.engineView();
        ASSERT_NE(display, nullptr);
        auto first = factory->machine;
        EXPECT_EQ(display->machine(), first);
        EXPECT_EQ(cover(), QStringLiteral("Starting…"));

        time.advance(std::chrono::seconds(1));
        ASSERT_EQ(runner->state(), qm::VMState::running);
        EXPECT_EQ(content.engineView(), display);
        EXPECT_EQ(cover(), std::nullopt);

        runner->forceStop([](std::exception_ptr) {});
        time.settle();
        // The machine has been told to stop but hasn't finished, so its display stays under the
        // cover; it goes only when the runner reports stopped.
        ASSERT_EQ(runner->state(), qm::VMState::stopping);
        EXPECT_EQ(content.engineView(), display);
        EXPECT_EQ(cover(), QStringLiteral("Stopping…"));
        time.advance(std::chrono::seconds(1));
        EXPECT_EQ(content.stage().kind, qm::VMWindowStage::Kind::stopped);
        EXPECT_EQ(content.engineView(), nullptr);
        EXPECT_EQ(cover(), std::nullopt);

        runner->start(item->bundle(), config, {}, false, [](std::exception_ptr) {});
        time.advance(std::chrono::seconds(1));
        ASSERT_NE(content.engineView(), nullptr);
        // The second start makes a new machine, and the view has to show that one and not the
        // machine of the first run.
        EXPECT_NE(factory->machine, first);
        EXPECT_EQ(content.engineView()->machine(), factory->machine);
    }

    // A host that has the runner shut down and force stop as asked.
    struct RunnerWindowHost : FixedWindowHost {
        void perform(qm::VMAction action, const std::shared_ptr<qm::VMItem>& vm) override
        {
            // Records the action first, as the base host does, so tests can still count what was
            // asked. Actions other than these two are only recorded.
            FixedWindowHost::perform(action, vm);
            if (action == qm::VMAction::shutDown)
                vm->runner()->shutDown();
            else if (action == qm::VMAction::forceStop)
                vm->runner()->forceStop([](std::exception_ptr) {});
        }
    };

    // Closing the window shuts the VM down; a guest that lets the request lapse leaves the window
    // open with the quit's Force Stop offer, and the force stop then closes it.
    TEST(VMWindowController, AShutDownTheGuestIgnoresOffersForceStopWhenClosing)
    {
        tarnwell::testApplication();
        qm::testing::ManualTime time;
        auto factory = std::make_shared<qm::testing::SimulatedFactory>(time);
        // The guest gets the request to shut down but doesn't act on it, so the runner keeps
        // running until the request lapses.
        factory->script.guestHonorsStopRequest = false;
        auto config = qm::testing::makeConfig(qm::GuestOS::linux, "Stubborn");
        auto runner = qm::VMRunner::make(factory, time.queue);
        // The runner reads the date from the manual time as well, so that waiting for the guest is
        // measured by the time the test advances and not by the real clock.
        runner->now = [&time] { return time.date; };
        auto item = qm::VMItem::make(
            config.id, { qm::VMBundle("/nonexistent/Stubborn.quillmoor"), config, std::nullopt }, runner, time.queue);
        RunnerWindowHost host;
        qm::MemoryPreferences preferences;
        // With the action already chosen, closing goes straight to the shut down and doesn't ask
        // what to do with a running VM first.
        qm::AppPreferences::setWindowCloseAction(preferences, qm::WindowCloseAction::shutDown);
        // The window may delete itself on closing, and the QPointer then turns null instead of
        // dangling, which the checks below rely on.
        QPointer<VMWindowController> window = new VMWindowController(item, host, preferences);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        runner->start(item->bundle(), config, {}, false, [](std::exception_ptr) {});
        time.advance(std::chrono::seconds(1));
        ASSERT_EQ(runner->state(), qm::VMState::running);

        // The name stands between Unicode isolate marks, which keep a right-to-left name from
        // reordering the text around it. Answers are looked up by this exact title, and their
        // numbers are button positions: 0 is the first button.
        const std::string title = "“\u2068Stubborn\u2069” Didn't Shut Down";
        // "Don't Close" the first time, "Force Stop and Close" the second.
        host.prompts.answer(title, 1);
        host.prompts.answer(title, 0);
        window->close();
        // Takes the manual time past the point where the ignored request lapses, which is when the
        // offer to force stop is made.
        time.advance(std::chrono::seconds(120));
        QCoreApplication::processEvents();
        ASSERT_TRUE(window) << "the guest is still running";
        ASSERT_EQ(host.prompts.asked.size(), 1u)
            << "no offer to force stop; performed " << host.performed.size() << ", dropped "
            << runner->droppedShutDownCount() << ", state " << qm::toString(runner->state());
        // A reference into the list of questions, used only before the second close, because a
        // further question may move the list's entries.
        const auto& asked = host.prompts.asked[0];
        EXPECT_TRUE(asked.sheet);
        EXPECT_EQ(asked.alert.messageText, title);
        EXPECT_EQ(asked.alert.informativeText, "Force Stop is like pulling the plug: unsaved work in the VM is lost.");
        ASSERT_EQ(asked.alert.buttons.size(), 2u);
        EXPECT_EQ(asked.alert.buttons[0].title, "Force Stop and Close");
        EXPECT_TRUE(asked.alert.buttons[0].destructive);
        EXPECT_EQ(asked.alert.buttons[1].title, "Don't Close");
        EXPECT_EQ(runner->state(), qm::VMState::running) << "Don't Close leaves the VM running";

        // Asked again: this time the force stop, which closes the window once the VM has stopped.
        window->close();
        // Covers both waits at once: the second request has to lapse as well before the question
        // returns, and the force stop it leads to has to finish.
        time.advance(std::chrono::seconds(120));
        QCoreApplication::processEvents();
        EXPECT_EQ(host.prompts.asked.size(), 2u);
        EXPECT_EQ(runner->state(), qm::VMState::stopped);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        // Accepts a window that is deleted as well as one that is only hidden, since deletion may
        // come later than closing. The delete below clears up the second case and does nothing on
        // null.
        EXPECT_FALSE(window && window->isVisible()) << "the window closes after the force stop";
        delete window.data();
    }

    TEST(VMWindowContent, TheRecoveryBadgeSitsInTheTopTrailingCornerWhileARecoveryStartRuns)
    {
        tarnwell::testApplication();
        FixedWindowHost host;
        qm::MemoryPreferences preferences;
        auto plain = sampleVMItem(QStringLiteral("Plain"));
        auto recovery = sampleVMItem(QStringLiteral("Recovery"));
        // Marked before either VM starts, so the first check in the loop shows that the mark alone
        // doesn't bring up the badge: the VM has to be starting too.
        host.recoveryStarts.set({ recovery->id() });
        for (const auto& item : { plain, recovery }) {
            VMWindowController window(item, host, preferences);
            auto* content = window.content();
            content->resize(800, 500);
            auto* badge = content->recoveryBadge();
            ASSERT_NE(badge, nullptr);
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            EXPECT_TRUE(badge->isHidden()) << "stopped";
            startForever(item);
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            // The plain VM goes through the same start and keeps its badge hidden, so the start
            // alone isn't enough either.
            EXPECT_EQ(badge->isHidden(), item == plain) << item->name();
            if (item == recovery) {
                // The content is 800 wide and a QRect's right edge is its last pixel, 0 + 800 - 1
                // = 799, so the badge touches the corner without a margin.
                EXPECT_EQ(badge->geometry().topRight(), QPoint(799, 0));
                // childAt returns the topmost widget at a point. Starting puts up a cover, and the
                // badge has to stay above it.
                EXPECT_EQ(content->childAt(badge->geometry().center()), badge) << "above the stage";
            }
        }
    }

    // The two rules are static functions and are checked without a view; only the link needs one,
    // built in its compact form.
    TEST(StartProblemView, OffersDetailsDiscardAndLinksByTheRules)
    {
        tarnwell::testApplication();
        using R = qm::VMProblem::Recovery;
        // Details are offered only when they add something: not when they repeat the message, are
        // empty or weren't given.
        EXPECT_FALSE(StartProblemView::showsDetails(qm::VMProblem("T", "Same", R::none(), "Same")));
        EXPECT_FALSE(StartProblemView::showsDetails(qm::VMProblem("T", "M", R::none(), "")));
        EXPECT_FALSE(StartProblemView::showsDetails(qm::VMProblem("T", "M")));
        EXPECT_TRUE(StartProblemView::showsDetails(qm::VMProblem("T", "M", R::none(), "Code=2")));

        qm::VMProblem savedState("Couldn't Resume Saved State", "Gone.");
        // This problem carries no recovery of its own, yet discarding is offered. The flag has to
        // be true for that, and a VM already starting gets no offer. The last case shows that a
        // recovery asking for the discard is enough under another title, and that being stopped
        // doesn't rule the offer out.
        EXPECT_TRUE(StartProblemView::offersDiscard(savedState, true, qm::VMState::error));
        EXPECT_FALSE(StartProblemView::offersDiscard(savedState, false, qm::VMState::stopped));
        EXPECT_FALSE(StartProblemView::offersDiscard(savedState, true, qm::VMState::starting));
        EXPECT_TRUE(StartProblemView::offersDiscard(
            qm::VMProblem("Other", "M", R::discardSavedState()), true, qm::VMState::stopped));

        FixedWindowHost host;
        auto item = sampleVMItem(QStringLiteral("Linked"));
        StartProblemView view(
            item, qm::VMProblem("Needs More", "Get it.", R::openURL("Learn More", "https://example.org/")), true, host);
        // The button takes its text from the recovery. A link recovery brings no discard with it,
        // as the check for that button shows.
        auto* link = child<QAbstractButton>(&view, QStringLiteral("recoveryLink"));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->text(), QStringLiteral("Learn More"));
        EXPECT_EQ(child<QAbstractButton>(&view, QStringLiteral("discard")), nullptr);
        // The compact form leaves Return alone.
        EXPECT_TRUE(child<QAbstractButton>(&view, QStringLiteral("tryAgain"))->shortcut().isEmpty());
    }

}
}

namespace quillmoor {
namespace {

    // One window goes through two closes with different answers, then a second window shows what
    // was remembered. The order matters, because each part builds on the preferences and the count
    // of questions left by the one before.
    TEST(VMWindowClosing, PromptsForARunningVMAndRemembersTheChoice)
    {
        tarnwell::testApplication();
        FixedWindowHost host;
        qm::MemoryPreferences preferences;
        // With this value stored the window still asks, and the remembered choice replaces it
        // further down.
        preferences.setValue("vmWindow.closeAction", "sometimes");
        auto item = sampleVMItem(QStringLiteral("Closer"));
        startForever(item);

        // Shut Down: asked of the model; a request the runner didn't take up keeps the window.
        auto* first = new VMWindowController(item, host, preferences);
        first->show();
        host.prompts.answer("\u201C\u2068Closer\u2069\u201D Is Running", 0);
        // The close is refused although Shut Down was chosen: the window has to stay until the VM
        // has really stopped, and this host only records the request.
        EXPECT_FALSE(first->close());
        ASSERT_EQ(host.prompts.asked.size(), 1u);
        auto& alert = host.prompts.asked[0].alert;
        EXPECT_EQ(alert.buttons.size(), 3u) << "no Suspend for a VM that can't save its state";
        EXPECT_EQ(alert.buttons[0].title, "Shut Down");
        EXPECT_EQ(host.prompts.asked[0].vm, item->id());
        ASSERT_EQ(host.performed.size(), 1u);
        EXPECT_EQ(host.performed[0].first, qm::VMAction::shutDown);
        // Since the runner took up no shut down, the window mustn't wait for one. Otherwise a stop
        // much later, for some other reason, would close it unexpectedly.
        EXPECT_FALSE(first->closeBookkeeping().closeWhenStopped);
        // The answer was given without asking to remember it, so the preference isn't replaced.
        EXPECT_FALSE(preferences.value("vmWindow.closeAction") == qm::Json("shutDown"));

        // Keep Running with "Remember my choice": the window closes, the VM runs on.
        host.prompts.answers.clear();
        // The third argument ticks "Remember my choice", and button 1 is Keep Running. Earlier
        // answers were cleared, so this is the only one left for the title.
        host.prompts.answer("\u201C\u2068Closer\u2069\u201D Is Running", 1, true);
        bool closed = false;
        first->onClose = [&] { closed = true; };
        first->close();
        // The close may finish after close() returns, so events are processed until the callback
        // reports it, for 20 rounds at most.
        for (int n = 0; n < 20 && !closed; ++n)
            QCoreApplication::processEvents();
        EXPECT_TRUE(closed);
        EXPECT_EQ(preferences.value("vmWindow.closeAction"), qm::Json("keepRunning"));
        EXPECT_EQ(item->runner()->state(), qm::VMState::starting);

        // Remembered: the next window closes without asking.
        VMWindowController second(item, host, preferences);
        second.show();
        EXPECT_TRUE(second.close());
        // Still two questions, both from the first window: the second one closed on the stored
        // choice alone.
        EXPECT_EQ(host.prompts.asked.size(), 2u);
    }

    // A VM of the simulated engine, running, whose window's questions are real sheets.
    struct RunningVMWindow {
        struct Host : RunnerWindowHost {
            QPointer<QWidget> window;
            // The sheets look up their parent window when they ask, through the QPointer, so they
            // get null and not a dangling pointer once the window is gone.
            QtPrompter sheets { [this](const qm::UUID&) -> QWidget* { return window.data(); } };
            qm::Prompter& prompter() override { return sheets; }
        };
        // Declared first because the factory, the runner and the item all use its queue, and
        // members are destroyed in reverse order.
        qm::testing::ManualTime time;
        std::shared_ptr<qm::testing::SimulatedFactory> factory = std::make_shared<qm::testing::SimulatedFactory>(time);
        qm::VMConfig config;
        std::shared_ptr<qm::VMRunner> runner = qm::VMRunner::make(factory, time.queue);
        std::shared_ptr<qm::VMItem> item;
        Host host;
        qm::MemoryPreferences preferences;
        QPointer<VMWindowController> window;

        explicit RunningVMWindow(const std::string& name)
            : config(qm::testing::makeConfig(qm::GuestOS::linux, name))
        {
            tarnwell::testApplication();
            runner->now = [this] { return time.date; };
            item = qm::VMItem::make(config.id,
                { qm::VMBundle("/nonexistent/" + name + ".quillmoor"), config, std::nullopt }, runner, time.queue);
        }
        // Runs before the members are destroyed, so the window goes while the host and preferences
        // it refers to still exist. If it has already deleted itself the pointer is null and
        // nothing happens.
        ~RunningVMWindow() { delete window.data(); }
        // Shows the window and starts the VM; false when it doesn't run.
        bool start()
        {
            window = new VMWindowController(item, host, preferences);
            // Set before the window can be closed, since the question needs it as a parent and
            // sheet() looks among the window's children.
            host.window = window.data();
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->show();
            runner->start(item->bundle(), config, {}, false, [](std::exception_ptr) {});
            time.advance(std::chrono::seconds(1));
            // Reports the outcome instead of asserting it, so that the calling test can stop
            // itself: a fatal assertion in here would only leave this function.
            return runner->state() == qm::VMState::running;
        }
        // The sheet open on the window, shown and titled as the window, with the text `text`.
        QPointer<QMessageBox> sheet(const std::string& text)
        {
            // Takes the first message box among the window's descendants, which is enough while
            // one question is open at a time. It is returned as a QPointer so that a test can
            // notice its deletion later.
            QPointer<QMessageBox> question = window ? window->findChild<QMessageBox*>() : nullptr;
            EXPECT_TRUE(question && question->isVisible()) << "no sheet asks " << text;
            if (!question)
                return nullptr;
            EXPECT_EQ(question->text(), QString::fromStdString(text));
            EXPECT_EQ(question->windowTitle(), window->windowTitle());
            return question;
        }
    };

    // The question how to close a running VM's window, asked as a real sheet: titled as its window,
    // and gone with the window once the VM stops meanwhile (the guest shut itself down).
    TEST(VMWindowClosing, TheCloseQuestionGoesWhenTheVMStopsAndTheWindowCloses)
    {
        RunningVMWindow vm("Asked");
        ASSERT_TRUE(vm.start());

        // No close action is stored, so the window asks. close() returns false at once with the
        // sheet still open, unlike with the prepared answers of the other host.
        EXPECT_FALSE(vm.window->close());
        auto question = vm.sheet("\u201C\u2068Asked\u2069\u201D Is Running");
        ASSERT_TRUE(question);

        // Goes to the runner directly and not through the host, so the window learns of the stop
        // only by following the VM's state while its question is open.
        vm.runner->forceStop([](std::exception_ptr) {});
        vm.time.advance(std::chrono::seconds(1));
        // The window deletes itself on closing, so a null pointer shows that it really went. The
        // wait is in real time because Qt's events do that work.
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !vm.window; }, std::chrono::seconds(5)))
            << "the window stayed after its VM stopped";
        EXPECT_TRUE(!question || !question->isVisible()) << "the question stayed up";
        EXPECT_EQ(vm.runner->state(), qm::VMState::stopped);
    }

    // Closing the window shut the VM down and its guest ignored the request: the Didn't Shut Down
    // question is about that run. When the guest powers off after all the question goes unanswered
    // (no Force Stop is sent) and the window closes, as the person asked.
    TEST(VMWindowClosing, TheDidntShutDownQuestionGoesWithItsRunAndTheWindowCloses)
    {
        RunningVMWindow vm("Stubborn");
        vm.factory->script.guestHonorsStopRequest = false;
        qm::AppPreferences::setWindowCloseAction(vm.preferences, qm::WindowCloseAction::shutDown);
        ASSERT_TRUE(vm.start());

        EXPECT_FALSE(vm.window->close());
        vm.time.advance(std::chrono::seconds(120));
        QCoreApplication::processEvents();
        // The request has lapsed and the guest runs on; only in this state does the second
        // question make sense.
        ASSERT_EQ(vm.runner->state(), qm::VMState::running);
        auto question = vm.sheet("\u201C\u2068Stubborn\u2069\u201D Didn't Shut Down");
        ASSERT_TRUE(question);

        // The guest ends its run by itself, without any action passing through the host, so the
        // host's list still holds just what the window asked for.
        vm.factory->machine->simulateGuestPowerOff();
        vm.time.advance(std::chrono::seconds(1));
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !vm.window; }, std::chrono::seconds(5)))
            << "the window stayed after its VM stopped";
        EXPECT_TRUE(!question || !question->isVisible()) << "the question stayed up";
        EXPECT_EQ(vm.runner->state(), qm::VMState::stopped);
        // Force Stop is the question's first button. Taking the sheet down mustn't count as
        // pressing it, so no such action may have been recorded.
        for (auto& [action, id] : vm.host.performed)
            EXPECT_NE(action, qm::VMAction::forceStop) << "the closed question sent a Force Stop";
    }

    // A stopped VM has nothing to lose and closes at once, while a disposable run is handed to the
    // host, which does the asking itself.
    TEST(VMWindowClosing, StoppedVMsCloseAndRunsWithoutSavingAskToDiscard)
    {
        tarnwell::testApplication();
        FixedWindowHost host;
        qm::MemoryPreferences preferences;
        auto stopped = sampleVMItem(QStringLiteral("Idle"));
        VMWindowController idle(stopped, host, preferences);
        idle.show();
        EXPECT_TRUE(idle.close());

        host.disposable = true;
        auto running = sampleVMItem(QStringLiteral("Scratch"));
        startForever(running);
        VMWindowController scratch(running, host, preferences);
        scratch.show();
        EXPECT_FALSE(scratch.close());
        // The host was asked once to confirm the discard, and the usual question about a running
        // VM didn't come up on top of it.
        EXPECT_EQ(host.discardsAsked, 1);
        EXPECT_TRUE(host.prompts.asked.empty());
        // With this set the window closes without asking, even though the VM is still starting and
        // still disposable.
        scratch.forceClose = true;
        EXPECT_TRUE(scratch.close());
    }

    // Lists the preference keys that contain the VM's id, in any mix of upper and lower case, so
    // the tests can count what is stored for a VM without knowing how the keys are spelled.
    std::vector<std::string> keysNaming(const qm::Preferences& preferences, const qm::UUID& vm)
    {
        std::vector<std::string> keys;
        // Held in a variable so that the object outlives the loop: items() only refers to it.
        auto snapshot = preferences.snapshot();
        for (auto& item : snapshot.items())
            if (qm::Text::lowercased(item.key()).find(qm::Text::lowercased(vm.text())) != std::string::npos)
                keys.push_back(item.key());
        return keys;
    }

    TEST(VMWindowClosing, DeletingTheVMDropsTheFramesItsWindowsKept)
    {
        tarnwell::testApplication();
        FixedWindowHost host;
        qm::MemoryPreferences preferences;
        auto item = sampleConsoleItem(QStringLiteral("Framed"), true);
        {
            // The scope ends both windows before the keys are counted, so whatever they store on
            // closing or on destruction is included.
            VMWindowController window(item, host, preferences);
            window.show();
            window.move(40, 30);
            EXPECT_TRUE(window.close());
            ConsoleWindowController console(item, {}, preferences);
            console.show();
            EXPECT_TRUE(console.close());
        }
        auto kept = keysNaming(preferences, item->id());
        // Two keys for one VM, one from its VM window and one from its console, so neither
        // overwrites the other's position.
        EXPECT_EQ(kept.size(), 2u) << "each window keeps its frame";

        // The VM window of the same VM opens where the last one was.
        {
            // It is never shown: the stored position is already applied by the constructor. Its
            // scope ends before the cleanup below, since a window destroyed without a close can
            // store its frame too.
            VMWindowController again(item, host, preferences);
            // Within the platform's frame margins.
            EXPECT_LE((again.pos() - QPoint(40, 30)).manhattanLength(), 8) << again.pos().x() << "," << again.pos().y();
        }

        // The cleanup returns how many keys it removed, here the 2 counted above, and no key with
        // this id may be left afterwards.
        EXPECT_EQ(qm::AppPreferences::cleanUpVMKeys(preferences, item->id(), {}), int(kept.size()));
        EXPECT_EQ(keysNaming(preferences, item->id()), std::vector<std::string> {});
    }

    // Quitting takes the open windows apart with their manager, without a close: each VM's frame is
    // kept all the same, and only under that VM's key.
    TEST(VMWindowClosing, WindowsOpenAtQuitKeepTheirFramesPerVM)
    {
        tarnwell::testApplication();
        FixedWindowHost host;
        qm::MemoryPreferences preferences;
        auto first = sampleConsoleItem(QStringLiteral("First"), true);
        auto second = sampleConsoleItem(QStringLiteral("Second"), true);
        {
            // Nothing calls close: leaving the scope destroys the manager with both windows open,
            // and their frames have to be stored on that path too.
            QtVMWindowManager windows(host, preferences);
            windows.show(first);
            windows.show(second);
            windows.window(first->id())->move(60, 50);
            windows.window(second->id())->move(300, 200);
        }
        for (auto [item, at] : { std::pair { first, QPoint(60, 50) }, std::pair { second, QPoint(300, 200) } }) {
            // Exactly one key per VM: none would mean the frame was lost, and a second that
            // something else was stored under its id.
            EXPECT_EQ(keysNaming(preferences, item->id()).size(), 1u) << item->name();
            VMWindowController again(item, host, preferences);
            // The two positions lie 390 pixels apart by this measure, so a tolerance of 8 allows
            // for frame margins but not for one VM getting the other's place.
            EXPECT_LE((again.pos() - at).manhattanLength(), 8)
                << item->name() << " at " << again.pos().x() << "," << again.pos().y();
        }
    }

}
}

namespace quillmoor {
namespace {

    // A permission that is never granted beforehand and answers a request with a fixed value, no
    // by default. It counts the requests, so a test can tell the app's own question from the
    // system's.
    struct Refusing : ScreenCapturePermission {
        bool answer = false;
        int requests = 0;
        bool preflight() override { return false; }
        bool request() override
        {
            ++requests;
            return answer;
        }
    };

    // Two services share a host and preferences: the first has the default permission, the second
    // the refusing one. Neither finds a window, since their lookup returns null for each VM.
    TEST(CaptureService, AStoppedVMHasNothingToCaptureAndPermissionIsAskedOnceThenExplained)
    {
        tarnwell::testApplication();
        FixedWindowHost host;
        qm::MemoryPreferences preferences;
        auto item = sampleVMItem(QStringLiteral("Shot"));
        CaptureService captures([](const qm::UUID&) { return nullptr; }, host, preferences);
        EXPECT_FALSE(captures.canCapture(item));
        // Called although nothing can be captured: it has to end in one reported problem and leave
        // no capture marked as under way.
        captures.takeScreenshot(item);
        ASSERT_EQ(host.prompts.problems.size(), 1u);
        EXPECT_EQ(host.prompts.problems[0].problem.title(), "Couldn't Take a Screenshot");
        EXPECT_EQ(host.prompts.problems[0].problem.message(), "Open the VM's window and start it first.");
        EXPECT_FALSE(captures.isCapturing(item->id()));
        EXPECT_TRUE(captures.requestPermission(item->id())) << "the desktop needs no permission";

        Refusing refusing;
        CaptureService asking([](const qm::UUID&) { return nullptr; }, host, preferences, refusing);
        host.prompts.answer("Allow Screen Recording?", 1);
        // Button 1 declines the app's own question, so the system isn't asked and the key stays
        // false, which lets the question come again next time.
        EXPECT_FALSE(asking.requestPermission(item->id()));
        EXPECT_FALSE(preferences.boolValue(CaptureService::askedPermissionKey, false));
        host.prompts.answers.clear();
        host.prompts.answer("Allow Screen Recording?", 0);
        // Button 0 goes on to the system, which refuses. The key is stored all the same: it
        // records that the request was made and not how it ended.
        EXPECT_FALSE(asking.requestPermission(item->id()));
        EXPECT_EQ(refusing.requests, 1);
        EXPECT_TRUE(preferences.boolValue(CaptureService::askedPermissionKey, false));
        // With the key stored the question isn't repeated. The person is told that recording is
        // off, and the system has still had a single request.
        EXPECT_FALSE(asking.requestPermission(item->id()));
        EXPECT_EQ(host.prompts.askedTitles(),
            (std::vector<std::string> {
                "Allow Screen Recording?", "Allow Screen Recording?", "Screen Recording Is Off for Quillmoor" }));
        EXPECT_EQ(refusing.requests, 1);
    }

}
}

namespace quillmoor {
namespace {

    // The menu can be looked through on a stopped VM, but whatever would send keys to the guest is
    // disabled, and so is the button itself.
    TEST(VMWindowSendKeys, AVMThatDoesNotRunOffersItsKeysDisabled)
    {
        tarnwell::testApplication();
        FixedWindowHost host;
        qm::MemoryPreferences preferences;
        auto item = sampleVMItem(QStringLiteral("Keys"));
        VMWindowController window(item, host, preferences);
        auto* button = window.findChild<QToolButton*>(QStringLiteral("sendKeys"));
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_FALSE(window.canSendKeys());
        auto* menu = button->menu();
        // Raises the menu's signal by name without opening it, so entries prepared as the menu
        // opens are in place before they are read.
        QMetaObject::invokeMethod(menu, "aboutToShow");
        QStringList titles;
        // Skips separators and marks disabled entries with "(off)", so one list shows both the
        // order and the state.
        for (auto* action : menu->actions())
            if (!action->isSeparator())
                titles << action->text() + (action->isEnabled() ? "" : " (off)");
        // The four direct key entries are off. The console submenu and the editor stay enabled,
        // since opening them sends nothing to the guest.
        EXPECT_EQ(titles,
            (QStringList { "Ctrl+Alt+Delete (off)", "Ctrl+Alt+Backspace (off)", "Print Screen (off)", "Super Key (off)",
                "Switch Virtual Console", QString::fromUtf8("Edit Custom Keys…") }));
    }

}
}
