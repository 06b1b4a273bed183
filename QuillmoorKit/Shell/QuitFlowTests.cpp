#include "QuillmoorKit/AppModel/AppModelTestSupport.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Shell/QuitFlow.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using namespace std::chrono_literals;

    // What the next launch says of the last ends, each notice then read.
    std::vector<VMProblem> readGivenUp(Preferences& preferences)
    {
        std::vector<VMProblem> told;
        for (auto& notice : QuitFlow::givenUpNotices(preferences)) {
            told.push_back(notice.problem);
            QuitFlow::forgetNotice(preferences, notice);
        }
        return told;
    }

    class QuitFlowTest : public ::testing::Test {
    protected:
        std::shared_ptr<VMItem> add(const std::string& name, bool disposable = false, bool honorsStop = true)
        {
            auto factory = std::make_shared<testing::SavableFactory>(time);
            factory->script.guestHonorsStopRequest = honorsStop;
            auto config = testing::makeConfig(GuestOS::linux, name);
            auto bundle = VMBundle::create(config, folder.path() / (name + ".quillmoor"));
            auto runner = VMRunner::make(factory, time.queue);
            runner->now = [this] { return time.date; };
            auto item = VMItem::make(UUID::random(), { bundle, config, std::nullopt }, runner, time.queue, &background);
            item->runner()->start(bundle, config, {}, true, [](std::exception_ptr) {});
            time.settle();
            (disposable ? library.disposable : library.library).push_back(item);
            factories.push_back(factory);
            return item;
        }
        // A VM of the library that doesn't run, as one being copied or exported is.
        std::shared_ptr<VMItem> addStopped(const std::string& name)
        {
            auto item = add(name);
            item->runner()->forceStop([](std::exception_ptr) {});
            time.settle();
            return item;
        }
        QuitFlow::Decision quit()
        {
            return flow.shouldTerminate([this](bool go) { replies.push_back(go); });
        }
        std::vector<std::string> titles(size_t asked)
        {
            std::vector<std::string> result;
            for (auto& button : prompter.asked.at(asked).alert.buttons)
                result.push_back(button.title);
            return result;
        }

        testing::ManualTime time;
        MainQueue background;
        TemporaryFolder folder;
        std::vector<std::shared_ptr<testing::SavableFactory>> factories;
        testing::FakeLibrary library;
        testing::ScriptedPrompter prompter;
        VMActivity activity;
        std::vector<UUID> captured;
        MemoryPreferences preferences;
        QuitFlow flow { { library, prompter, activity, time.queue,
            [this](const std::shared_ptr<VMItem>& item) { captured.push_back(item->id()); }, &preferences } };
        std::vector<bool> replies;
    };

    TEST_F(QuitFlowTest, QuitsAtOnceWhenNothingRuns)
    {
        EXPECT_EQ(quit(), QuitFlow::Decision::now);
        auto failed = add("Broken");
        failed->runner()->forceStop([](std::exception_ptr) {});
        time.settle();
        EXPECT_EQ(quit(), QuitFlow::Decision::now);
        EXPECT_TRUE(prompter.asked.empty());
    }

    TEST_F(QuitFlowTest, CancelLeavesEverythingRunning)
    {
        auto vm = add("Work");
        prompter.answer("\u201C\u2068Work\u2069\u201D Is Running", 2);
        EXPECT_EQ(quit(), QuitFlow::Decision::cancel);
        time.advance(1s);
        EXPECT_EQ(vm->runner()->state(), VMState::running);
        EXPECT_TRUE(replies.empty());
        ASSERT_EQ(prompter.asked.size(), 1u);
        EXPECT_FALSE(prompter.asked[0].sheet);
        EXPECT_EQ(titles(0), (std::vector<std::string> { "Suspend All", "Shut Down All", "Cancel" }));
    }

    TEST_F(QuitFlowTest, SuspendAllNeverSuspendsAThrowAwayCopyAndFallsBackToShuttingDown)
    {
        auto kept = add("Work");
        auto copy = add("Scratch", true);
        prompter.answer("2 VMs Are Running", 0);
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        EXPECT_TRUE(replies.empty());
        time.advance(5s);
        EXPECT_EQ(replies, std::vector<bool> { true });
        EXPECT_EQ(kept->runner()->state(), VMState::stopped);
        EXPECT_EQ(copy->runner()->state(), VMState::stopped);
        // Only the library VM took the suspend road (the simulated machine can't save, so it was
        // shut down after the failed suspend); the copy went straight to shutting down.
        EXPECT_EQ(captured, std::vector<UUID> { kept->id() });
        EXPECT_FALSE(activity.isBusy(kept->id()));
    }

    TEST_F(QuitFlowTest, NoRoomToSuspendShutsDownInsteadWithoutSaying)
    {
        auto vm = add("Work");
        library.spaceProblem = VMProblem("Not Enough Space to Suspend", "full");
        prompter.answer("\u201C\u2068Work\u2069\u201D Is Running", 0);
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        time.advance(5s);
        EXPECT_EQ(replies, std::vector<bool> { true });
        EXPECT_FALSE(std::filesystem::exists(vm->bundle().savedState()));
        EXPECT_TRUE(prompter.problems.empty());
        EXPECT_EQ(prompter.asked.size(), 1u);
    }

    TEST_F(QuitFlowTest, ShutDownAllResumesAPausedVMFirst)
    {
        auto vm = add("Work");
        vm->runner()->pause([](std::exception_ptr) {});
        time.settle();
        ASSERT_EQ(vm->runner()->state(), VMState::paused);
        prompter.answer("\u201C\u2068Work\u2069\u201D Is Running", 1);
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        time.advance(5s);
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);
        EXPECT_EQ(replies, std::vector<bool> { true });
    }

    TEST_F(QuitFlowTest, AGuestThatIgnoresTheRequestIsOfferedForceStopAfterTheLimit)
    {
        auto stubborn = add("Work", false, false);
        prompter.answer("\u201C\u2068Work\u2069\u201D Is Running", 1);
        prompter.answer("\u201C\u2068Work\u2069\u201D Didn't Shut Down", 1);
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        time.advance(89s);
        EXPECT_TRUE(replies.empty());
        // Its window says it is shutting down as long as the quit waits, past a request's usual minute.
        EXPECT_TRUE(stubborn->runner()->isShuttingDown());
        time.advance(2s);
        ASSERT_EQ(prompter.asked.size(), 2u);
        EXPECT_EQ(titles(1), (std::vector<std::string> { "Force Stop and Quit", "Don't Quit" }));
        EXPECT_TRUE(prompter.asked[1].alert.buttons[0].destructive);
        EXPECT_EQ(replies, std::vector<bool> { false });
        EXPECT_EQ(stubborn->runner()->state(), VMState::running);
        EXPECT_FALSE(stubborn->runner()->isShuttingDown());

        prompter.answers["\u201C\u2068Work\u2069\u201D Didn't Shut Down"] = { { 0, false } };
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        time.advance(100s);
        EXPECT_EQ(replies, (std::vector<bool> { false, true }));
        EXPECT_EQ(stubborn->runner()->state(), VMState::stopped);
    }

    TEST_F(QuitFlowTest, TheSessionsEndAsksNobodyAndForceStopsWhatOutlivesTheBound)
    {
        auto stubborn = add("Work", false, false);
        auto paused = add("Paused");
        paused->runner()->pause([](std::exception_ptr) {});
        time.settle();
        auto copy = add("Scratch", true);
        int done = 0;
        flow.endSession([&] { ++done; });
        flow.endSession([&] { ++done; });
        time.advance(5s);
        EXPECT_EQ(paused->runner()->state(), VMState::stopped);
        EXPECT_EQ(copy->runner()->state(), VMState::stopped);
        EXPECT_EQ(stubborn->runner()->state(), VMState::running);
        EXPECT_EQ(done, 0);
        time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(QuitStopRules::sessionEndLimit) - 4s);
        EXPECT_EQ(stubborn->runner()->state(), VMState::stopped);
        EXPECT_EQ(done, 1);
        EXPECT_TRUE(prompter.asked.empty());
        EXPECT_TRUE(replies.empty());
    }

    TEST_F(QuitFlowTest, TextsForVMsThatCantBeSuspended)
    {
        for (auto name : { "A1", "B2", "C3" })
            add(name, true);
        prompter.answer("3 VMs Are Running", 0);
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        EXPECT_EQ(prompter.asked[0].alert.informativeText, "They will be shut down.");
        EXPECT_EQ(titles(0), (std::vector<std::string> { "Shut Down All", "Cancel" }));
        time.advance(5s);
        EXPECT_EQ(replies, std::vector<bool> { true });
    }

    // An operation under way is asked about before the VMs: "Quit When Done" waits until it has
    // ended, then asks about the VMs that run, as they are then; "Don't Quit" leaves it running.
    TEST_F(QuitFlowTest, AnOperationIsWaitedForBeforeTheVMsAreAskedAbout)
    {
        auto source = addStopped("Source");
        auto vm = add("Work");
        auto flag = activity.begin(source->id(), "Cloning\u2026", true);
        // A VM's own power step is part of stopping it, not an operation to wait for.
        activity.begin(vm->id(), "Resuming\u2026", false);
        const std::string asked = "An Operation Is Still Running";
        prompter.answer(asked, 2);
        EXPECT_EQ(quit(), QuitFlow::Decision::cancel);
        ASSERT_EQ(prompter.asked.size(), 1u);
        EXPECT_EQ(prompter.asked[0].alert.messageText, asked);
        EXPECT_EQ(prompter.asked[0].alert.informativeText,
            "\u201C\u2068Source\u2069\u201D: Cloning\u2026\n\nQuit once it's done, or cancel it and quit: what it "
            "hasn't finished isn't kept.");
        EXPECT_EQ(titles(0), (std::vector<std::string> { "Quit When Done", "Cancel and Quit", "Don't Quit" }));
        EXPECT_TRUE(prompter.asked[0].alert.buttons[1].destructive);
        EXPECT_FALSE(flag->isCancelled());
        activity.end(vm->id());

        prompter.answers[asked] = { { 0, false } };
        prompter.answer("\u201C\u2068Work\u2069\u201D Is Running", 1);
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        time.advance(10s);
        EXPECT_TRUE(replies.empty()) << "the quit went before the copy ended";
        EXPECT_EQ(prompter.asked.size(), 2u) << "the VMs were asked about while the copy went on";
        EXPECT_FALSE(flag->isCancelled());
        EXPECT_EQ(vm->runner()->state(), VMState::running);
        activity.end(source->id());
        time.advance(5s);
        ASSERT_EQ(prompter.asked.size(), 3u);
        EXPECT_EQ(prompter.asked[2].alert.messageText, "\u201C\u2068Work\u2069\u201D Is Running");
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);
        EXPECT_EQ(replies, std::vector<bool> { true });
    }

    // "Cancel and Quit" cancels what can be and waits for all of it to end, an operation that can't
    // be canceled too; one begun meanwhile is asked about in turn.
    TEST_F(QuitFlowTest, CancelAndQuitCancelsWhatCanBeAndWaitsForTheRest)
    {
        auto copied = addStopped("Copied");
        auto snapped = addStopped("Snapped");
        auto copying = activity.beginImport("Importing \u201CTravel\u201D\u2026");
        auto cloning = activity.begin(copied->id(), "Cloning\u2026", true);
        auto snapshot = activity.begin(snapped->id(), "Taking Snapshot\u2026", false);
        prompter.answer("3 Operations Are Still Running", 1);
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        EXPECT_EQ(prompter.asked[0].alert.informativeText,
            "\u201C\u2068Copied\u2069\u201D: Cloning\u2026\n\u201C\u2068Snapped\u2069\u201D: Taking "
            "Snapshot\u2026\nImporting \u201CTravel\u201D\u2026\n\nQuit once they're done, or cancel those that "
            "can be canceled and quit when the others are done: what a canceled one hasn't finished isn't kept.");
        time.advance(1s);
        EXPECT_TRUE(cloning->isCancelled());
        EXPECT_TRUE(copying->isCancelled());
        EXPECT_FALSE(snapshot->isCancelled());
        activity.end(copied->id());
        activity.endImport();
        time.advance(1s);
        EXPECT_TRUE(replies.empty()) << "the snapshot was cut short";
        activity.end(snapped->id());
        // Begun from the tool while the quit waited.
        auto late = activity.begin(copied->id(), "Exporting\u2026", true);
        prompter.answer("An Operation Is Still Running", 2);
        time.advance(1s);
        ASSERT_EQ(prompter.asked.size(), 2u);
        EXPECT_EQ(prompter.asked[1].alert.informativeText,
            "\u201C\u2068Copied\u2069\u201D: Exporting\u2026\n\nQuit once it's done, or cancel it and quit: what "
            "it hasn't finished isn't kept.");
        EXPECT_EQ(replies, std::vector<bool> { false });
        EXPECT_FALSE(late->isCancelled());
        activity.end(copied->id());
    }

    // A second clone of the same VM, begun as the first ended, is another operation: asked about,
    // never cancelled or waited for on the first one's answer.
    TEST_F(QuitFlowTest, AnOperationBegunAgainOnTheSameVMIsAskedAboutAgain)
    {
        auto copied = addStopped("Copied");
        auto first = activity.begin(copied->id(), "Cloning\u2026", true);
        const std::string asked = "An Operation Is Still Running";
        prompter.answer(asked, 1);
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        time.advance(1s);
        EXPECT_TRUE(first->isCancelled());
        activity.end(copied->id());
        auto second = activity.begin(copied->id(), "Cloning\u2026", true);
        prompter.answers[asked] = { { 2, false } };
        time.advance(1s);
        ASSERT_EQ(prompter.asked.size(), 2u) << "the second clone was taken for the first";
        EXPECT_FALSE(second->isCancelled());
        EXPECT_EQ(replies, std::vector<bool> { false });
        activity.end(copied->id());
    }

    TEST_F(QuitFlowTest, TheSessionsEndCancelsTheOperationsAndWaitsForThemWithinTheBound)
    {
        auto copied = addStopped("Copied");
        auto snapped = addStopped("Snapped");
        auto cloning = activity.begin(copied->id(), "Cloning\u2026", true);
        activity.begin(snapped->id(), "Creating VM\u2026", false);
        int done = 0;
        flow.endSession([&] { ++done; });
        time.advance(1s);
        EXPECT_TRUE(cloning->isCancelled());
        activity.end(copied->id());
        time.advance(5s);
        EXPECT_EQ(done, 0) << "the session went before the VM from the snapshot was made";
        activity.end(snapped->id());
        time.advance(1s);
        EXPECT_EQ(done, 1);

        // One that never ends holds the end only for the bound.
        activity.begin(snapped->id(), "Creating VM\u2026", false);
        flow.endSession([&] { ++done; });
        time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(QuitStopRules::sessionEndLimit) + 1s);
        EXPECT_EQ(done, 2);
        EXPECT_TRUE(prompter.asked.empty());
        activity.end(snapped->id());
    }

    // A failure shown while "Quit When Done" waits is read before the application goes; one that
    // was open before the quit was asked doesn't hold it.
    TEST_F(QuitFlowTest, AFailureShownWhileTheQuitWaitsIsAnsweredFirst)
    {
        prompter.holdProblems = true;
        prompter.presentProblem(VMProblem("Couldn't Start", "before"), std::nullopt);
        auto exported = addStopped("Alpha");
        activity.begin(exported->id(), "Exporting\u2026", true);
        prompter.answer("An Operation Is Still Running", 0);
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        time.advance(1s);
        prompter.presentProblem(VMProblem("Couldn't Export \u201C\u2068Alpha\u2069\u201D", "full"), exported->id());
        activity.end(exported->id());
        time.advance(10s);
        EXPECT_TRUE(replies.empty()) << "the quit took the failure with it";
        EXPECT_TRUE(flow.waitsForAnswers());
        prompter.openProblems.erase(2);
        time.advance(1s);
        EXPECT_EQ(replies, std::vector<bool> { true });
        EXPECT_FALSE(flow.waitsForAnswers());
    }

    // Each question of the quit closes once nothing it names is left, and the quit goes on as asked:
    // the operation ended, the VM stopped (by the tool, say), the VM that didn't shut down did.
    TEST_F(QuitFlowTest, AQuestionClosesWhenWhatItNamesHasEnded)
    {
        struct Case {
            std::string asked;
            std::function<void()> prepare;
            std::function<void()> end;
        };
        std::shared_ptr<VMItem> vm;
        std::optional<UUID> cloned;
        std::vector<Case> cases {
            { "An Operation Is Still Running",
                [&] {
                    cloned = addStopped("Source")->id();
                    activity.begin(*cloned, "Cloning\u2026", true);
                },
                [&] { activity.end(*cloned); } },
            { "\u201C\u2068Worker A\u2069\u201D Is Running", [&] { vm = add("Worker A"); },
                [&] { vm->runner()->forceStop([](std::exception_ptr) {}); } },
            { "\u201C\u2068Stubborn\u2069\u201D Didn't Shut Down",
                [&] {
                    vm = add("Stubborn", false, false);
                    prompter.answer("\u201C\u2068Stubborn\u2069\u201D Is Running", 1);
                },
                [&] { vm->runner()->forceStop([](std::exception_ptr) {}); } },
        };
        for (auto& test : cases) {
            SCOPED_TRACE(test.asked);
            library.library.clear();
            prompter.asked.clear();
            prompter.closedWhileOpen.clear();
            replies.clear();
            test.prepare();
            prompter.whileOpen = [&](const Alert& alert) {
                if (alert.messageText != test.asked)
                    return;
                time.advance(2s);
                test.end();
                time.advance(1s);
            };
            EXPECT_EQ(quit(), QuitFlow::Decision::later);
            time.advance(100s);
            EXPECT_EQ(prompter.closedWhileOpen, std::vector<std::string> { test.asked });
            EXPECT_EQ(replies, std::vector<bool> { true });
            EXPECT_TRUE(prompter.unexpected.empty()) << prompter.unexpected.front();
        }
    }

    // A second quit while the first waits for an operation that never ends names what quitting now
    // gives up: "Quit Now" quits at once and the wait never replies; "Don't Quit" ends the quit.
    TEST_F(QuitFlowTest, ASecondQuitWhileTheQuitWaitsOffersToQuitNow)
    {
        auto snapped = addStopped("Snapped");
        activity.begin(snapped->id(), "Taking Snapshot\u2026", false);
        const std::string again = "Quit Without Waiting?";
        prompter.answer("An Operation Is Still Running", 0);
        prompter.answer(again, 1);
        prompter.answer(again, 0);
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        time.advance(1s);
        EXPECT_EQ(quit(), QuitFlow::Decision::cancel);
        ASSERT_EQ(prompter.asked.size(), 2u);
        EXPECT_EQ(prompter.asked[1].alert.informativeText,
            "\u201C\u2068Snapped\u2069\u201D: Taking Snapshot\u2026\n\nIf you quit now, the operation stops and "
            "what it hasn't finished isn't kept.");
        EXPECT_EQ(titles(1), (std::vector<std::string> { "Quit Now", "Don't Quit" }));
        EXPECT_TRUE(prompter.asked[1].alert.buttons[0].destructive);
        // Not quitting ends the first quit: the next one asks from the start.
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        EXPECT_EQ(prompter.asked[2].alert.messageText, "An Operation Is Still Running");
        EXPECT_EQ(quit(), QuitFlow::Decision::now);
        activity.end(snapped->id());
        time.advance(5s);
        EXPECT_TRUE(replies.empty()) << "a quit given up replied";
    }

    // A second quit's "Quit Without Waiting?" is open when the wait it offered to cut short ends:
    // the quit's next question takes its place, asked once it has closed, never over it.
    TEST_F(QuitFlowTest, TheQuitsNextQuestionTakesThePlaceOfASecondQuitsQuestion)
    {
        const std::string again = "Quit Without Waiting?";
        struct Case {
            const char* name;
            std::function<void()> prepare;
            // What ends the wait while "Quit Without Waiting?" is open.
            std::function<void()> endWait;
            std::vector<std::string> asked;
        };
        std::optional<UUID> cloned;
        std::shared_ptr<VMItem> vm;
        const std::string operation = "An Operation Is Still Running",
                          running = "\u201C\u2068Work\u2069\u201D Is Running",
                          stubborn = "\u201C\u2068Stubborn\u2069\u201D Is Running",
                          didnt = "\u201C\u2068Stubborn\u2069\u201D Didn't Shut Down";
        std::vector<Case> cases {
            { "the operation ends with a VM running",
                [&] {
                    cloned = addStopped("Source")->id();
                    vm = add("Work");
                    activity.begin(*cloned, "Cloning\u2026", true);
                    prompter.answer(operation, 0);
                    prompter.answer(running, 1);
                },
                [&] {
                    activity.end(*cloned);
                    time.advance(2s);
                },
                { operation, again, running } },
            { "the VM outlasts its stop's bound",
                [&] {
                    vm = add("Stubborn", false, false);
                    prompter.answer(stubborn, 1);
                    prompter.answer(didnt, 0);
                },
                [&] {
                    time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(QuitStopRules::shutdownLimit));
                },
                { stubborn, again, didnt } },
        };
        for (auto& test : cases) {
            SCOPED_TRACE(test.name);
            library.library.clear();
            prompter.asked.clear();
            prompter.answers.clear();
            prompter.closedWhileOpen.clear();
            replies.clear();
            test.prepare();
            EXPECT_EQ(quit(), QuitFlow::Decision::later);
            time.advance(1s);
            std::vector<std::string> askedOverIt;
            bool open = false;
            prompter.whileOpen = [&](const Alert& alert) {
                if (open)
                    return askedOverIt.push_back(alert.messageText);
                if (alert.messageText != again)
                    return;
                open = true;
                test.endWait();
                open = false;
            };
            EXPECT_EQ(quit(), QuitFlow::Decision::later);
            EXPECT_EQ(askedOverIt, std::vector<std::string> {});
            EXPECT_EQ(prompter.closedWhileOpen, std::vector<std::string> { again });
            time.advance(5s);
            EXPECT_EQ(prompter.askedTitles(), test.asked);
            EXPECT_EQ(vm->runner()->state(), VMState::stopped);
            EXPECT_EQ(replies, std::vector<bool> { true });
            EXPECT_TRUE(prompter.unexpected.empty()) << prompter.unexpected.front();
            prompter.whileOpen = nullptr;
        }
    }

    // A quit asked while one of the quit's questions is open (SIGINT, while the first is up) asks
    // nothing more: the open one stands for both.
    TEST_F(QuitFlowTest, AQuitAskedWhileItsQuestionIsOpenAsksNothingMore)
    {
        auto vm = add("Work");
        const std::string running = "\u201C\u2068Work\u2069\u201D Is Running";
        prompter.answer(running, 1);
        std::optional<QuitFlow::Decision> meanwhile;
        bool askedAgain = false;
        prompter.whileOpen = [&](const Alert&) {
            if (!std::exchange(askedAgain, true))
                meanwhile = quit();
        };
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        EXPECT_EQ(meanwhile, std::optional(QuitFlow::Decision::later));
        EXPECT_EQ(prompter.askedTitles(), std::vector<std::string> { running });
        time.advance(5s);
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);
        EXPECT_EQ(replies, std::vector<bool> { true });
    }

    // A flow that goes while its quit waits leaves its waits to end by themselves, touching nothing
    // of it: waiting for an operation ("Quit When Done"), for the VMs to stop, for a failure's
    // answer, or gone before its waits first ran.
    TEST_F(QuitFlowTest, AFlowThatGoesWhileItsQuitWaitsIsNeverTouchedAgain)
    {
        struct Case {
            const char* name;
            std::function<void()> prepare;
            bool waitsFirst = true;
        };
        std::optional<UUID> cloned;
        auto quitWhenDone = [&](const char* name) {
            cloned = addStopped(name)->id();
            activity.begin(*cloned, "Cloning\u2026", true);
            prompter.answer("An Operation Is Still Running", 0);
        };
        const Case cases[] = {
            { "Quit When Done", [&] { quitWhenDone("Source"); } },
            { "Shut Down All",
                [&] {
                    add("Stubborn", false, false);
                    prompter.answer("\u201C\u2068Stubborn\u2069\u201D Is Running", 1);
                } },
            { "a failure shown meanwhile",
                [&] {
                    quitWhenDone("Exported");
                    prompter.holdProblems = true;
                } },
            { "Quit When Done, gone at once", [&] { quitWhenDone("Cloned"); }, false },
            { "Shut Down All, gone at once",
                [&] {
                    add("Slow", false, false);
                    prompter.answer("\u201C\u2068Slow\u2069\u201D Is Running", 1);
                },
                false },
        };
        for (auto& test : cases) {
            SCOPED_TRACE(test.name);
            library.library.clear();
            prompter.asked.clear();
            prompter.answers.clear();
            cloned.reset();
            test.prepare();
            auto gone = std::make_unique<QuitFlow>(
                QuitFlow::Dependencies { library, prompter, activity, time.queue, {}, &preferences });
            EXPECT_EQ(gone->shouldTerminate([&](bool go) { replies.push_back(go); }), QuitFlow::Decision::later);
            if (test.waitsFirst)
                time.advance(1s);
            if (prompter.holdProblems) {
                prompter.presentProblem(VMProblem("Couldn't Export", "full"), cloned);
                activity.end(*cloned);
                time.advance(1s);
                ASSERT_TRUE(gone->waitsForAnswers());
            }
            gone.reset();
            time.advance(1s);
            if (cloned && activity.isBusy(*cloned))
                activity.end(*cloned);
            prompter.answerProblems();
            prompter.holdProblems = false;
            time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(QuitStopRules::shutdownLimit) + 10s);
            EXPECT_TRUE(replies.empty());
            EXPECT_EQ(prompter.asked.size(), 1u);
        }
    }

    // What the session's end cut short is kept and said once at the next launch: what its cancel
    // stopped short and what still ran at the bound, not what had finished whole.
    TEST_F(QuitFlowTest, TheSessionsEndKeepsWhatItCutShortForTheNextLaunch)
    {
        struct Case {
            const char* name;
            bool canCancel;
            // The work asks whether to go on after the cancel, as it does between two blocks.
            bool asksAfterTheCancel;
            // It ends within the bound.
            bool ends;
            bool said;
        };
        const Case cases[] = {
            { "canceled, stopped short", true, true, true, true },
            { "canceled, its work already done", true, false, true, false },
            { "canceled, still ending at the bound", true, true, false, true },
            { "can't be canceled, done within the bound", false, false, true, false },
            { "can't be canceled, still running at the bound", false, false, false, true },
        };
        auto vm = addStopped("Copied");
        addStopped("Idle");
        for (auto& test : cases) {
            SCOPED_TRACE(test.name);
            auto flag = activity.begin(vm->id(), "Cloning\u2026", test.canCancel);
            auto report = activity.progressReporter(vm->id(), flag);
            EXPECT_TRUE(report(1, 4));
            flow.endSession([] {});
            time.advance(1s);
            EXPECT_EQ(flag->isCancelled(), test.canCancel);
            if (test.canCancel) {
                EXPECT_EQ(flag->cause(), CancelFlag::Cause::quit);
            }
            if (test.asksAfterTheCancel) {
                EXPECT_FALSE(report(2, 4)) << "the work went on after the cancel";
            }
            if (test.ends)
                activity.end(vm->id());
            time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(QuitStopRules::sessionEndLimit));
            EXPECT_TRUE(flow.ending().isDone());
            if (!test.ends)
                activity.end(vm->id());
            auto told = readGivenUp(preferences);
            ASSERT_EQ(told.size(), test.said ? 1u : 0u);
            if (!told.empty()) {
                EXPECT_EQ(told[0].title(), "An Operation Didn't Finish");
                EXPECT_EQ(told[0].message(),
                    "\u201C\u2068Copied\u2069\u201D: Cloning\u2026\n\nQuillmoor quit before it was done, and "
                    "what it hadn't finished wasn't kept.");
            }
            EXPECT_TRUE(readGivenUp(preferences).empty()) << "said twice";
        }
    }

    // Ends no launch has read since (each cut a clone short) keep only the newest operations, and
    // the next launch names those.
    TEST_F(QuitFlowTest, WhatTheSessionsEndsGaveUpIsKeptWithinABound)
    {
        auto vm = addStopped("Copied");
        for (int end = 1; end <= 25; ++end) {
            auto flag = activity.begin(vm->id(), "Cloning " + std::to_string(end) + "\u2026", true);
            flow.endSession([] {});
            time.advance(1s);
            EXPECT_FALSE(activity.progressReporter(vm->id(), flag)(1, 2));
            activity.end(vm->id());
            time.advance(1s);
            auto kept = preferences.value("quit.givenUp");
            ASSERT_TRUE(kept && kept->is_array());
            EXPECT_EQ(kept->size(), size_t(std::min(end, 10)));
        }
        auto told = readGivenUp(preferences);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].title(), "10 Operations Didn't Finish");
        EXPECT_EQ(told[0].message().find("Cloning 15\u2026"), std::string::npos) << told[0].message();
        EXPECT_NE(told[0].message().find("\u201C\u2068Copied\u2069\u201D: Cloning 16\u2026\n"), std::string::npos);
        EXPECT_NE(told[0].message().find("Cloning 25\u2026\n"), std::string::npos);

        // A list written by hand, too long and with entries of the wrong kinds, is read within the
        // same bound.
        Json many = Json::array();
        many.push_back({ { "name", 3 }, { "title", "Bad" } });
        for (int i = 0; i < 40; ++i)
            many.push_back({ { "name", "VM" }, { "title", "Export " + std::to_string(i) } });
        preferences.setValue("quit.givenUp", many);
        told = readGivenUp(preferences);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].title(), "10 Operations Didn't Finish");
    }

    // The copy the session's end gives up is said once at the next launch: by its words, not again
    // by the journal that guards the copy, which that launch still sweeps.
    TEST_F(QuitFlowTest, WorkTheSessionsEndGivesUpIsSaidOnceThoughItsJournalStays)
    {
        auto vm = addStopped("Copied");
        activity.begin(vm->id(), "Cloning\u2026", false);
        VMFileOperations::beginToldWork(preferences, "copy", folder.path(), "Copied", "Cloning\u2026");
        VMFileOperations::beginToldWork(preferences, "export", folder.path(), "Other", "Exporting\u2026");
        flow.endSession([] {});
        time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(QuitStopRules::sessionEndLimit) + 1s);
        ASSERT_TRUE(flow.ending().isDone());
        activity.end(vm->id());
        auto journal = VMFileOperations::unfinishedWork(preferences);
        ASSERT_EQ(journal.size(), 2u);
        EXPECT_TRUE(journal[0].toldByQuit) << "the launch would say it again";
        EXPECT_FALSE(journal[1].toldByQuit) << "work the end didn't give up is the journal's to say";
        auto told = readGivenUp(preferences);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].message().find("Other"), std::string::npos) << told[0].message();
    }

    // A VM that ends with an error while the quit waits for it to shut down, or while the session's
    // end does, is said at the next launch as its window would have said it; one that shut down,
    // or a quit that stayed, says nothing.
    TEST_F(QuitFlowTest, AVMThatStopsWithAnErrorWhileTheQuitWaitsIsSaidAtTheNextLaunch)
    {
        const std::string running = "\u201C\u2068Work\u2069\u201D Is Running";
        const std::string didnt = "\u201C\u2068Work\u2069\u201D Didn't Shut Down";
        struct Case {
            const char* name;
            bool sessionEnd;
            bool fails;
            // "Don't Quit" at "Didn't Shut Down": the application stays.
            bool stays;
            // The quit goes on, and a window that keeps its changes holds it: the application
            // stays, and a later end of the session has nothing of that quit to say.
            bool held;
            bool said;
        };
        const Case cases[] = {
            { "Shut Down All, ends with an error", false, true, false, false, true },
            { "the session's end, ends with an error", true, true, false, false, true },
            { "Shut Down All, force-stopped at the bound", false, false, false, false, false },
            { "Shut Down All, then Don't Quit", false, false, true, false, false },
            { "Shut Down All, ends with an error, then held by a window", false, true, false, true, false },
        };
        auto failure = VirtualizationError::framework(VirtualizationError::Code::internalError, "Boom.");
        for (auto& test : cases) {
            SCOPED_TRACE(test.name);
            library.library.clear();
            factories.clear();
            replies.clear();
            prompter.answers.clear();
            std::filesystem::remove_all(folder.path() / "Work.quillmoor");
            auto vm = add("Work", false, false);
            prompter.answer(running, 1);
            prompter.answer(didnt, test.stays ? 1 : 0);
            if (test.sessionEnd)
                flow.endSession([] {});
            else
                ASSERT_EQ(quit(), QuitFlow::Decision::later);
            time.advance(5s);
            ASSERT_TRUE(isActive(vm->runner()->state()));
            if (test.fails)
                factories.back()->machine->simulateFailure(failure);
            time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(QuitStopRules::shutdownLimit) + 5s);
            EXPECT_FALSE(isActive(vm->runner()->state()) && !test.stays);
            if (!test.sessionEnd) {
                EXPECT_EQ(replies, std::vector<bool> { !test.stays });
                EXPECT_FALSE(preferences.value("quit.givenUp")) << "kept before the application went";
                if (test.held)
                    flow.stays();
                // The application's end, at once where the quit went on, or later.
                if (!test.stays) {
                    flow.endSession([] {});
                    time.advance(1s);
                    ASSERT_TRUE(flow.ending().isDone());
                }
            }
            auto told = readGivenUp(preferences);
            ASSERT_EQ(told.size(), test.said ? 1u : 0u);
            if (!told.empty()) {
                EXPECT_EQ(told[0].title(), vm->runner()->problem()->title());
                EXPECT_EQ(told[0].message(),
                    "\u201C\u2068Work\u2069\u201D stopped with an error while Quillmoor was quitting, before it "
                    "had shut down.\n\n"
                        + vm->runner()->problem()->message());
            }
            if (isActive(vm->runner()->state())) {
                vm->runner()->forceStop([](std::exception_ptr) {});
                time.settle();
            }
        }

        // Two at once are said together.
        auto texts = QuitStopRules::stoppedNotice(
            { { "A", "The VM Stopped Unexpectedly", "Boom." }, { "B", "The VM Stopped Unexpectedly", "" } });
        EXPECT_EQ(texts.message, "2 VMs Stopped Unexpectedly");
        EXPECT_EQ(texts.informative,
            "\u201C\u2068A\u2069\u201D: Boom.\n\u201C\u2068B\u2069\u201D: The VM Stopped Unexpectedly\n\nThey "
            "stopped with an error while Quillmoor was quitting, before they had shut down.");
    }

    // A VM may start only while no quit stops VMs: not while the question about the running VMs
    // is open, nor while they stop, nor once the session ends; again once the quit is canceled or
    // the person doesn't quit after all.
    TEST_F(QuitFlowTest, NoVMStartsWhileTheQuitStopsTheVMs)
    {
        const std::string running = "\u201C\u2068Work\u2069\u201D Is Running";
        const std::string didnt = "\u201C\u2068Work\u2069\u201D Didn't Shut Down";
        auto idle = addStopped("Idle");
        auto refused = [&] { return flow.launchProblem(*idle).has_value(); };
        auto vm = add("Work", false, false);
        EXPECT_FALSE(refused());

        std::vector<bool> whileAsked;
        prompter.whileOpen = [&](const Alert&) { whileAsked.push_back(refused()); };
        prompter.answer(running, 2);
        EXPECT_EQ(quit(), QuitFlow::Decision::cancel);
        EXPECT_EQ(whileAsked, std::vector<bool> { true });
        EXPECT_FALSE(refused()) << "refused after Cancel";

        prompter.answers.clear();
        prompter.answer(running, 1);
        prompter.answer(didnt, 1);
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        time.advance(5s);
        auto problem = flow.launchProblem(*idle);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->title(), "Quillmoor Is Quitting");
        EXPECT_EQ(problem->message(), "Quillmoor is stopping its VMs to quit, so \u201CIdle\u201D can't start now.");
        time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(QuitStopRules::shutdownLimit) + 5s);
        EXPECT_EQ(whileAsked, (std::vector<bool> { true, true, true })) << "the question about the stop";
        EXPECT_EQ(replies, std::vector<bool> { false });
        EXPECT_FALSE(refused()) << "refused after Don't Quit";

        flow.endSession([] {});
        EXPECT_TRUE(refused()) << "started as the session ends";
        time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(QuitStopRules::sessionEndLimit) + 1s);
        EXPECT_FALSE(isActive(vm->runner()->state()));
    }

    // A VM that starts while the quit waits for the others all the same (nothing the flow sees
    // refused it) was never asked to shut down: "Didn't Shut Down" names only the one asked, and
    // Force Stop stops only that one.
    TEST_F(QuitFlowTest, AVMStartedWhileTheQuitWaitsIsNotOneThatDidntShutDown)
    {
        auto vm = add("Work", false, false);
        prompter.answer("\u201C\u2068Work\u2069\u201D Is Running", 1);
        prompter.answer("\u201C\u2068Work\u2069\u201D Didn't Shut Down", 0);
        EXPECT_EQ(quit(), QuitFlow::Decision::later);
        time.advance(5s);
        auto late = add("Late", false, false);
        ASSERT_EQ(late->runner()->state(), VMState::running);
        time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(QuitStopRules::shutdownLimit) + 5s);
        EXPECT_TRUE(prompter.unexpected.empty()) << prompter.unexpected.front();
        EXPECT_EQ(replies, std::vector<bool> { true });
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);
        EXPECT_EQ(late->runner()->state(), VMState::running) << "force-stopped though never asked";
        EXPECT_FALSE(late->runner()->isShuttingDown());
        late->runner()->forceStop([](std::exception_ptr) {});
        time.settle();
    }

    // The next launch's notices stay until they are read: each is forgotten alone, with only the
    // entries it says, and what a later end kept meanwhile is said next time.
    TEST_F(QuitFlowTest, WhatTheLastEndGaveUpIsKeptUntilItIsRead)
    {
        Json kept = Json::array();
        kept.push_back({ { "name", "Copied" }, { "title", "Cloning\u2026" } });
        kept.push_back({ { "vm", "Work" }, { "problem", "The VM Stopped Unexpectedly" }, { "message", "Boom." } });
        kept.push_back({ { "name", 3 } });
        preferences.setValue("quit.givenUp", kept);
        auto notices = QuitFlow::givenUpNotices(preferences);
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(notices[0].problem.title(), "An Operation Didn't Finish");
        EXPECT_EQ(notices[1].problem.title(), "The VM Stopped Unexpectedly");
        EXPECT_EQ(QuitFlow::givenUpNotices(preferences).size(), 2u) << "forgotten unread";

        QuitFlow::forgetNotice(preferences, notices[1]);
        auto vm = addStopped("Other");
        activity.begin(vm->id(), "Exporting\u2026", true);
        flow.endSession([] {});
        time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(QuitStopRules::sessionEndLimit) + 1s);
        ASSERT_TRUE(flow.ending().isDone());
        activity.end(vm->id());
        auto left = QuitFlow::givenUpNotices(preferences);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].problem.title(), "2 Operations Didn't Finish") << left[0].problem.message();
        QuitFlow::forgetNotice(preferences, notices[0]);
        left = QuitFlow::givenUpNotices(preferences);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].problem.title(), "An Operation Didn't Finish");
        EXPECT_NE(left[0].problem.message().find("Other"), std::string::npos) << left[0].problem.message();
        QuitFlow::forgetNotice(preferences, left[0]);
        EXPECT_FALSE(preferences.value("quit.givenUp")) << "kept with nothing left to say";
    }

}
}
