/*
 * Drives QEMUDriver with a scripted engine and a main queue drained by the test, and checks what
 * the runner hears, which state the driver holds and which calls reach the engine. A published
 * state travels through the broadcaster's stream to the session's follower, which reads the
 * display and passes the state to the main queue. Tests can hold back an operation or the
 * follower, which fixes whether the completion or the stream's copy reaches the driver first.
 * Further tests cover a guest held for disk room, key combos, the factory hook, and the checks and
 * merged settings of make().
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/FillableDisk.h"
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/DiskImages/DiskImageTestSupport.h"
#include "QuillmoorKit/Engine/EngineStateBroadcaster.h"
#include "QuillmoorKit/Engine/QEMUEngineError.h"
#include "QuillmoorKit/EngineDriver/QEMUDriver.h"
#include "QuillmoorKit/EngineInstallation/EngineMarker.h"
#include "QuillmoorKit/Runtime/EngineDriverFactory.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // An engine moved by hand: each operation publishes the states it was given and may fail.
    class HandEngine : public VirtualMachineEngine {
    public:
        // Both state() and stateChanges() read from this one object, so the engine's current state
        // can be ahead of what the stream has delivered to the driver.
        std::shared_ptr<EngineStateBroadcaster> broadcaster = EngineStateBroadcaster::make();
        // States to publish, keyed by the name of the operation. An operation without an entry
        // publishes nothing.
        std::map<std::string, std::vector<EngineRunState>> script;
        // Once set, it is thrown by each operation, after the operation's states have gone out. A
        // failing start can therefore publish starting and error before its caller gets the
        // exception.
        std::optional<QEMUEngineError> failure;
        EngineDisplay shownDisplay = EngineDisplay::none();
        // Operation names in call order. A name is added before the states are published, so an
        // operation waiting at its gate is already listed.
        std::vector<std::string> calls;
        // The operation that, once it has published its states, waits to be let go.
        std::string held;
        bool displayOpen = true;
        // Taken for the writes to calls, held, shownDisplay and displayOpen. It is mutable because
        // display() is const and still has to lock it.
        mutable std::mutex lock;
        // Serves two gates, the held operation and the closed display, which is why changes use
        // notify_all and each waiter tests its own condition.
        mutable std::condition_variable gateChanged;

        VMEngine kind() const override { return VMEngine::qemuEmulated; }
        EngineRunState state() const override { return broadcaster->current(); }
        EngineDisplay display() const override
        {
            // The session's follower reads the display before it hands a state on: a closed gate
            // holds the stream's copies back.
            std::unique_lock guard(lock);
            gateChanged.wait(guard, [&] { return displayOpen; });
            return shownDisplay;
        }
        AsyncStream<EngineRunState> stateChanges() override { return broadcaster->stream(); }
        void start() override { run("start"); }
        void requestStop() override { run("requestStop"); }
        void forceStop() override { run("forceStop"); }
        void pause() override { run("pause"); }
        void resume() override { run("resume"); }
        bool isHeldForRoom() const override { return heldForRoom; }
        // Atomic because isHeldForRoom() reads it without taking the lock.
        std::atomic<bool> heldForRoom { false };

        void publish(const EngineRunState& state) { broadcaster->publish(state); }
        void setDisplay(EngineDisplay display)
        {
            std::lock_guard guard(lock);
            shownDisplay = std::move(display);
        }
        // Holds one operation at a time; a second call replaces the name. Call it before the
        // operation begins, since one that has already passed the gate in run() isn't stopped any
        // more.
        void hold(std::string operation)
        {
            std::lock_guard guard(lock);
            held = std::move(operation);
        }
        void release()
        {
            std::lock_guard guard(lock);
            held.clear();
            gateChanged.notify_all();
        }
        // While closed, an operation can still finish and its completion can run, but the stream's
        // copies get no further than the follower. A test that closes the gate has to open it
        // again before it waits for events.
        void openDisplay(bool open)
        {
            std::lock_guard guard(lock);
            displayOpen = open;
            gateChanged.notify_all();
        }

    private:
        void run(const std::string& name)
        {
            {
                // The lock covers just this entry and is free again while states go out, because a
                // follower woken by a state needs it in display().
                std::lock_guard guard(lock);
                calls.push_back(name);
            }
            for (const auto& state : script[name])
                broadcaster->publish(state);
            {
                std::unique_lock guard(lock);
                // Waits with its states already out, so a test can watch them arrive while the
                // operation is unfinished. Other names pass: with start held, forceStop goes
                // straight through.
                gateChanged.wait(guard, [&] { return held != name; });
            }
            if (failure)
                throw *failure;
        }
    };

    // What the runner hears, in order.
    struct Heard {
        // State changes and stops share one list so that their order relative to each other can be
        // checked.
        std::vector<std::string> events;
        // The same stops with their exceptions, for checking an error's type and value and not
        // just its text.
        std::vector<VMStopReason> stops;
    };

    std::string text(VMState state)
    {
        return std::string(toString(state));
    }

    // Needs a non-null error, which std::rethrow_exception requires. An exception not derived from
    // std::exception isn't caught here and goes on to the caller.
    std::string describe(std::exception_ptr error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    // Wraps a HandEngine in a driver and records both of its callbacks in heard. Nothing from the
    // stream shows up there until a helper drains the main queue, so a test has to settle before
    // it looks at events the engine published.
    class QEMUDriverTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            driver = QEMUDriver::wrap(engine, "/vms/Win.quillmoor", GuestOS::windows, queue);
            driver->setOnStateChange([this](VMState state) { heard.events.push_back("state " + text(state)); });
            driver->setOnStop([this](VMStopReason reason) {
                // Only a guest stop may come without an error, since describe() rethrows the one
                // it is given.
                heard.events.push_back(
                    reason.kind == VMStopReason::Kind::guest ? "stop guest" : "stop error " + describe(reason.error));
                heard.stops.push_back(reason);
            });
        }

        // Drains the main queue as work arrives until the condition holds; work from the engine's
        // threads wakes it.
        template <typename Condition> void runUntil(Condition done)
        {
            // A timeout marks the test as failed but doesn't end it, so the checks that follow
            // still print what was heard by then.
            if (!pump.runUntil(done, std::chrono::seconds(5)))
                ADD_FAILURE() << "timed out";
        }

        // Lets the session's follower pass every published state to the main queue.
        void settle(size_t events)
        {
            // The number is a running total of states and stop reports since heard was last
            // cleared, not how many more to wait for. After a start with two events, stopping and
            // stopped bring three more, so the test settles at 5. It returns at once when the
            // total is already reached, so it can't show that nothing else will come.
            runUntil([&] { return heard.events.size() >= events; });
        }

        // Runs one of the operations that take nothing but a completion, and returns its error,
        // null on success. start() has a helper of its own because it takes another argument and
        // has to control when the engine returns.
        std::exception_ptr perform(void (VirtualMachineDriver::*operation)(VirtualMachineDriver::Completion))
        {
            // A separate flag is needed because a null result means success and would look the
            // same as no answer yet.
            bool finished = false;
            std::exception_ptr result;
            ((*driver).*operation)([&](std::exception_ptr error) {
                finished = true;
                result = error;
            });
            runUntil([&] { return finished; });
            return result;
        }

        // Starts and lets the stream's states reach the driver before the start returns, as they
        // do when a real start takes its time.
        std::exception_ptr start()
        {
            bool finished = false;
            std::exception_ptr result;
            // Counts one event for each scripted state. That holds for starting and running, and
            // also for starting and error, because neither script leads to a stop report.
            size_t expected = heard.events.size() + engine->script["start"].size();
            // Comes before the driver's start, since the engine could otherwise pass its gate
            // before the hold is in place.
            engine->hold("start");
            driver->start({}, [&](std::exception_ptr error) {
                finished = true;
                result = error;
            });
            runUntil([&] { return heard.events.size() >= expected; });
            engine->release();
            runUntil([&] { return finished; });
            return result;
        }

        // Declared ahead of the pump, which is built from it, and of the driver, which is given it
        // in SetUp. Members are destroyed in reverse order, so the queue outlives both.
        MainQueue queue;
        MainQueuePump pump { queue };
        std::shared_ptr<HandEngine> engine = std::make_shared<HandEngine>();
        std::shared_ptr<QEMUDriver> driver;
        Heard heard;
    };

    TEST_F(QEMUDriverTest, GuestShutdownReportsTheStopJustBeforeTheState)
    {
        engine->script["start"] = { EngineRunState::starting(), EngineRunState::running() };
        EXPECT_EQ(start(), nullptr);
        EXPECT_EQ(driver->state(), VMState::running);
        // No operation is called here, so the stop counts as the guest's own. Running to stopping
        // gives a state only; stopping to stopped gives the stop report and then the state, which
        // makes five events with the two from the start.
        engine->publish(EngineRunState::stopping());
        engine->publish(EngineRunState::stopped());
        settle(5);
        EXPECT_EQ(heard.events,
            (std::vector<std::string> {
                "state starting", "state running", "state stopping", "stop guest", "state stopped" }));
        EXPECT_EQ(driver->state(), VMState::stopped);
    }

    TEST_F(QEMUDriverTest, FailureWhileUpEndsTheRunAndStaysInTheSession)
    {
        engine->script["start"] = { EngineRunState::starting(), EngineRunState::running() };
        start();
        // Running to error gives the stop report and a state. Error to stopped then adds just a
        // state, because error doesn't count as up: two events from the start, two here and one
        // last make five.
        engine->publish(EngineRunState::error("The virtual machine stopped unexpectedly."));
        engine->publish(EngineRunState::stopped());
        settle(5);
        EXPECT_EQ(heard.events,
            (std::vector<std::string> { "state starting", "state running",
                "stop error The virtual machine stopped unexpectedly.", "state error", "state stopped" }));
        ASSERT_EQ(heard.stops.size(), 1u);
        try {
            // Looks at the type and value too: the plain message the engine published reaches the
            // runner as an exited error.
            std::rethrow_exception(heard.stops[0].error);
        } catch (const QEMUEngineError& error) {
            EXPECT_EQ(error, QEMUEngineError::exited("The virtual machine stopped unexpectedly."));
        }
        EXPECT_EQ(driver->engineSession()->state(), EngineRunState::stopped());
        // The stopped state that came after the failure hasn't cleared the message.
        EXPECT_EQ(driver->engineSession()->errorMessage(), "The virtual machine stopped unexpectedly.");
    }

    TEST_F(QEMUDriverTest, FailedStartGivesTheErrorAndNoStopReport)
    {
        engine->script["start"] = { EngineRunState::starting(), EngineRunState::error("No disk.") };
        // The script publishes the error state and this makes start throw as well. Starting
        // doesn't count as up, so the runner gets the failure through the completion and hears
        // only the state change from the stream.
        engine->failure = QEMUEngineError::launchFailed("No disk.");
        auto error = start();
        ASSERT_NE(error, nullptr);
        EXPECT_THROW(std::rethrow_exception(error), QEMUEngineError);
        settle(2);
        EXPECT_EQ(heard.events, (std::vector<std::string> { "state starting", "state error" }));
        EXPECT_TRUE(heard.stops.empty());
    }

    TEST_F(QEMUDriverTest, StoppedBeforeTheEngineEverRanIsNoNews)
    {
        // Every stream opens with the current state; the runner would end the run it is starting.
        driver->handleEngineState(EngineRunState::stopped());
        EXPECT_TRUE(heard.events.empty());
        // Called directly and not through the stream, so the events are in the list at once, with
        // nothing to settle.
        driver->handleEngineState(EngineRunState::starting());
        driver->handleEngineState(EngineRunState::error("No disk."));
        // Now passed on, unlike the first stopped, because the engine has been seen starting.
        // There is still no stop report, since neither starting nor error counts as up.
        driver->handleEngineState(EngineRunState::stopped());
        EXPECT_EQ(heard.events, (std::vector<std::string> { "state starting", "state error", "state stopped" }));
        EXPECT_TRUE(heard.stops.empty());
    }

    TEST_F(QEMUDriverTest, LateStartingFromTheStreamIsDropped)
    {
        engine->script["start"] = { EngineRunState::starting(), EngineRunState::running() };
        start();
        settle(2);
        // Forgets the two events of the start, so the list shows just what the next calls add.
        heard = {};
        // Stands for a stream copy that arrives when the driver is already at running. Adopting it
        // would take the state backwards and tell the runner of a start that is over.
        driver->handleEngineState(EngineRunState::starting());
        EXPECT_TRUE(heard.events.empty());
        EXPECT_EQ(driver->engineState(), EngineRunState::running());
        // A repeat of the same state is still passed on.
        driver->handleEngineState(EngineRunState::running());
        EXPECT_EQ(heard.events, std::vector<std::string> { "state running" });
    }

    TEST_F(QEMUDriverTest, ForcedStopThatTheEngineAlreadyReportedGivesNoStopReport)
    {
        engine->script["start"] = { EngineRunState::starting(), EngineRunState::running() };
        engine->script["forceStop"] = { EngineRunState::stopped() };
        start();
        settle(2);
        // The operation completes before the stream's copy of the same change arrives.
        engine->openDisplay(false);
        EXPECT_EQ(perform(&VirtualMachineDriver::forceStop), nullptr);
        EXPECT_EQ(driver->engineState(), EngineRunState::stopped());
        // Still the two events of the start: the driver adopted stopped when the operation
        // completed, without telling the runner.
        EXPECT_EQ(heard.events.size(), 2u);
        engine->openDisplay(true);
        // The stream's copy now brings the state event. The driver is at stopped already, so the
        // change is from stopped to stopped, which gives no stop report.
        settle(3);
        EXPECT_EQ(heard.events, (std::vector<std::string> { "state starting", "state running", "state stopped" }));
        EXPECT_TRUE(heard.stops.empty());
    }

    TEST_F(QEMUDriverTest, ForceStopDoesNotWaitForAStartInProgress)
    {
        engine->script["start"] = { EngineRunState::starting() };
        engine->script["forceStop"] = { EngineRunState::stopping() };
        engine->hold("start");
        bool startFinished = false;
        driver->start({}, [&](std::exception_ptr) { startFinished = true; });
        // Once starting has been heard, start is in the engine's list of calls, which makes the
        // order checked at the end certain.
        settle(1);
        // Start stays at its gate until release(), so this would time out if the driver ran its
        // operations strictly one after another.
        EXPECT_EQ(perform(&VirtualMachineDriver::forceStop), nullptr);
        EXPECT_FALSE(startFinished);
        engine->release();
        runUntil([&] { return startFinished; });
        EXPECT_EQ(engine->calls, (std::vector<std::string> { "start", "forceStop" }));
    }

    TEST_F(QEMUDriverTest, OperationsPassTheEnginesErrorsUnchanged)
    {
        struct Case {
            const char* name;
            void (VirtualMachineDriver::*operation)(VirtualMachineDriver::Completion);
        };
        engine->failure = QEMUEngineError::notRunning();
        // Each name is also what HandEngine records for that operation, so the last check in the
        // loop shows that the driver's method reached its counterpart in the engine.
        for (auto [name, operation] : { Case { "requestStop", &VirtualMachineDriver::requestStop },
                 Case { "forceStop", &VirtualMachineDriver::forceStop }, Case { "pause", &VirtualMachineDriver::pause },
                 Case { "resume", &VirtualMachineDriver::resume } }) {
            SCOPED_TRACE(name);
            auto error = perform(operation);
            ASSERT_NE(error, nullptr);
            try {
                std::rethrow_exception(error);
            } catch (const QEMUEngineError& e) {
                EXPECT_EQ(e, QEMUEngineError::notRunning());
            }
            EXPECT_EQ(engine->calls.back(), name);
        }
        // No script is set, so the engine published nothing, and the failed operations have left
        // the driver in the state it began with.
        EXPECT_EQ(driver->engineState(), EngineRunState::stopped());
    }

    TEST_F(QEMUDriverTest, PauseAndResumeAdoptTheEnginesState)
    {
        engine->script["start"] = { EngineRunState::starting(), EngineRunState::running() };
        engine->script["pause"] = { EngineRunState::paused() };
        engine->script["resume"] = { EngineRunState::running() };
        engine->script["requestStop"] = { EngineRunState::stopping() };
        start();
        EXPECT_EQ(perform(&VirtualMachineDriver::pause), nullptr);
        // Checked before settling: by the time pause completes the driver has the engine's state,
        // whether or not the stream's copy has arrived.
        EXPECT_EQ(driver->engineState(), EngineRunState::paused());
        // Lets the stream's paused arrive before resume is called, so that a late copy can't mix
        // with the states of the next operation.
        settle(3);
        EXPECT_EQ(perform(&VirtualMachineDriver::resume), nullptr);
        EXPECT_EQ(driver->engineState(), EngineRunState::running());
        settle(4);
        // Asking the guest to stop changes nothing by itself; the stream brings stopping.
        engine->openDisplay(false);
        EXPECT_EQ(perform(&VirtualMachineDriver::requestStop), nullptr);
        // The engine itself is at stopping by now. Running shows that requestStop, unlike pause
        // and resume, doesn't adopt the engine's state on completion.
        EXPECT_EQ(driver->engineState(), EngineRunState::running());
        engine->openDisplay(true);
        settle(5);
        EXPECT_EQ(driver->engineState(), EngineRunState::stopping());
    }

    TEST_F(QEMUDriverTest, SuspendingIsRefused)
    {
        EXPECT_EQ(
            driver->saveRestoreUnavailableReason(), "Windows VMs can't be suspended yet. Shut down Windows first.");
        EXPECT_EQ(driver->hotPlugDiscSupport(), std::nullopt);
        EXPECT_EQ(driver->virtualMachine(), nullptr);
        struct Case {
            bool save;
            const char* title;
        };
        for (auto [save, title] : { Case { true, "Can't Suspend" }, Case { false, "Can't Resume" } }) {
            std::exception_ptr result;
            // A success would leave result null, so the wait below ends only when the driver
            // refuses.
            auto completion = [&](std::exception_ptr error) { result = error; };
            if (save)
                driver->saveState("/tmp/state", completion);
            else
                driver->restoreState("/tmp/state", completion);
            runUntil([&] { return result != nullptr; });
            try {
                std::rethrow_exception(result);
            } catch (const VMProblem& problem) {
                EXPECT_EQ(problem.title(), title);
                EXPECT_EQ(problem.message(), "Windows VMs can't be suspended yet. Shut down Windows first.");
                EXPECT_EQ(problem.recovery(), VMProblem::Recovery::none());
                EXPECT_FALSE(problem.underlying());
            }
        }
        // The driver refuses by itself: neither request got as far as an engine operation.
        EXPECT_TRUE(engine->calls.empty());
    }

    TEST_F(QEMUDriverTest, SessionShowsTheDisplaySocketWhileTheEngineReportsOne)
    {
        auto session = driver->engineSession();
        EXPECT_EQ(session->id(), fs::path("/vms/Win.quillmoor"));
        // Set before the states are published, because the follower reads the display as it
        // handles a state. The socket would otherwise be missing from what it passes to the
        // session.
        engine->setDisplay(EngineDisplay::rfbSocket("/run/qlm-1234abcd/vnc.sock"));
        engine->publish(EngineRunState::starting());
        engine->publish(EngineRunState::running());
        settle(2);
        EXPECT_EQ(session->displaySocket(), "/run/qlm-1234abcd/vnc.sock");
        // The same order on the way down: the display is gone before stopped goes out, so handling
        // that state clears the socket.
        engine->setDisplay(EngineDisplay::none());
        engine->publish(EngineRunState::stopped());
        settle(3);
        EXPECT_EQ(session->displaySocket(), std::nullopt);
        EXPECT_EQ(session->errorMessage(), std::nullopt);
    }

    // The emulator pauses the guest on a write the host's full disk refuses. The driver says so,
    // with the package's folder, leaves the guest paused while the disk stays full, and lets it go
    // on once there is room: the guest never loses its power for it.
    TEST(QEMUDriverRoom, AGuestHeldForRoomOnTheHostsDiskGoesOnOnceThereIsRoom)
    {
        // The test needs a disk it can really fill, and is skipped where none has been set up.
        FillableDisk disk;
        if (!disk.usable())
            GTEST_SKIP() << "no fillable disk here: QUILLMOOR_TEST_FILLABLE_DISK names none";
        auto bundle = disk.path() / "Held.quillmoor";
        // Made before the disk is filled, as a full disk may refuse a new folder.
        fs::create_directories(bundle);
        disk.fill();

        MainQueue queue;
        MainQueuePump pump(queue);
        auto engine = std::make_shared<HandEngine>();
        auto driver = QEMUDriver::wrap(engine, bundle, GuestOS::linux, queue);
        std::vector<VMState> states;
        // One entry for each notice from the driver: a folder when a hold begins, nullopt when it
        // ends.
        std::vector<std::optional<fs::path>> held;
        driver->setOnStateChange([&](VMState state) { states.push_back(state); });
        driver->setOnHeldForRoom([&](std::optional<fs::path> folder) { held.push_back(folder); });
        engine->script["resume"] = { EngineRunState::running() };
        engine->publish(EngineRunState::starting());
        engine->publish(EngineRunState::running());
        ASSERT_TRUE(pump.runUntil([&] { return states.size() == 2; }, 5s));

        // Raised before paused is published, so the driver finds it set when that state arrives
        // and takes the pause for a hold.
        engine->heldForRoom = true;
        engine->publish(EngineRunState::paused());
        ASSERT_TRUE(pump.runUntil([&] { return !held.empty(); }, 5s));
        EXPECT_EQ(held, (std::vector<std::optional<fs::path>> { bundle }));
        EXPECT_EQ(driver->state(), VMState::paused);
        // Several looks at the full disk: the guest stays as it is.
        pump.runUntil([] { return false; }, QEMUDriver::roomCheckInterval * 3, 100ms);
        // The wait above has a condition that is never met, so it ran for three check intervals.
        // No resume came in that time, because the disk was still full.
        EXPECT_TRUE(engine->calls.empty());

        disk.makeRoom();
        ASSERT_TRUE(pump.runUntil([&] { return held.size() == 2; }, 10s, 100ms));
        // The test itself never calls resume, so this one came from the driver, and it came just
        // once.
        EXPECT_EQ(engine->calls, std::vector<std::string> { "resume" });
        EXPECT_EQ(held.back(), std::nullopt);
        EXPECT_EQ(driver->state(), VMState::running);

        // A pause of the person's own is no hold.
        engine->heldForRoom = false;
        engine->publish(EngineRunState::paused());
        // The disk has room now, so a pause wrongly taken for a hold would be resumed, or at least
        // reported, within these two intervals.
        pump.runUntil([] { return false; }, QEMUDriver::roomCheckInterval * 2, 100ms);
        EXPECT_EQ(held.size(), 2u);
        EXPECT_EQ(engine->calls, std::vector<std::string> { "resume" });
        // The callback refers to held, which is declared after the driver and so destroyed before
        // it. Taking the callback away first keeps the driver from calling into a list that is
        // gone.
        driver->setOnHeldForRoom(nullptr);
    }

    TEST(QEMUDriverKeys, CombosWithoutNamesAreSkippedAndEachSentOneIsFollowedByAPause)
    {
        MainQueue queue;
        // Taken by the sender and the sleep hook before they write to happened, since they need
        // not run on the test's thread.
        std::mutex lock;
        std::vector<std::string> happened;
        bool failFirst = false;
        // Records a line such as "send ctrl alt 117 for 100" before it may throw, so a failed send
        // is listed too.
        auto sender = [&](const std::vector<std::string>& keys, int hold) {
            std::lock_guard guard(lock);
            std::string line = "send";
            for (const auto& key : keys)
                line += " " + key;
            happened.push_back(line + " for " + std::to_string(hold));
            if (failFirst)
                throw QEMUEngineError::notRunning();
        };
        // The namer is shared by all drivers through the reference keyNamer() returns, so the
        // current one is kept here to be put back at the end.
        auto previous = QEMUDriver::keyNamer();
        QEMUDriver::keyNamer() = [](const KeyCombo& combo) -> std::optional<std::vector<std::string>> {
            // No value means that the combo has no name. The driver then leaves out both the send
            // and the pause that would follow it.
            if (!combo.keyCode || *combo.keyCode == 105)
                return std::nullopt;
            return std::vector<std::string> { "ctrl", "alt", std::to_string(*combo.keyCode) };
        };
        auto driver
            = QEMUDriver::wrap(std::make_shared<HandEngine>(), "/vms/Win.quillmoor", GuestOS::windows, queue, sender);
        // Takes the place of the real wait, so a pause is written down and costs no time.
        driver->sleep = [&](std::chrono::milliseconds pause) {
            std::lock_guard guard(lock);
            happened.push_back("pause " + std::to_string(pause.count()));
        };
        struct Case {
            bool fails;
            std::vector<std::string> expected;
        };
        // In the first case the middle one of three combos has no name, which leaves two sends,
        // each followed by a pause, the last one included. In the second case the first send
        // throws, so there is no pause after it and the remaining combos aren't sent.
        for (const auto& c :
            { Case { false, { "send ctrl alt 117 for 100", "pause 150", "send ctrl alt 51 for 100", "pause 150" } },
                Case { true, { "send ctrl alt 117 for 100" } } }) {
            happened.clear();
            failFirst = c.fails;
            // The optional tells a call that hasn't completed from one that completed without an
            // error, whose exception_ptr is null.
            std::optional<std::exception_ptr> result;
            driver->sendKeys({ KeyCombo::ctrlAltDelete(), KeyCombo::printScreen(), KeyCombo::ctrlAltBackspace() },
                [&](std::exception_ptr error) { result = error; });
            // This test has no pump and drains the queue itself in a loop. The deadline ends the
            // loop when the completion doesn't come, and the assertion after it then fails.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!result && std::chrono::steady_clock::now() < deadline) {
                queue.drain();
                std::this_thread::yield();
            }
            ASSERT_TRUE(result);
            EXPECT_EQ(*result != nullptr, c.fails);
            std::lock_guard guard(lock);
            EXPECT_EQ(happened, c.expected);
        }
        QEMUDriver::keyNamer() = previous;
    }

    TEST(QEMUDriverRegistration, PlugsIntoTheRuntimesHook)
    {
        auto previous = EngineDriverFactory::engineDriverMaker();
        // The hook may have been filled already. Emptying it first is what lets the check prove
        // that registerEngineDriver() filled it.
        EngineDriverFactory::engineDriverMaker() = nullptr;
        registerEngineDriver();
        EXPECT_TRUE(bool(EngineDriverFactory::engineDriverMaker()));
        EngineDriverFactory::engineDriverMaker() = previous;
    }

    // make: the engine-needed checks, QEMU.json, and the merged settings the engine gets.
    class QEMUDriverMakeTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            fs::create_directories(bundle);
            // Lays out an engine folder that passes the checks for x86-64 VMs. It has no Arm
            // emulator or firmware, which the Arm refusal below depends on.
            for (const char* file : { "bin/qemu-img", "LICENSES/COPYING", "bin/qemu-system-x86_64",
                     "share/qemu/edk2-x86_64-code.fd", "share/qemu/edk2-i386-vars.fd" }) {
                fs::create_directories((engineRoot / file).parent_path());
                FileIO::writeAtomically(engineRoot / file, "");
            }
            // Reads the member whenever it is called, so a test can still change or remove the
            // installation after SetUp.
            environment.installation = [this] { return installation; };
            // Fixed, so the results don't depend on the processor of the machine running the
            // tests.
            environment.host = CPUArch::x86_64;
            // Writes down the arguments make() settled on and returns a HandEngine, so no emulator
            // is launched. If made stays empty, the refusal came before an engine was asked for.
            environment.makeEngine = [this](const fs::path& bundle, const QEMUMachineConfig& settings,
                                         const QEMUEngineInstallation& installation, CPUArch host) {
                made.push_back({ bundle, settings, installation, host });
                return std::make_shared<HandEngine>();
            };
            environment.queue = &queue;
        }

        // Box and 4096 MB differ from the name and memory in the settings files the tests save, so
        // a result shows which of the two sources it came from.
        VMConfig config(GuestOS guest, CPUArch arch) const
        {
            return VMConfig(UUID::random(), { "Box", guest, arch, 2, 4096, 20 }, std::nullopt);
        }

        // Reduces what make() does to one string: title and message of a VMProblem, the text of
        // some other exception, or "made". It also checks that each VMProblem offers no recovery
        // and carries no underlying error, so it suits only refusals of that kind.
        std::string problemOf(const VMConfig& config)
        {
            try {
                QEMUDriver::make(VMBundle(bundle), config, environment);
            } catch (const VMProblem& problem) {
                EXPECT_EQ(problem.recovery(), VMProblem::Recovery::none());
                EXPECT_FALSE(problem.underlying());
                return problem.title() + ": " + problem.message();
            } catch (const std::exception& error) {
                return error.what();
            }
            return "made";
        }

        // Holds copies, because three of the arguments arrive as references that may not outlive
        // the call.
        struct Made {
            fs::path bundle;
            QEMUMachineConfig settings;
            QEMUEngineInstallation installation;
            CPUArch host;
        };
        // Must stay ahead of bundle, engineRoot and installation: members are initialized in the
        // order they are declared, and those three are derived from its path.
        TemporaryFolder folder;
        fs::path bundle = folder.path() / "Box.quillmoor";
        fs::path engineRoot = folder.path() / "Engine";
        std::optional<QEMUEngineInstallation> installation = QEMUEngineInstallation { engineRoot, "7.2" };
        QEMUDriver::Environment environment;
        MainQueue queue;
        std::vector<Made> made;
    };

    TEST_F(QEMUDriverMakeTest, RefusalsInTheirOrder)
    {
        struct Case {
            const char* name;
            bool installed;
            GuestOS guest;
            CPUArch arch;
            std::string problem;
        };
        // The bundle has no QEMU.json in any of the rows, yet only the last one reports it. The
        // engine is checked first, and the settings file is looked at once that check has passed.
        const Case cases[] = {
            // Gone between the library's check, which sets it up, and the start.
            { "no engine, Windows", false, GuestOS::windows, CPUArch::x86_64,
                "Quillmoor Engine Needed: Windows runs in the Quillmoor Engine, which Quillmoor makes from this "
                "system's QEMU packages. It isn't set up yet: start the VM again to set it up." },
            { "no engine, Linux", false, GuestOS::linux, CPUArch::x86_64,
                "Quillmoor Engine Needed: This VM runs in the Quillmoor Engine, which Quillmoor makes from this "
                "system's QEMU packages. It isn't set up yet: start the VM again to set it up." },
            // The Arm emulator and firmware are only recommended: say which packages to install.
            { "engine without Arm files", true, GuestOS::windows, CPUArch::arm64,
                "Arm Emulator Needed: Arm VMs need the system's Arm emulator and firmware. Install them (sudo apt "
                "install qemu-system-arm qemu-efi-aarch64), then start the VM again." },
            { "no QEMU.json", true, GuestOS::windows, CPUArch::x86_64,
                "Can't Open “Box”: Its engine settings file (QEMU.json) is missing or damaged." },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            installation = c.installed ? std::optional(QEMUEngineInstallation { engineRoot, "7.2" }) : std::nullopt;
            EXPECT_EQ(problemOf(config(c.guest, c.arch)), c.problem);
            // The check on its own has to agree with make(): it finds a problem in the first three
            // rows and none in the last, where the fault lies in the bundle and not in the engine.
            EXPECT_EQ(QEMUDriver::engineNeededProblem(config(c.guest, c.arch), installation).has_value(),
                !c.installed || c.arch == CPUArch::arm64);
        }
        EXPECT_TRUE(made.empty());
        // None of the refusals wrote anything into the bundle, such as a fresh settings file in
        // place of the missing one.
        EXPECT_TRUE(fs::is_empty(bundle));
    }

    // Every reason names what is missing here and what to do, never a download or a settings row.
    TEST_F(QEMUDriverMakeTest, WhyNoEngineCanRunTheVM)
    {
        using Status = EngineStore::Status;
        // Given as the status text and expected back word for word after the driver's own
        // sentence.
        const std::string packages = "The Quillmoor Engine needs Debian packages that aren't installed: "
                                     "qemu-system-x86. Install them (sudo apt install qemu-system-x86) and try again.";
        struct Case {
            const char* name;
            std::optional<QEMUEngineInstallation> installation;
            Status status;
            std::string problem;
            VMProblem::Recovery recovery;
        };
        // Matters for the last row alone, the only one with an installation: without its emulator
        // that installation can't run the VM. In the other rows the status decides the text.
        fs::remove(engineRoot / "bin/qemu-system-x86_64");
        // A failed status offers a retry by default; passing false as its second argument, as the
        // newer version row does, leaves the problem without one.
        const Case cases[] = {
            { "packages missing", std::nullopt, Status::unavailable(packages),
                "QEMU Packages Needed: This VM runs in the Quillmoor Engine, which Quillmoor makes from this system's "
                "QEMU packages. "
                    + packages,
                VMProblem::Recovery::none() },
            { "setting up failed", std::nullopt, Status::failed("No room."),
                "Couldn't Set Up the Quillmoor Engine: This VM runs in the Quillmoor Engine, which Quillmoor makes "
                "from this system's QEMU packages. Setting it up failed: No room.",
                VMProblem::Recovery::retry() },
            { "set up by a newer version", std::nullopt,
                Status::failed(EngineMarkerError::newerVersion().text(), false),
                "Couldn't Set Up the Quillmoor Engine: This VM runs in the Quillmoor Engine, which Quillmoor makes "
                "from this system's QEMU packages. Setting it up failed: "
                    + EngineMarkerError::newerVersion().text(),
                VMProblem::Recovery::none() },
            { "emulator gone since", QEMUEngineInstallation { engineRoot, "7.2" }, Status::notInstalled(),
                "x86-64 Emulator Missing: The Quillmoor Engine can't run x86-64 VMs: files it takes from the system's "
                "QEMU packages are missing. Install them again (sudo apt install --reinstall qemu-system-x86 "
                "qemu-utils ovmf), then start the VM again.",
                VMProblem::Recovery::none() },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto problem
                = QEMUDriver::engineNeededProblem(config(GuestOS::linux, CPUArch::x86_64), c.installation, c.status);
            ASSERT_TRUE(problem);
            EXPECT_EQ(problem->title() + ": " + problem->message(), c.problem);
            EXPECT_EQ(problem->recovery(), c.recovery);
        }
    }

    // A disk whose header names a backing file or an external data file never reaches an engine.
    TEST_F(QEMUDriverMakeTest, RefusesADiskThatNamesAnotherFile)
    {
        // Gives the bundle valid settings, so a missing QEMU.json can't be what make() refuses.
        QEMUMachineConfig::forSpec({ "Box", GuestOS::windows, CPUArch::x86_64, 1, 1024, 0 }).save(bundle);
        const auto header = qm::testing::qcow2HeaderBytes;
        // In a qcow2 header a backing file is named by a non-zero offset, here 0x200, and an
        // external data file is marked by incompatible feature bit 2, which has the value 4.
        const std::pair<std::string, std::string> cases[] = {
            { header(0x200, 0), "a backing file" },
            { header(0, 4), "an external data file" },
        };
        for (const auto& [bytes, what] : cases) {
            FileIO::writeAtomically(bundle / "Disk.qcow2", bytes);
            EXPECT_EQ(problemOf(config(GuestOS::windows, CPUArch::x86_64)),
                "Can't Open “Box”: Its disk (Disk.qcow2) depends on " + what
                    + ", which isn't allowed: a VM's disk must hold all its data itself.");
        }
        EXPECT_TRUE(made.empty());
        // With both values at zero the same bundle is accepted, so the refusals came from the
        // header and from nothing else in it.
        FileIO::writeAtomically(bundle / "Disk.qcow2", header(0, 0));
        EXPECT_EQ(problemOf(config(GuestOS::windows, CPUArch::x86_64)), "made");
    }

    TEST_F(QEMUDriverMakeTest, UnreadableQEMUJsonSaysWhy)
    {
        auto newer = QEMUMachineConfig::forSpec({ "Old", GuestOS::windows, CPUArch::x86_64, 1, 1024, 0 });
        // Counted from the current version, so the file stays newer when that version is raised.
        newer.schemaVersion = QEMUMachineConfig::currentSchemaVersion + 1;
        const std::string newerText = newer.encoded();
        // The first text is complete and is refused for its version alone. The lone brace isn't
        // valid JSON and is reported as damage.
        const std::pair<std::string, std::string> cases[] = {
            { newerText,
                "Can't Open “Box”: Its engine settings file (QEMU.json) was made by a newer version of Quillmoor. "
                "Update Quillmoor to open it." },
            { "{", "Can't Open “Box”: Its engine settings file (QEMU.json) is missing or damaged." },
        };
        for (const auto& [text, problem] : cases) {
            FileIO::writeAtomically(bundle / "QEMU.json", text);
            EXPECT_EQ(problemOf(config(GuestOS::windows, CPUArch::x86_64)), problem);
            // The refused file has to stay exactly as it was, so that settings from a newer
            // version aren't lost by trying to open them here.
            EXPECT_EQ(FileIO::read(bundle / "QEMU.json", 1 << 20), text);
        }
        EXPECT_TRUE(made.empty());
    }

    TEST_F(QEMUDriverMakeTest, EngineRunsTheMergedSettings)
    {
        // Name and memory differ from the VM's on purpose, Old against Box and 1024 MB against
        // 4096 MB, so the checks below can tell that the VM's values win.
        auto saved = QEMUMachineConfig::forSpec({ "Old", GuestOS::windows, CPUArch::x86_64, 1, 1024, 0 });
        saved.installMedia = "/nowhere/Win11.iso";
        saved.save(bundle);
        auto vm = config(GuestOS::windows, CPUArch::x86_64);
        auto driver = QEMUDriver::make(VMBundle(bundle), vm, environment);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].bundle, bundle);
        EXPECT_EQ(made[0].settings.name, "Box");
        EXPECT_EQ(made[0].settings.memoryMB, 4096);
        EXPECT_EQ(made[0].settings.macAddress, vm.network.macAddress);
        EXPECT_FALSE(made[0].settings.installMedia);
        EXPECT_EQ(made[0].installation, *installation);
        // The merge leaves the file alone: it still has the old name, the old memory and the
        // install medium that the engine didn't get.
        EXPECT_EQ(QEMUMachineConfig::load(bundle), saved);
        // make() hands back a driver that hasn't been started, though its session already exists.
        EXPECT_EQ(driver->state(), VMState::stopped);
        EXPECT_NE(driver->engineSession(), nullptr);
    }

}
}
