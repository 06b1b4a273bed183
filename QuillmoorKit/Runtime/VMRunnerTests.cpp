/*
 * Drives one VMRunner through whole runs against simulated machines on a hand-moved clock, and
 * checks its state, stored problem, hooks and driver calls. The fixture's time object supplies
 * both the runner's queue and its dates, so nothing happens until a test settles or advances it,
 * and delays such as the 60 s lapse take no real time. A test scripts the factory before a start,
 * or the machine that start produced afterwards, then performs an action and reads the result
 * through an Outcome. Tests with several cases call SetUp again to get a new runner, while the
 * bundle, clock and some counters carry over.
 */
#include "Platform/Virtualization/VirtualizationError.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Runtime/VMConfigurationBuilder.h"
#include "QuillmoorKit/Runtime/VMRunner.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using namespace std::chrono_literals;
    using testing::ManualTime;
    using testing::SimulatedFactory;
    using Context = VMErrorExplainer::Context;

    // Records how an asynchronous operation completed. `done` is separate from `error` because a
    // null error means success, which would otherwise look the same as a completion that never
    // ran. The callback keeps a pointer to this object, so the Outcome has to outlive any
    // completion still waiting on the queue.
    struct Outcome {
        bool done = false;
        std::exception_ptr error;
        VMRunner::Completion callback()
        {
            return [this](std::exception_ptr e) {
                done = true;
                error = e;
            };
        }
    };

    // Gives back a copy of the error when it is an E, and nullopt both for no error and for an
    // error of another type. One ASSERT_TRUE on the result therefore checks that there was a
    // failure and that it was of the expected kind.
    template <typename E> std::optional<E> caught(std::exception_ptr error)
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }

    class VMRunnerTest : public ::testing::Test {
    protected:
        // Also called by tests in the middle of a loop, where it replaces the runner and its
        // hooks. It passes on whichever factory the fixture holds at that moment, so a test that
        // wants a new factory must assign it first. The activity list, guestStops and the
        // factory's own counts are not reset here.
        void SetUp() override
        {
            std::filesystem::create_directories(bundle.url());
            runner = VMRunner::make(factory, time.queue);
            // Start times and request times come from the same clock that drives the queue's
            // delays; with the system clock, advancing the queue by minutes would leave the
            // runner's dates where they were.
            runner->now = [this] { return time.date; };
            runner->onActivityChange = [this](bool active) { activity.push_back(active); };
            runner->onGuestStopped = [this] { ++guestStops; };
            lapses = 0;
            runner->onShutDownLapsed = [this] { ++lapses; };
        }

        // Settles without advancing the clock and expects the completion to have run by then, so
        // it suits starts whose machine has no step delay. Tests that need to act while the VM is
        // still starting call start themselves.
        std::exception_ptr startVM(VMStartOptions options = {}, bool resume = true)
        {
            Outcome outcome;
            runner->start(bundle, config, options, resume, outcome.callback());
            time.settle();
            EXPECT_TRUE(outcome.done);
            return outcome.error;
        }
        // A failed ASSERT returns from this helper alone, as GoogleTest does in any subroutine;
        // the calling test carries on with its next line.
        void startRunning()
        {
            ASSERT_FALSE(startVM());
            ASSERT_EQ(runner->state(), VMState::running);
        }
        void pauseVM()
        {
            Outcome outcome;
            runner->pause(outcome.callback());
            time.settle();
            ASSERT_TRUE(outcome.done && !outcome.error);
            ASSERT_EQ(runner->state(), VMState::paused);
        }
        // Brings the two ways of refusing together: shutDown and restart throw, while the others
        // hand the error to their completion. The outcome is read without settling and goes away
        // on return, so this is for actions expected to be refused on the spot, not for ones that
        // would complete later.
        std::exception_ptr attempt(VMAction action)
        {
            Outcome outcome;
            try {
                switch (action) {
                case VMAction::start:
                    runner->start(bundle, config, {}, true, outcome.callback());
                    break;
                case VMAction::pause:
                    runner->pause(outcome.callback());
                    break;
                case VMAction::resume:
                    runner->resume(outcome.callback());
                    break;
                case VMAction::forceStop:
                    runner->forceStop(outcome.callback());
                    break;
                case VMAction::suspend:
                    runner->suspend(bundle, config, outcome.callback());
                    break;
                case VMAction::shutDown:
                    runner->shutDown();
                    break;
                case VMAction::restart:
                    runner->restart(bundle, [this] { return config; });
                    break;
                }
            } catch (...) {
                return std::current_exception();
            }
            return outcome.error;
        }

        // Declared first because the order of the members counts: the factory is built from it,
        // and the runner holds a reference to its queue. Members are destroyed in reverse, so the
        // runner goes before the clock and queue it uses.
        ManualTime time;
        std::shared_ptr<SimulatedFactory> factory = std::make_shared<SimulatedFactory>(time);
        // Must stay above `bundle`, whose path is made from this folder's.
        qm::TemporaryFolder folder;
        VMBundle bundle { folder.path() / "Test.quillmoor" };
        VMConfig config = testing::makeConfig();
        std::shared_ptr<VMRunner> runner;
        std::vector<bool> activity;
        int guestStops = 0;
        int lapses = 0;
    };

    TEST_F(VMRunnerTest, StartRunsTheMachineAndPublishesTheRun)
    {
        int changes = 0;
        auto subscription = runner->observe([&] { ++changes; });
        std::vector<VMConfig> launched;
        runner->onLaunched = [&](const VMConfig& run) { launched.push_back(run); };
        startRunning();
        EXPECT_TRUE(runner->startedAt());
        EXPECT_EQ(*runner->startedAt(), time.date);
        EXPECT_EQ(runner->displayMachine(), factory->machine);
        EXPECT_FALSE(runner->engineSession());
        // A disk that hadn't booted its seed boots it under a name of its own for its keys.
        ASSERT_TRUE(runner->runningConfig()->hasBootedSeed());
        // The alias is given during the start, so the expected configuration borrows it from the
        // runner. Comparing whole configurations then proves that the alias is the one thing the
        // start changed.
        auto run = config;
        run.setHostKeyAlias(*runner->runningConfig()->hostKeyAlias());
        EXPECT_EQ(runner->runningConfig(), run);
        // Comparing with a list of one element checks the count too: the hook is called once for
        // the start, with the configuration the run really has.
        EXPECT_EQ(launched, std::vector { run });
        EXPECT_EQ(activity, std::vector<bool> { true });
        EXPECT_GT(changes, 0);
        EXPECT_FALSE(runner->problem());
    }

    // Every action the rules refuse in a state is refused with that action and state, and nothing changes.
    TEST_F(VMRunnerTest, RefusedActionsLeaveEverythingAlone)
    {
        struct Case {
            VMState state;
            std::vector<VMAction> refused;
        };
        const Case cases[] = {
            { VMState::stopped,
                { VMAction::pause, VMAction::resume, VMAction::forceStop, VMAction::suspend, VMAction::shutDown,
                    VMAction::restart } },
            // Suspending is refused: this build's machines can't save their state.
            { VMState::running, { VMAction::start, VMAction::resume, VMAction::suspend } },
            { VMState::paused,
                { VMAction::start, VMAction::pause, VMAction::shutDown, VMAction::restart, VMAction::suspend } },
        };
        for (auto& c : cases) {
            // Each state gets a new runner. Paused is reached by way of running, since pausing
            // needs a machine that runs.
            SetUp();
            if (c.state != VMState::stopped)
                startRunning();
            if (c.state == VMState::paused)
                pauseVM();
            // A refusal must not clear or replace a problem already on show, and an empty field
            // couldn't reveal a clearing. The marker is compared again after every refused action.
            VMProblem marker("Marker", "Left alone.");
            runner->setProblem(marker);
            for (auto action : c.refused) {
                auto error = caught<VMControlError>(attempt(action));
                ASSERT_TRUE(error) << toString(c.state) << " " << toString(action);
                EXPECT_EQ(error->action(), action);
                EXPECT_EQ(error->state(), c.state);
                // Lets through anything the refused action might have queued in spite of its
                // error, so that a late change of state would be seen by the checks below.
                time.settle();
                EXPECT_EQ(runner->state(), c.state);
                EXPECT_EQ(runner->problem(), marker);
            }
        }
    }

    TEST_F(VMRunnerTest, SuspendIsNeverOfferedByThisBuildsMachines)
    {
        startRunning();
        EXPECT_FALSE(runner->controlRules(false).canSaveState);
        EXPECT_EQ(runner->suspendUnavailableReason(),
            "The engine this VM runs in can't save its state while it's running, so shut it down first.");
        // The hook is asked at the time of the query, so setting it in the middle of a run takes
        // effect at once, and its reason comes before the engine's own.
        runner->installerSessionReason = [] { return std::optional<std::string>("An installer is running."); };
        EXPECT_EQ(runner->suspendUnavailableReason(), "An installer is running.");
    }

    TEST_F(VMRunnerTest, StartFailuresBecomeProblems)
    {
        auto frameworkError = VirtualizationError::framework(
            VirtualizationError::Code::invalidVirtualMachineConfiguration, "The configuration is invalid.");
        // `context` is the stage the explanation has to name: a driver that can't be made failed
        // while configuring, whereas a machine that was made and then refused failed while
        // starting. The same framework error therefore gives a different expected problem.
        struct Case {
            const char* name;
            std::function<void()> arrange;
            Context context;
            VirtualizationError error;
        };
        std::vector<Case> cases {
            { "machine refuses to start", [&] { factory->script.startFailure = frameworkError; }, Context::start,
                frameworkError },
            { "machine ends in error",
                [&] {
                    factory->script.startFailure = frameworkError;
                    factory->script.startFailureLeavesError = true;
                },
                Context::start, frameworkError },
            { "driver can't be made", [&] { factory->failure = std::make_exception_ptr(frameworkError); },
                Context::configure, frameworkError },
        };
        for (auto& c : cases) {
            // A new factory drops the failure scripted by the previous case. It has to be in place
            // before SetUp hands it to the runner, and `arrange` has to come after, as its lambdas
            // reach the factory through the fixture.
            factory = std::make_shared<SimulatedFactory>(time);
            SetUp();
            c.arrange();
            auto error = caught<VMProblem>(startVM());
            ASSERT_TRUE(error) << c.name;
            auto expected = VMErrorExplainer::explain(
                c.error.domain(), c.error.code(), c.error.text(), c.context, GuestOS::linux);
            EXPECT_EQ(*error, expected) << c.name;
            EXPECT_EQ(runner->problem(), expected) << c.name;
            EXPECT_EQ(runner->state(), VMState::stopped) << c.name;
            EXPECT_FALSE(runner->driver()) << c.name;
            EXPECT_FALSE(runner->startedAt()) << c.name;
            // Goes well past the 500 ms stop error grace, so a timer left over from the failed
            // start would have fired by now and shown itself.
            time.advance(1s);
            EXPECT_EQ(runner->state(), VMState::stopped) << c.name;
        }
    }

    TEST_F(VMRunnerTest, ABuilderErrorIsExplainedAsConfiguring)
    {
        factory->failure = std::make_exception_ptr(
            VMConfigurationBuilder::BuildError(VMConfigurationBuilder::BuildError::Kind::runsInEngine));
        auto error = caught<VMProblem>(startVM());
        ASSERT_TRUE(error);
        // The builder's own text reaches the user unchanged as the problem's message.
        EXPECT_EQ(error->message(),
            VMConfigurationBuilder::BuildError(VMConfigurationBuilder::BuildError::Kind::runsInEngine).text());
        EXPECT_EQ(runner->state(), VMState::stopped);
        // The failure came before there was a driver to run, so no activity was announced: neither
        // a true nor a closing false.
        EXPECT_TRUE(activity.empty());
    }

    TEST_F(VMRunnerTest, GuestPowerOffEndsTheRunAndCallsTheHook)
    {
        startRunning();
        factory->machine->simulateGuestPowerOff();
        time.settle();
        EXPECT_EQ(runner->state(), VMState::stopped);
        EXPECT_FALSE(runner->driver());
        EXPECT_FALSE(runner->startedAt());
        // Nobody had asked for this stop, which is what makes it count as the guest's own and
        // calls the hook. Stops that answer a shut down, a restart or a force stop leave the count
        // at 0 in the tests below.
        EXPECT_EQ(guestStops, 1);
        EXPECT_EQ(activity, (std::vector<bool> { true, false }));
    }

    TEST_F(VMRunnerTest, MachineFailureWhileRunningIsExplainedWithRunContext)
    {
        startRunning();
        auto failure = VirtualizationError::framework(VirtualizationError::Code::internalError, "Boom.");
        factory->machine->simulateFailure(failure);
        time.settle();
        EXPECT_EQ(runner->state(), VMState::stopped);
        EXPECT_EQ(runner->problem(),
            VMErrorExplainer::explain(failure.domain(), failure.code(), failure.text(), Context::run));
        // A run that ends by failing is told through the problem, not as a guest that powered
        // itself off.
        EXPECT_EQ(guestStops, 0);
    }

    // A machine that reports an error (or a state the framework doesn't know) and nothing more is ended after the
    // grace.
    TEST_F(VMRunnerTest, AnErrorReportWithoutStopEndsAfterTheGrace)
    {
        for (int raw : { 3, 10, 42 }) {
            factory = std::make_shared<SimulatedFactory>(time);
            SetUp();
            startRunning();
            factory->machine->simulateRawState(raw);
            // Together with the 1 ms below this makes exactly the 500 ms of stopErrorGrace. Until
            // then the run stays up, because a stop carrying the real error may still follow the
            // bare report.
            time.advance(499ms);
            EXPECT_EQ(runner->state(), VMState::running) << raw;
            time.advance(1ms);
            EXPECT_EQ(runner->state(), VMState::stopped) << raw;
            // With no error from the machine to explain, the runner uses its own VMRunnerFailure.
            // Passing the same type through describe gives the facts the stored problem must have
            // been built from.
            auto facts = VMRunner::describe(std::make_exception_ptr(VMRunnerFailure()));
            EXPECT_EQ(runner->problem(),
                VMErrorExplainer::explain(facts.domain, facts.code, facts.description, Context::run));
            EXPECT_EQ(guestStops, 0);
        }
    }

    TEST_F(VMRunnerTest, ShutDownThatTheGuestHonours)
    {
        startRunning();
        // The guest needs 30 s to act on a press. With askAgainInterval at 10 s, presses fall at
        // 0, 10 and 20 s, which makes the three counted below; the stop at 30 s ends the run
        // before a fourth.
        factory->machine->stepDelay = 30s;
        runner->shutDown();
        EXPECT_TRUE(runner->isShuttingDown());
        // A second request is refused while the first still waits, although the VM's state is
        // still running.
        EXPECT_TRUE(caught<VMControlError>(attempt(VMAction::shutDown)));
        time.advance(30s);
        // A guest already shutting down is pressed again meanwhile, and its stop ends the run.
        EXPECT_EQ(factory->machine->calls.requestStop, 3);
        EXPECT_EQ(runner->state(), VMState::stopped);
        EXPECT_FALSE(runner->isShuttingDown());
        EXPECT_EQ(guestStops, 0);
        EXPECT_EQ(runner->droppedShutDownCount(), 0);
    }

    // A request the guest ignores lapses after 60 s; a stop within 600 s of the request still counts as asked for.
    TEST_F(VMRunnerTest, IgnoredShutDownLapsesAndTheLateWindowCoversLaterStops)
    {
        // `powerOffAfter` is counted from the shut down request, not from its lapse.
        struct Case {
            std::chrono::seconds powerOffAfter;
            int expectedHookCalls;
        };
        // The order matters, since SetUp doesn't reset guestStops: the case that expects 0 has to
        // come before the one that raises it to 1.
        for (auto c : { Case { 5min, 0 }, Case { 11min, 1 } }) {
            SetUp();
            startRunning();
            factory->machine->script.guestHonorsStopRequest = false;
            runner->shutDown();
            time.advance(59s);
            EXPECT_TRUE(runner->isShuttingDown());
            EXPECT_EQ(lapses, 0);
            time.advance(1s);
            EXPECT_FALSE(runner->isShuttingDown());
            EXPECT_EQ(runner->droppedShutDownCount(), 1);
            EXPECT_EQ(lapses, 1) << "the lapse is told";
            EXPECT_EQ(runner->state(), VMState::running);
            // 60 s have passed already, so 5 min leaves 240 s to go and the stop comes 300 s after
            // the request, inside the 600 s window. For 11 min it is 600 s more, 660 s in all, and
            // the stop counts as the guest's own.
            time.advance(c.powerOffAfter - 60s);
            factory->machine->simulateGuestPowerOff();
            time.settle();
            EXPECT_EQ(runner->state(), VMState::stopped);
            EXPECT_EQ(guestStops, c.expectedHookCalls);
        }
    }

    // Pausing alone keeps the shut down request and merely stops it from lapsing. It is the resume
    // that drops the request, adding to droppedShutDownCount without telling onShutDownLapsed.
    TEST_F(VMRunnerTest, PauseAndResumeCancelAPendingRequest)
    {
        startRunning();
        factory->machine->script.guestHonorsStopRequest = false;
        runner->restart(bundle, [this] { return config; });
        time.settle();
        pauseVM();
        time.advance(2min); // a paused VM's request never lapses
        EXPECT_TRUE(runner->isShuttingDown());
        EXPECT_EQ(runner->droppedShutDownCount(), 0);
        Outcome resumed;
        runner->resume(resumed.callback());
        time.settle();
        ASSERT_TRUE(resumed.done && !resumed.error);
        EXPECT_EQ(runner->state(), VMState::running);
        EXPECT_FALSE(runner->isShuttingDown());
        EXPECT_EQ(runner->droppedShutDownCount(), 1);
        EXPECT_EQ(lapses, 0) << "a resume dropped it; the guest didn't ignore it";
        EXPECT_FALSE(runner->hasPendingRestart());
        time.advance(2min); // the old watcher stays quiet
        EXPECT_EQ(runner->droppedShutDownCount(), 1);
    }

    // A VM that has been paused and resumed accepts a restart like any other. Pausing while that
    // restart waits forgets it, so a later stop of the guest won't start the VM again.
    TEST_F(VMRunnerTest, PauseForgetsARestartAndResumeKeepsIt)
    {
        startRunning();
        factory->machine->script.guestHonorsStopRequest = false;
        pauseVM();
        Outcome resumed;
        runner->resume(resumed.callback());
        time.settle();
        runner->restart(bundle, [this] { return config; });
        time.settle();
        EXPECT_TRUE(runner->hasPendingRestart());
        pauseVM();
        EXPECT_FALSE(runner->hasPendingRestart());
    }

    TEST_F(VMRunnerTest, RestartStartsAgainWithTheProvidersConfiguration)
    {
        startRunning();
        // Begins with the running configuration, not the fixture's, because it already has a host
        // key alias. The second start then has none to add, and the factory's last configuration
        // can be compared with this one exactly.
        auto changed = *runner->runningConfig();
        changed.spec.cpuCount = 4;
        runner->restart(bundle, [&] { return changed; });
        time.settle();
        EXPECT_EQ(factory->made, 2);
        EXPECT_EQ(factory->lastConfig, changed);
        EXPECT_EQ(runner->state(), VMState::running);
        EXPECT_EQ(guestStops, 0);
    }

    TEST_F(VMRunnerTest, ABlockedRestartLeavesTheVMStopped)
    {
        startRunning();
        // A block doesn't refuse the restart call itself: the guest still stops, and the VM then
        // stays stopped. The problem told keeps the message and the recovery given here, but takes
        // the title of a failed restart and loses the detail.
        runner->restartBlocked = [] {
            return std::optional<VMProblem>(VMProblem("Busy", "Wait.", VMProblem::Recovery::retry(), "detail"));
        };
        std::optional<VMProblem> failed;
        runner->onRestartFailed = [&](const VMProblem& problem) { failed = problem; };
        runner->restart(bundle, [this] { return config; });
        time.settle();
        VMProblem expected("Couldn't Restart", "Wait.", VMProblem::Recovery::retry());
        EXPECT_EQ(failed, expected);
        EXPECT_EQ(runner->problem(), expected);
        EXPECT_EQ(runner->state(), VMState::stopped);
        EXPECT_EQ(factory->made, 1);
    }

    TEST_F(VMRunnerTest, ForceStopDuringAPendingRestartForgetsIt)
    {
        startRunning();
        // An obedient guest would stop during the settle below and be started again; ignoring the
        // press keeps the restart pending until the force stop arrives.
        factory->machine->script.guestHonorsStopRequest = false;
        runner->restart(bundle, [this] { return config; });
        time.settle();
        Outcome stopped;
        runner->forceStop(stopped.callback());
        time.settle();
        ASSERT_TRUE(stopped.done && !stopped.error);
        EXPECT_EQ(runner->state(), VMState::stopped);
        // One driver made means that the forced stop wasn't taken for the stop the restart was
        // waiting for.
        EXPECT_EQ(factory->made, 1);
        EXPECT_EQ(guestStops, 0);
    }

    TEST_F(VMRunnerTest, AFailedStopRequestIsReported)
    {
        startRunning();
        factory->machine->script.requestStopFailure
            = VirtualizationError::framework(VirtualizationError::Code::invalidVirtualMachineState, "No.");
        std::optional<VMProblem> reported;
        runner->onShutDownFailed = [&](const VMProblem& problem) { reported = problem; };
        runner->shutDown();
        time.settle();
        ASSERT_TRUE(reported);
        EXPECT_EQ(runner->problem(), reported);
        EXPECT_FALSE(runner->isShuttingDown());
        // A request that couldn't be delivered ends at once with a problem. It isn't counted as
        // dropped, which is kept for requests that were made and then lapsed or were cleared by a
        // resume.
        EXPECT_EQ(runner->droppedShutDownCount(), 0);
        EXPECT_EQ(runner->state(), VMState::running);
    }

    // While a shut down or restart request waits, the guest's power button is pressed again every
    // ten seconds, as a guest still starting misses it: one that can act within the minute stops,
    // one that can't lapses at the minute as before, and nothing is pressed after the request ends.
    TEST_F(VMRunnerTest, AWaitingRequestPressesThePowerButtonAgain)
    {
        // `missed` is how many presses the guest ignores before it obeys one. The first press
        // comes at 0 s and the rest 10 s apart, so it stops at `missed` times 10 s: with 2 missed,
        // the press at 20 s works. With 6 missed, the presses from 0 to 50 s are all lost and the
        // request lapses at 60 s.
        struct Case {
            int missed;
            bool restart;
            std::optional<std::chrono::seconds> stoppedAt;
        };
        for (auto c : { Case { 0, false, 0s }, Case { 2, false, 20s }, Case { 5, false, 50s },
                 Case { 6, false, std::nullopt }, Case { 1, true, 10s } }) {
            SetUp();
            startRunning();
            factory->machine->script.stopRequestsMissed = c.missed;
            // Holds on to the first run's machine, as a restart makes another one and the presses
            // and the stop must be read from the one that was asked. The factory is shared by all
            // cases, so its count is compared with the value from before the request.
            auto machine = factory->machine;
            auto made = factory->made;
            if (c.restart)
                runner->restart(bundle, [this] { return config; });
            else
                runner->shutDown();
            time.settle();
            std::optional<std::chrono::seconds> stoppedAt;
            for (auto at = 0s; at <= 70s && !stoppedAt; at += 1s) {
                if (machine->rawState() == int(VirtualMachineState::stopped))
                    stoppedAt = at;
                else
                    time.advance(1s);
            }
            EXPECT_EQ(stoppedAt, c.stoppedAt) << c.missed;
            // Waits long after the stop or the lapse, so that a press or a second restart by a
            // leftover timer would spoil the counts below.
            time.advance(2min);
            // The guest obeys press number `missed` + 1, so 2 missed make 3 presses. The cap of 6
            // is what fits before the lapse at 60 s, at 0, 10, 20, 30, 40 and 50 s.
            EXPECT_EQ(machine->calls.requestStop, std::min(c.missed + 1, 6)) << c.missed;
            EXPECT_EQ(lapses, c.stoppedAt ? 0 : 1) << c.missed;
            EXPECT_EQ(runner->state(), c.stoppedAt && !c.restart ? VMState::stopped : VMState::running) << c.missed;
            EXPECT_EQ(factory->made - made, c.restart ? 1 : 0) << "a restart starts again once";
            EXPECT_EQ(guestStops, 0);
        }
    }

    // An agent that answers only after the first press is asked once, the button no more.
    TEST_F(VMRunnerTest, AnAgentThatAnswersLaterIsAskedInstead)
    {
        startRunning();
        factory->machine->script.guestHonorsStopRequest = false;
        runner->shutDown();
        // Time for two presses, at 0 and 10 s. The hook set next is first asked at 20 s, and by
        // answering true it takes the request over, so the count of presses stays at 2.
        time.advance(15s);
        int agentAsked = 0;
        runner->gracefulShutdown = [&] { return ++agentAsked, true; };
        time.advance(40s);
        EXPECT_EQ(agentAsked, 1);
        EXPECT_EQ(factory->machine->calls.requestStop, 2);
        EXPECT_TRUE(runner->isShuttingDown());
        // Reaches 60 s after the request (15 + 40 + 5). The lapse is counted from the first press
        // and isn't put off by the agent having taken over at 20 s.
        time.advance(5s);
        EXPECT_EQ(lapses, 1) << "an agent that does nothing lapses as the button";
        EXPECT_EQ(agentAsked, 1);
    }

    TEST_F(VMRunnerTest, GracefulShutdownHookTakesTheRequest)
    {
        startRunning();
        int agentAsked = 0;
        runner->gracefulShutdown = [&] { return ++agentAsked, true; };
        runner->shutDown();
        time.advance(30s);
        EXPECT_EQ(factory->machine->calls.requestStop, 0);
        EXPECT_EQ(agentAsked, 1) << "a request the agent took isn't made again";
        EXPECT_TRUE(runner->isShuttingDown());
    }

    // Re-entrancy: the run ends while the start waits for the machine.
    TEST_F(VMRunnerTest, RunEndingDuringStartCompletesWithoutError)
    {
        // Set on the factory before the start, so that the machine it makes takes a second over
        // each step and the test can act while the VM is still starting.
        factory->stepDelay = 1s;
        Outcome outcome;
        runner->start(bundle, config, {}, true, outcome.callback());
        time.settle();
        EXPECT_EQ(runner->state(), VMState::starting);
        factory->machine->simulateRawState(0); // reported stopped while starting
        // The machine's answer to the start arrives now, for a run that is already over. The
        // runner must complete without an error and must not bring the state or the start time
        // back.
        time.advance(1s);
        ASSERT_TRUE(outcome.done);
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(runner->state(), VMState::stopped);
        EXPECT_FALSE(runner->startedAt());
        EXPECT_EQ(guestStops, 0);
    }

    TEST_F(VMRunnerTest, ForceStopDuringStartEndsStopped)
    {
        factory->stepDelay = 1s;
        Outcome started, stopped;
        runner->start(bundle, config, {}, true, started.callback());
        time.settle();
        runner->forceStop(stopped.callback());
        time.settle();
        // While stopping only a force stop is allowed.
        auto refused = caught<VMControlError>(attempt(VMAction::pause));
        ASSERT_TRUE(refused);
        // Lets both waiting operations finish. The start that was cut short completes without an
        // error, since the stop was asked for and nothing failed.
        time.advance(1s);
        EXPECT_TRUE(started.done && !started.error);
        EXPECT_TRUE(stopped.done && !stopped.error);
        EXPECT_EQ(runner->state(), VMState::stopped);
        EXPECT_FALSE(runner->driver());
        // Two operations complete but one run ends, so its end is told once.
        EXPECT_EQ(activity, (std::vector<bool> { true, false }));
    }

    TEST_F(VMRunnerTest, PauseFailureAdoptsTheMachinesStateAndIsRecorded)
    {
        startRunning();
        auto failure
            = VirtualizationError::framework(VirtualizationError::Code::invalidVirtualMachineStateTransition, "No.");
        factory->machine->script.pauseFailure = failure;
        Outcome outcome;
        runner->pause(outcome.callback());
        time.settle();
        auto problem = caught<VMProblem>(outcome.error);
        ASSERT_TRUE(problem);
        EXPECT_EQ(
            *problem, VMErrorExplainer::explain(failure.domain(), failure.code(), failure.text(), Context::pause));
        // The machine never left running when it refused the pause, and the runner goes back to
        // that state instead of staying in a transitional one or treating the run as over.
        EXPECT_EQ(runner->state(), VMState::running);
    }

    TEST_F(VMRunnerTest, UnusableSavedStateIsDiscardedAfterAFreshBoot)
    {
        // `record` is the text written beside the saved state, with null for no such file.
        // `recovery` starts the VM with the recovery option, which leaves the saved state where it
        // is, even an unusable one.
        struct Case {
            const char* record;
            bool recovery;
            bool keptAfterwards;
        };
        const Case cases[] = {
            { "not json", false, false },
            { nullptr, false, false },
            { "not json", true, true },
        };
        for (auto& c : cases) {
            SetUp();
            // The bundle folder is shared by the cases and an earlier start may have discarded the
            // state, so each case writes it anew.
            testing::touch(bundle.savedState(), "state");
            if (c.record)
                testing::touch(bundle.savedStateInfo(), c.record);
            else
                std::filesystem::remove(bundle.savedStateInfo());
            ASSERT_FALSE(startVM(VMStartOptions { c.recovery }));
            EXPECT_EQ(runner->state(), VMState::running);
            EXPECT_EQ(bundle.hasSavedState(), c.keptAfterwards);
            Outcome stopped;
            runner->forceStop(stopped.callback());
            time.settle();
        }
    }

    // The simulated machine can't restore, so the start is expected to fail. The failure itself
    // shows that a restore was tried, and the configuration the factory received shows what it was
    // prepared with.
    TEST_F(VMRunnerTest, AFittingSavedStateIsRestoredThroughTheDriver)
    {
        // The record's layout, when it has one, is imposed on the machine that resumes the state.
        SavedDeviceLayout layout;
        layout.clipboardSharing = false;
        layout.sharedFolderDevice = false;
        const std::optional<SavedDeviceLayout> layouts[] = { std::nullopt, layout };
        for (auto& recorded : layouts) {
            SetUp();
            // Both devices are switched on so that a recorded layout without them has something to
            // remove. This has to come before the record is written, which takes its fingerprint
            // from this configuration; one that didn't match wouldn't be a fitting state.
            config.clipboardSharing = true;
            config.sharedFolders = { SharedFolder { UUID::random(), folder.path().string(), false, std::nullopt } };
            testing::touch(bundle.savedState(), "state");
            SavedStateInfo record { wholeSeconds(time.date), config.hardwareFingerprint(), "15.0", recorded };
            bundle.writeSavedStateInfo(record);
            auto problem = caught<VMProblem>(startVM());
            ASSERT_TRUE(problem);
            // The machine can't restore; the problem is explained for a restore and the state survives.
            auto facts = VMRunner::describe(std::make_exception_ptr(VirtualizationError::featureUnsupported()));
            EXPECT_EQ(*problem,
                VMErrorExplainer::explain(
                    facts.domain, facts.code, facts.description, Context::restore, GuestOS::linux));
            // Unlike a state with an unusable record, one that fits but fails to restore is kept,
            // and the VM isn't booted afresh in its place.
            EXPECT_TRUE(bundle.hasSavedState());
            EXPECT_EQ(runner->state(), VMState::stopped);
            ASSERT_TRUE(factory->lastConfig);
            EXPECT_EQ(factory->lastConfig->restoredDeviceLayout, recorded);
            // Without a recorded layout the configuration passes through as set, with the
            // clipboard on and one folder. With one, both devices are gone from what the driver
            // gets.
            EXPECT_EQ(factory->lastConfig->clipboardSharing, !recorded);
            EXPECT_EQ(factory->lastConfig->sharedFolders.empty(), recorded.has_value());
        }
    }

}
}
