/*
 * Sends control requests to a dispatcher backed by simulated machines and compares its replies,
 * often word for word, then checks that the VM, its files, the windows shown and the questions
 * asked agree with them. A test puts bundles into a temporary library, calls makeDispatcher to
 * load them, and only then looks up items or sends requests. The tests share their fixture's
 * factory, activity, prompter and hand-moved clock, so a scripted failure or delay must be set
 * before the command meant to meet it. Within a test, steps build on the state the previous ones
 * left, and many repeat a command to show what it says once its work is done.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/OwnMounts.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/AppControl/AppControlFixture.h"
#include "QuillmoorKit/AppControl/ControlSnapshots.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"
#include "QuillmoorKit/AppModel/VMCopies.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Bundles/FreedesktopTrash.h"
#include "QuillmoorKit/Bundles/SparseFile.h"
#include "QuillmoorKit/Control/CLIFormatter.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Shelf/VMDetails.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"
#include "QuillmoorKit/Storage/StorageMeasure.h"
#include "QuillmoorKit/Storage/StorageTestSupport.h"
#include "QuillmoorKit/Storage/VMRemovalPlan.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <gmock/gmock.h>
#include <regex>

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;
    using ControlDispatcherTest = AppControlFixture;

    // One library serves the version check, the listing and the name lookup: two readable VMs, and
    // a folder whose Config.json is a lone brace and so can't be parsed.
    TEST_F(ControlDispatcherTest, VersionListAndLookup)
    {
        // The list is expected to give Ubuntu 2 before ubuntu 10. That is the reverse of the order
        // they are added in, and also of a case-blind comparison character by character, where the
        // 1 of 10 sorts before 2.
        addBundle(config(GuestOS::linux, "ubuntu 10"));
        addBundle(config(GuestOS::linux, "Ubuntu 2"));
        fs::create_directories(libraryFolder() / "Broken.quillmoor");
        std::ofstream(libraryFolder() / "Broken.quillmoor" / "Config.json") << "{";
        makeDispatcher();

        // The version is judged apart from the command: the same list request is refused at
        // version 2, with advice to update the application, and served at version 0.
        auto newer = ControlRequest::make(ControlCommand::list);
        newer.version = 2;
        EXPECT_EQ(text(send(newer)), "error: This quillmoor tool is newer than the Quillmoor app. Update Quillmoor.");
        auto older = ControlRequest::make(ControlCommand::list);
        older.version = 0;
        auto listed = send(older);
        ASSERT_TRUE(listed.ok);
        ASSERT_EQ(listed.vms->size(), 2u) << "a VM whose settings can't be read is left out";
        EXPECT_EQ((*listed.vms)[0].name, "Ubuntu 2");
        EXPECT_EQ((*listed.vms)[1].name, "ubuntu 10");
        EXPECT_EQ((*listed.vms)[0].state, "stopped");
        EXPECT_FALSE((*listed.vms)[0].headless);

        // Three ways a lookup fails: no name at all, a name that finds nothing, and a partial name
        // that finds two. The unreadable bundle gets the same answer as a VM that doesn't exist,
        // in step with its absence from the list.
        EXPECT_EQ(text(send(ControlCommand::start)), "error: Name the VM.");
        EXPECT_EQ(text(send(ControlCommand::start, "Broken")),
            "error: No VM is called “Broken”. Run “quillmoor list” to see them.");
        EXPECT_EQ(text(send(ControlCommand::open, "ubuntu")),
            "error: “ubuntu” matches Ubuntu 2, ubuntu 10. Type more of the name.");
        // A full identifier is matched whatever its case, so the lower-case form works too.
        // Opening just shows the window: the runner is still stopped afterwards.
        auto id = item("ubuntu 10")->id();
        EXPECT_EQ(text(send(ControlCommand::open, Text::lowercased(id.text()))), "Opened “ubuntu 10”.");
        EXPECT_EQ(windows.shown, std::vector { id });
        EXPECT_EQ(item("ubuntu 10")->runner()->state(), VMState::stopped);
    }

    // The tool asks the moment the application it started answers: a request made while the
    // library is still loading is answered once it is in, with its VMs.
    TEST_F(ControlDispatcherTest, ARequestWhileTheLibraryLoadsWaitsForIt)
    {
        addBundle(config(GuestOS::linux, "Early"));
        makeModel({ 8, 16384, CPUArch::arm64, OSVersion {} }, false, false);
        // Guards the premise. Were the library already loaded here, the request below would
        // succeed without having waited for anything.
        ASSERT_FALSE(model->ready.isDone());
        makeDispatcher();
        EXPECT_EQ(text(send(ControlCommand::open, "Early")), "Opened “Early”.");
        auto listed = send(ControlCommand::list);
        ASSERT_TRUE(listed.vms);
        EXPECT_EQ(listed.vms->size(), 1u);
    }

    // Two VMs of one name: the answer names their identifiers, and an identifier finds either.
    TEST_F(ControlDispatcherTest, VMsOfOneNameAreToldApartByIdentifier)
    {
        auto made = config(GuestOS::linux, "Debian 13");
        addBundle(made);
        auto twin = config(GuestOS::linux, "Debian 13");
        // The twin is given a folder explicitly, since two bundles need two folders even when
        // their VMs bear one name.
        addBundle(twin, libraryFolder() / "Debian 13 2.quillmoor");
        makeDispatcher();
        std::vector<UUID> ids;
        for (auto& vm : model->itemList())
            ids.push_back(vm->id());
        ASSERT_EQ(ids.size(), 2u);
        // The reply lists the twins in identifier order, as their names tie, so the expected text
        // can only be built from sorted identifiers.
        std::sort(ids.begin(), ids.end());
        // Both VMs are stopped, so ip would otherwise answer that the VM isn't running. Getting
        // the same reply as open shows that an unclear name is settled before the command looks at
        // any state.
        for (auto command : { ControlCommand::ip, ControlCommand::open })
            EXPECT_EQ(text(send(command, "debian")),
                "error: “debian” matches Debian 13 (" + ids[0].text() + "), Debian 13 (" + ids[1].text()
                    + "). They have the same name, so use the identifier of the one you mean.");
        for (auto& id : ids) {
            EXPECT_EQ(text(send(ControlCommand::open, Text::lowercased(id.text()))), "Opened “Debian 13”.");
            EXPECT_EQ(windows.shown.back(), id);
        }
    }

    // A VM that starts on its own once its install is done reads as starting from that moment in
    // the list scripts read, never as stopped between the two; a start that fails reads as it ends.
    TEST_F(ControlDispatcherTest, AStartAfterAnInstallReadsAsStartingUntilItRuns)
    {
        addBundle(config(GuestOS::linux, "Fresh"));
        makeDispatcher();
        auto vm = item("Fresh");
        // The state is read from the summary's JSON, the form that scripts see, rather than from
        // the runner, which still says stopped while the start is on its way.
        auto state = [&] { return dispatcher->summary(*vm)->toJson()["state"].get<std::string>(); };
        ASSERT_EQ(state(), "stopped");
        model->startAfterInstall(vm->id());
        // The gap between asking and launching is what is under test. If the runner had already
        // left stopped, the next check would pass on the runner's state alone and prove nothing.
        ASSERT_EQ(vm->runner()->state(), VMState::stopped) << "the launch began at once";
        EXPECT_EQ(state(), "starting");
        // Whenever the list is asked meanwhile.
        std::vector<std::string> seen;
        // Each pass asks for the list and records the state only when it differs from the last
        // one, so starting, starting, running is kept as starting, running. A stopped that showed
        // for a single pass would still be recorded, and the count below would find it.
        EXPECT_TRUE(runUntil([&] {
            auto listed = send(ControlCommand::list).vms->front().state;
            if (seen.empty() || seen.back() != listed)
                seen.push_back(listed);
            return listed == "running";
        }));
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "stopped"), 0);
        // Brings the VM back to rest, so the failing start below sets out from the same state as
        // the first one did.
        model->perform(VMAction::forceStop, vm);
        EXPECT_TRUE(runUntil([&] { return vm->runner()->state() == VMState::stopped; }));

        factory->script.startFailure
            = VirtualizationError::framework(VirtualizationError::Code::internalError, "The machine failed.");
        model->startAfterInstall(vm->id());
        EXPECT_EQ(state(), "starting");
        EXPECT_TRUE(runUntil([&] { return vm->runner()->problem().has_value(); }));
        // The problem can appear before the rest of the failed start has run. Settling first lets
        // that finish, so what is checked is that the mark of a coming start doesn't outlive the
        // start.
        settle();
        EXPECT_NE(state(), "starting");
    }

    // A seed disc whose guest says when it has read it, on a machine with the port it says it on:
    // its disk boots its seed only once its guest shows it.
    void giveSignallingSeed(const VMBundle& bundle, SimulatedFactory& factory)
    {
        auto id = bundle.readConfig().id;
        // The seed is a disc image with two files. Its user-data runs the signal command early in
        // the guest's boot, and its meta-data ties the instance to this VM's own identifier. The
        // command is quoted because it sits in a YAML flow list, where a bare comma or bracket
        // would end the item.
        FileIO::writeAtomically(CloudInitSeed::discURL(bundle.url()),
            ISO9660Writer::makeImage(CloudInitSeed::volumeName,
                { { "user-data",
                      "#cloud-config\nbootcmd:\n  - [sh, -c, "
                          + CloudInitSeed::yamlQuoted(CloudInitSeed::seedReadSignalCommand()) + "]\n" },
                    { "meta-data", CloudInitSeed::metaData(CloudInitSeed::instanceID(id), "box") } },
                std::chrono::system_clock::now()));
        factory.base.signalPorts = { std::string(CloudInitSeed::signalPortName) };
    }

    // One VM is taken through its whole life, and each reply depends on the state the step before
    // left behind, so the steps can't be reordered or dropped singly.
    TEST_F(ControlDispatcherTest, RunStateCommands)
    {
        giveSignallingSeed(addBundle(config(GuestOS::linux, "Box")), *factory);
        makeDispatcher();
        auto vm = item("Box");

        // Asking a stopped VM to stop succeeds, as what was asked for already holds, whereas
        // pause, resume and suspend have nothing to act on and are errors. Only the latter carry
        // the error prefix.
        EXPECT_EQ(text(send(ControlCommand::stop, "Box")), "“Box” isn't running.");
        EXPECT_EQ(text(send(ControlCommand::pause, "Box")), "error: Only a running VM can be paused.");
        EXPECT_EQ(text(send(ControlCommand::resume, "Box")), "error: “Box” isn't paused or suspended. Use start.");
        EXPECT_EQ(text(send(ControlCommand::suspend, "Box")), "error: Only a running or paused VM can be suspended.");

        auto headless = ControlRequest::make(ControlCommand::start, "Box");
        headless.headless = true;
        // A start that fails isn't a run, nor a boot of the disk's seed.
        factory->script.startFailure
            = VirtualizationError::framework(VirtualizationError::Code::internalError, "The machine failed.");
        EXPECT_FALSE(send(headless).ok);
        // The scripted failure stays in force until it is reset, so the next start would fail too.
        // The settings are then read from the bundle, not from the item in memory, to show that
        // the failed start wrote neither mark to disk.
        factory->script.startFailure.reset();
        EXPECT_FALSE(vm->bundle().readConfig().lastRunAt);
        EXPECT_FALSE(vm->bundle().readConfig().hasBootedSeed());
        auto started = send(headless);
        EXPECT_EQ(text(started), "Started “Box”.");
        EXPECT_EQ(started.vm->state, "running");
        EXPECT_TRUE(started.vm->headless);
        EXPECT_TRUE(windows.shown.empty()) << "a headless start shows no window";
        ASSERT_TRUE(vm->config()->lastRunAt);
        // A run, not yet a boot of its seed: that waits for its guest to show it.
        EXPECT_FALSE(vm->bundle().readConfig().hasBootedSeed());
        // Stands in for the guest: the agent's greeting is the sign that the guest is up. It has
        // to come during the run, and from then on the stored settings say that the seed has been
        // booted.
        RunnerAgentVM(vm).agentGreeted();
        EXPECT_TRUE(vm->bundle().readConfig().hasBootedSeed());

        // Starting a VM that already runs begins no second run. What differs is the window: a
        // headless request leaves it closed, while a plain one opens it, after which the list no
        // longer calls the run headless.
        EXPECT_EQ(text(send(headless)), "“Box” is already running.");
        EXPECT_TRUE(windows.shown.empty());
        EXPECT_EQ(text(send(ControlCommand::start, "Box")), "“Box” is already running.");
        EXPECT_EQ(windows.shown, std::vector { vm->id() });
        EXPECT_FALSE(send(ControlCommand::list).vms->front().headless) << "its window is open now";

        EXPECT_EQ(text(send(ControlCommand::pause, "Box")), "Paused “Box”.");
        EXPECT_EQ(text(send(ControlCommand::pause, "Box")), "“Box” is already paused.");
        EXPECT_EQ(text(send(ControlCommand::resume, "Box")), "Resumed “Box”.");
        EXPECT_EQ(vm->runner()->state(), VMState::running);

        // Suspending leaves a saved state on disk, and the next start picks it up instead of
        // booting, which is why its reply says Resumed and not Started. The VM must not be left
        // marked as busy by either step.
        EXPECT_EQ(text(send(ControlCommand::suspend, "Box")), "Suspended “Box”.");
        EXPECT_TRUE(vm->hasSavedState());
        EXPECT_EQ(text(send(ControlCommand::suspend, "Box")), "“Box” is already suspended.");
        EXPECT_EQ(text(send(ControlCommand::start, "Box")), "Resumed “Box”.");
        EXPECT_FALSE(activity.isBusy(vm->id()));

        // A paused VM is resumed before the guest is asked.
        EXPECT_EQ(text(send(ControlCommand::pause, "Box")), "Paused “Box”.");
        EXPECT_EQ(text(send(ControlCommand::stop, "Box")), "Shut down “Box”.");
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);

        // The stop above ended the run, so a new one is needed. A forced stop replies Stopped
        // where a guest that shut itself down gives Shut down, so the words tell which of the two
        // happened.
        send(headless);
        auto force = ControlRequest::make(ControlCommand::stop, "Box");
        force.force = true;
        EXPECT_EQ(text(send(force)), "Stopped “Box”.");
    }

    TEST_F(ControlDispatcherTest, AGuestThatIgnoresTheRequestIsLeftShuttingDown)
    {
        addBundle(config(GuestOS::linux, "Stubborn"));
        makeDispatcher();
        // Two seconds is shorter than the time the request to the guest lasts, so here the tool's
        // wait ends first and the request is still open when the reply is sent.
        dispatcher->shutdownWait = std::chrono::seconds(2);
        // The request's clock is the runner's.
        item("Stubborn")->runner()->now = [this] { return time.date; };
        auto headless = ControlRequest::make(ControlCommand::start, "Stubborn");
        headless.headless = true;
        send(headless);
        // The script belongs to the machine that the start has just brought up, so it can be
        // changed only after that request.
        factory->machine->script.guestHonorsStopRequest = false;
        EXPECT_EQ(
            text(send(ControlCommand::stop, "Stubborn")), "Asked “Stubborn” to shut down. It is still shutting down.");
        EXPECT_EQ(factory->machine->calls.requestStop, 1);
        send(ControlCommand::stop, "Stubborn");
        EXPECT_EQ(factory->machine->calls.requestStop, 1) << "a second stop doesn't ask again";

        // A stop that waits as long as the request lasts sees it lapse: the guest is said not to
        // have responded, naming --force, as a failure; the application itself says nothing more.
        // It waits on the request's own end, which comes before its limit, however late.
        dispatcher->shutdownWait = ControlDispatcher(nullptr).shutdownWait;
        // The order of the two limits decides the reply. If the dispatcher gave up before the
        // request lapsed, it would say the VM is still shutting down, as above, instead of
        // reporting that the guest didn't respond.
        ASSERT_GT(dispatcher->shutdownWait, std::chrono::seconds(int(ShutDownRequest::defaultTimeout)));
        // The first pass joins the request made above, generation 1, and waits for it to lapse;
        // the second finds none open and makes generation 2. Each request presses at 0, 10, 20,
        // 30, 40 and 50 seconds, so the machine has counted 6 presses after the first pass and 12
        // after the second.
        for (int asked : { 1, 2 }) {
            auto reply = send(ControlCommand::stop, "Stubborn");
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(text(reply),
                "error: “Stubborn” didn't shut down: the guest didn't respond. Use --force to stop it anyway.");
            EXPECT_EQ(item("Stubborn")->runner()->shutDownRequest().generation, asked)
                << "the first waits on the request under way";
            // Pressed every ten seconds of the minute each request waited.
            EXPECT_EQ(factory->machine->calls.requestStop, 6 * asked);
        }
        // A lapse changes nothing about the run. The failure goes to the tool in its reply, so no
        // question may appear in the application as well.
        EXPECT_EQ(item("Stubborn")->runner()->state(), VMState::running);
        EXPECT_TRUE(prompter.asked.empty());
        auto force = ControlRequest::make(ControlCommand::stop, "Stubborn");
        force.force = true;
        EXPECT_EQ(text(send(force)), "Stopped “Stubborn”.");
    }

    // "Box" in the library, on the test's clock, and the request that starts it without a window.
    ControlRequest addHeadlessBox(AppControlFixture& test)
    {
        // The order matters: the bundle must be in the library before makeDispatcher loads it, and
        // the runner whose clock is replaced exists only after that. The clock refers back to the
        // test, so it is good only while the test lives. The request is returned unsent, for the
        // caller to start the VM when ready.
        test.addBundle(test.config(GuestOS::linux, "Box"));
        test.makeDispatcher();
        test.item("Box")->runner()->now = [&test] { return test.time.date; };
        auto headless = ControlRequest::make(ControlCommand::start, "Box");
        headless.headless = true;
        return headless;
    }

    // A stop asked right after a start: the guest, still starting, misses the power button, and is
    // asked again while the tool waits, so one able to shut down within the minute does, said as a
    // success. One that never acts still lapses with the same words.
    TEST_F(ControlDispatcherTest, AStopRightAfterTheStartShutsDownOnceTheGuestCan)
    {
        auto headless = addHeadlessBox(*this);
        auto vm = item("Box");
        // The number of presses the guest ignores before it acts on one, and the reply expected
        // for it.
        struct Case {
            int missed;
            std::string said;
        };
        // Both cases use the same VM, and each must leave it stopped or the next start wouldn't
        // say Started. The first ends by its own shut down, the second needs the forced stop.
        for (auto& c : { Case { 3, "Shut down “Box”." },
                 Case {
                     6, "error: “Box” didn't shut down: the guest didn't respond. Use --force to stop it anyway." } }) {
            ASSERT_EQ(text(send(headless)), "Started “Box”.");
            // With 3 missed, the presses at 0, 10 and 20 seconds are lost and the fourth, at 30,
            // is honoured, so the wait falls between 30 and 31 seconds. With 6 missed, the last
            // press, at 50 seconds, is lost as well, and the request runs to its limit.
            factory->machine->script.stopRequestsMissed = c.missed;
            auto asked = time.tick;
            EXPECT_EQ(text(send(ControlCommand::stop, "Box")), c.said) << c.missed;
            auto waited = time.tick - asked;
            if (c.missed < 6) {
                EXPECT_EQ(vm->runner()->state(), VMState::stopped);
                EXPECT_GE(waited, std::chrono::seconds(30)) << "on the fourth press";
                EXPECT_LT(waited, std::chrono::seconds(31));
            } else {
                EXPECT_EQ(vm->runner()->state(), VMState::running);
                EXPECT_GE(waited, std::chrono::seconds(int(ShutDownRequest::defaultTimeout))) << "it lapses as before";
                auto force = ControlRequest::make(ControlCommand::stop, "Box");
                force.force = true;
                EXPECT_EQ(text(send(force)), "Stopped “Box”.");
            }
            // The press that works comes after the missed ones: 3 missed makes 4 presses. With 6
            // missed the sum would be 7, but a request presses no more than 6 times. The count is
            // for the current run, so the first case's 4 don't add to the second's 6.
            EXPECT_EQ(factory->machine->calls.requestStop, std::min(c.missed + 1, 6));
            EXPECT_TRUE(prompter.asked.empty());
        }
    }

    // A stop asked while a restart waits on the guest makes it a shut down: the guest responds, and
    // the VM stays stopped, said so with success; the wait ends with the run, not with a clock.
    TEST_F(ControlDispatcherTest, AStopDuringARestartShutsTheVMDown)
    {
        auto headless = addHeadlessBox(*this);
        auto vm = item("Box");
        ASSERT_EQ(text(send(headless)), "Started “Box”.");
        // The guest has to ignore the request, or the restart could go through before the stop is
        // asked and there would be nothing pending to turn into a shut down.
        factory->machine->script.guestHonorsStopRequest = false;
        model->perform(VMAction::restart, vm);
        ASSERT_TRUE(vm->runner()->hasPendingRestart());
        // The run and the request are noted before the stop so that both can be compared
        // afterwards: the same request number means the guest wasn't asked afresh, the same run
        // number means no new run was begun.
        auto run = vm->runner()->runNumber();
        auto request = vm->runner()->shutDownRequest().generation;

        // The request is started by hand because send returns only with the finished reply, and
        // this test has to look at the runner while the stop is still waiting.
        auto stopping = dispatcher->handle(ControlRequest::make(ControlCommand::stop, "Box"));
        stopping.start(time.queue);
        time.advance(std::chrono::seconds(10));
        EXPECT_FALSE(stopping.isDone()) << "it waits on the guest";
        EXPECT_FALSE(vm->runner()->hasPendingRestart()) << "the restart became a shut down";
        EXPECT_TRUE(vm->runner()->isShuttingDown());
        EXPECT_EQ(vm->runner()->shutDownRequest().generation, request) << "the guest is asked no new request";

        // Ends the run from the guest's side. The stop has no reply until then, and its result may
        // be read only once the task is done.
        factory->machine->simulateGuestPowerOff();
        ASSERT_TRUE(runUntil([&] { return stopping.isDone(); }));
        EXPECT_EQ(text(stopping.result()), "Shut down “Box”.");
        // A restart that had wrongly been kept would follow the power-off, so it is given the
        // chance to begin before the state and the run number are checked.
        settle();
        EXPECT_EQ(vm->runner()->state(), VMState::stopped) << "no restart followed";
        EXPECT_EQ(vm->runner()->runNumber(), run);
        EXPECT_TRUE(prompter.asked.empty());
    }

    // While a VM is at rest and its throw-away copy runs, the tool's commands about the VM reach
    // that run: the list says it runs without saving changes, ip asks that run, stop stops it.
    TEST_F(ControlDispatcherTest, AVMsRunWithoutSavingChangesIsTheOneTheToolReaches)
    {
        giveSignallingSeed(addBundle(config(GuestOS::linux, "Box")), *factory);
        makeDispatcher();
        auto runs = DisposableRuns::make(*model, folder.path() / "Caches" / "Disposable");
        // The hook holds its own copy of the pointer to the runs, so they stay usable for as long
        // as the dispatcher keeps the hook.
        dispatcher->startThrowawayCopy
            = [runs](std::shared_ptr<VMItem> item) { return runs->startThrowawayCopy(item); };
        // Records which item the ip command hands over, the one way here to tell the copy from the
        // VM it was made from. The handler is a coroutine that reaches its captures through the
        // stored closure, so the closure and this list must outlast the task.
        std::vector<UUID> askedForAddress;
        dispatcher->ipAddressHandler = [&](std::shared_ptr<VMItem> item) -> Task<std::optional<std::string>> {
            askedForAddress.push_back(item->id());
            co_return std::optional<std::string>("192.168.64.9");
        };
        auto vm = item("Box");
        // Nothing runs yet, so the command is refused without the handler being called: the list
        // of askers checked later holds the copy alone.
        EXPECT_EQ(text(send(ControlCommand::ip, "Box")), "error: “Box” isn't running.");

        auto disposable = ControlRequest::make(ControlCommand::start, "Box");
        disposable.disposable = true;
        ASSERT_EQ(text(send(disposable)), "Started a throwaway copy of “Box”.");
        ASSERT_EQ(runs->items().size(), 1u);
        auto copy = runs->items().front();
        // The reply to the start doesn't promise that the copy is up yet, so the test waits for
        // its runner. The VM's own runner must stay at rest throughout.
        ASSERT_TRUE(runUntil([&] { return copy->runner()->state() == VMState::running; }));
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);

        // A reply without VMs becomes an empty list here, so a failed request stops at the size
        // check instead of reading an empty optional.
        auto listed = send(ControlCommand::list).vms.value_or(std::vector<VMSummary> {});
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].id, vm->id()) << "listed as the VM itself";
        EXPECT_EQ(listed[0].state, "running");
        EXPECT_TRUE(listed[0].withoutSavingChanges);
        EXPECT_EQ(VMSummary::stateText(listed[0]), "running without saving changes");
        EXPECT_EQ(VMSummary::fromJson(listed[0].toJson()), listed[0]);
        // The JSON check above covers the summary alone. This one sends the whole reply through
        // the codec and back, so the flag has to survive the form in which it reaches the tool.
        auto sent = ControlCodec::decodeResponse(ControlCodec::encode(send(ControlCommand::list)))
                        .vms.value_or(std::vector<VMSummary> {});
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].withoutSavingChanges) << "the reply's bytes say so too";
        // The VM's own runner is stopped, but a second start is still refused: the run of its copy
        // counts as the VM's for this command too.
        EXPECT_EQ(text(send(ControlCommand::start, "Box")),
            "error: “Box” is running without saving changes. Stop that run first.");

        // The request carries the VM's own identifier, not its name, and is still led to the
        // copy's run.
        auto address = send(ControlCommand::ip, vm->id().text());
        EXPECT_EQ(address.ip, "192.168.64.9") << text(address);
        EXPECT_EQ(askedForAddress, std::vector { copy->id() });
        // The copy's disk booted the seed the VM has never booted: its keys have a name of their
        // own, and the VM stays as it was.
        const std::string own = Text::lowercased(vm->id().text());
        ASSERT_TRUE(address.sshHostKeyAlias) << text(address);
        // The alias is the VM's lower-case identifier, a hyphen and twelve hexadecimal digits. The
        // identifier stays the same from boot to boot, so the digits are what sets the copy's
        // first boot apart from the VM's own later on. The match covers the whole string, so
        // anything added would fail.
        EXPECT_TRUE(std::regex_match(*address.sshHostKeyAlias, std::regex(own + "-[0-9a-f]{12}")))
            << *address.sshHostKeyAlias;
        EXPECT_EQ(address.sshHostKeyAlias, copy->runner()->runningConfig()->hostKeyAlias());
        EXPECT_EQ(ControlCodec::decodeResponse(ControlCodec::encode(address)), address);
        // The copy's guest greets, so the mark belongs to the copy. The VM is checked both in
        // memory and on disk, because a mark leaking into either would make its own first boot
        // look like a later one.
        RunnerAgentVM(copy).agentGreeted();
        EXPECT_TRUE(copy->config()->hasBootedSeed());
        EXPECT_FALSE(vm->config()->hasBootedSeed());
        EXPECT_FALSE(vm->bundle().readConfig().hasBootedSeed());

        EXPECT_EQ(text(send(ControlCommand::stop, "Box")), "Shut down “Box”.");
        settle();
        EXPECT_TRUE(runs->items().empty()) << "the run ended";
        listed = send(ControlCommand::list).vms.value_or(std::vector<VMSummary> {});
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].state, "stopped");
        EXPECT_FALSE(listed[0].withoutSavingChanges);
        EXPECT_EQ(text(send(ControlCommand::stop, "Box")), "“Box” isn't running.");

        // Its own first boot is another: another name, kept with the VM.
        EXPECT_EQ(text(send(ControlCommand::start, "Box")), "Started “Box”.");
        // The alias is known as soon as the VM runs, before its guest has shown that it read the
        // seed. The greeting then records the boot, and the name given earlier must be the one
        // stored, or the host key would be filed under another name after the next read.
        auto ownBoot = send(ControlCommand::ip, "Box");
        ASSERT_TRUE(ownBoot.sshHostKeyAlias) << text(ownBoot);
        EXPECT_TRUE(std::regex_match(*ownBoot.sshHostKeyAlias, std::regex(own + "-[0-9a-f]{12}")))
            << *ownBoot.sshHostKeyAlias;
        EXPECT_NE(ownBoot.sshHostKeyAlias, address.sshHostKeyAlias);
        EXPECT_FALSE(vm->bundle().readConfig().hasBootedSeed());
        RunnerAgentVM(vm).agentGreeted();
        EXPECT_EQ(vm->bundle().readConfig().hostKeyAlias(), ownBoot.sshHostKeyAlias);
        EXPECT_EQ(text(send(ControlCommand::stop, "Box")), "Shut down “Box”.");

        // A forced stop reaches the run too.
        ASSERT_EQ(text(send(disposable)), "Started a throwaway copy of “Box”.");
        auto force = ControlRequest::make(ControlCommand::stop, "Box");
        force.force = true;
        EXPECT_EQ(text(send(force)), "Stopped “Box”.");
        settle();
        EXPECT_TRUE(runs->items().empty());
    }

    TEST_F(ControlDispatcherTest, StartRefusals)
    {
        auto made = config(GuestOS::linux, "Saved");
        auto bundle = addBundle(made);
        writeSavedState(bundle, made);
        // The saved state was written with the first settings, and the stored settings are now
        // given 4 CPUs, so the two no longer agree. This has to be on disk before makeDispatcher
        // loads the library.
        auto other = made;
        other.spec.cpuCount = 4;
        other.write(bundle.config());
        makeDispatcher();
        auto reply = text(send(ControlCommand::start, "Saved"));
        // Just the closing advice is compared, with the space before it, so the reason that comes
        // first may be worded in any way. The reply is printed if the check fails.
        EXPECT_TRUE(reply.ends_with(" Start it from Quillmoor to discard the saved state.")) << reply;
        EXPECT_EQ(item("Saved")->runner()->state(), VMState::stopped);

        // The operation under way is named, as its progress is titled: it is what is busy, not the VM.
        const std::pair<std::string, std::string> operations[] = {
            { "Cloning…", "cloning" },
            { "Exporting…", "exporting" },
            { "Taking Snapshot…", "taking snapshot" },
            { "Creating VM…", "creating VM" },
        };
        auto out = folder.path() / "Out";
        fs::create_directories(out);
        // The title loses its ellipsis and its capitals to fit inside the sentence: Taking
        // Snapshot… becomes taking snapshot. An abbreviation keeps its capitals, so Creating VM…
        // becomes creating VM.
        for (const auto& [title, doing] : operations) {
            SCOPED_TRACE(title);
            // Only the activity is marked; no such operation really runs. The end at the bottom of
            // the loop is what lets the next title take its place.
            activity.begin(item("Saved")->id(), title, true);
            EXPECT_EQ(text(send(ControlCommand::start, "Saved")),
                "error: Wait for “Saved” to finish " + doing + ", then try again.");
            EXPECT_EQ(text(send(ControlCommand::exportVM, "Saved", out.string())),
                "error: “Saved” can't be exported now (busy " + doing + ").");
            activity.end(item("Saved")->id());
        }
        // Checked once for all four refusals: none of the exports may leave even a partial archive
        // in the folder.
        EXPECT_TRUE(fs::is_empty(out));

        auto disposable = ControlRequest::make(ControlCommand::start, "Saved");
        disposable.disposable = true;
        disposable.headless = true;
        EXPECT_EQ(text(send(disposable)),
            "error: A run without saving changes always opens its window. Leave out --headless.");
    }

    TEST_F(ControlDispatcherTest, SettingsCommand)
    {
        addBundle(config(GuestOS::linux, "Tuned"));
        makeDispatcher();
        // Sends a set request for the VM with the given changes. Fields left alone in the change
        // set stay empty, which is how the dispatcher can tell what was asked for.
        auto set = [&](VMSettingsChangeSet changes) {
            auto request = ControlRequest::make(ControlCommand::set, "Tuned");
            request.settings = changes;
            return send(request);
        };
        // Discarding the saved state is a condition for a change, not a change in itself, so on
        // its own it is answered as if nothing had been asked.
        VMSettingsChangeSet discard;
        discard.discardSavedState = true;
        EXPECT_EQ(text(set(discard)), "error: Say what to change, for example --cpus 4.");
        VMSettingsChangeSet four;
        four.cpus = 4;
        // The change is checked in three places: the words of the reply, the summary that comes
        // with it, and the settings file, since the first two could be right without anything
        // having been saved.
        auto changed = set(four);
        EXPECT_EQ(text(changed), "Changed “Tuned”: 4 cores.");
        EXPECT_EQ(changed.vm->cpus, 4);
        EXPECT_EQ(item("Tuned")->bundle().readConfig().spec.cpuCount, 4);
        // The file's time is taken after the real change. Asking for 4 cores again must leave it
        // untouched, which shows that an empty change skips the write rather than saving the same
        // contents once more.
        auto written = fs::last_write_time(item("Tuned")->bundle().config());
        EXPECT_EQ(text(set(four)), "“Tuned” already has these settings.");
        EXPECT_EQ(fs::last_write_time(item("Tuned")->bundle().config()), written);
        VMSettingsChangeSet many;
        // Far more cores than the 8 or so of a test host. Only the seven characters of the error
        // prefix are compared, so the limit and its wording can change without breaking this.
        many.cpus = 4000;
        EXPECT_EQ(text(set(many)).substr(0, 7), "error: ");
    }

    // A set whose settings the disk has no room for changes nothing: the saved state stays and the
    // disk keeps its size, and the tool says why; with room again, the same set does it all. The
    // library is on a small disk of the test's own, a tmpfs in a mount namespace of its own process.
    TEST_F(ControlDispatcherTest, ASetTheDiskHasNoRoomForLeavesTheSavedStateAndTheDisk)
    {
        if (!OwnMounts::entered())
            return;
        ASSERT_TRUE(libraryOnASmallDisk()) << std::strerror(errno);
        auto made = config(GuestOS::linux, "Full");
        made.spec.diskGB = 64;
        writeSavedState(addBundle(made), made);
        makeDispatcher();
        auto vm = item("Full");
        ASSERT_TRUE(vm && vm->hasSavedState());
        // The whole of the stored settings is kept for comparison, so a half-made change to any
        // field would show, not just to the memory and disk size asked for below.
        const auto before = vm->bundle().readConfig();
        // The disk is filled last, because the bundle, its saved state and the loading of the
        // library may need room of their own.
        ASSERT_TRUE(OwnMounts::fillUp(libraryFolder() / "filler")) << std::strerror(errno);

        // Three changes in one request: more memory, a disk grown from 64 to 100 GB, and the saved
        // state thrown away. Each could succeed without the others, so together they show whether
        // anything is done before the settings are known to fit.
        auto request = ControlRequest::make(ControlCommand::set, "Full");
        request.settings = VMSettingsChangeSet {};
        request.settings->memoryMB = made.spec.memoryMB + 512;
        request.settings->diskGB = 100;
        request.settings->discardSavedState = true;
        auto refused = text(send(request));
        EXPECT_TRUE(refused.starts_with("error: Couldn't save: ")) << refused;
        EXPECT_NE(refused.find("Config.json couldn't be written in \u201C" + vm->bundle().url().string()
                      + "\u201D: no space left on device. The disk holding it is full: free some space there."),
            std::string::npos)
            << refused;
        // The item and the file are both asked, as one could be out of step with the other. The
        // disk's size is its length, 64,000,000,000 bytes in decimal units, and not the space it
        // takes, which this small disk couldn't give.
        EXPECT_TRUE(vm->hasSavedState());
        EXPECT_TRUE(fs::exists(vm->bundle().savedState()));
        EXPECT_EQ(vm->bundle().diskSize(), std::optional<int64_t>(int64_t(64) * 1'000'000'000));
        EXPECT_EQ(vm->bundle().readConfig(), before);

        // Once the filler is gone, the very same request is sent again. Its success shows that the
        // refusal left nothing behind that would stand in its way.
        fs::remove(libraryFolder() / "filler");
        auto changed = text(send(request));
        EXPECT_EQ(changed.rfind("Changed “Full”: ", 0), 0u) << changed;
        EXPECT_FALSE(vm->hasSavedState());
        EXPECT_EQ(vm->bundle().diskSize(), std::optional<int64_t>(int64_t(100) * 1'000'000'000));
        auto stored = vm->bundle().readConfig();
        EXPECT_EQ(stored.spec.memoryMB, made.spec.memoryMB + 512);
        EXPECT_EQ(stored.spec.diskGB, 100);
    }

    TEST_F(ControlDispatcherTest, SnapshotCommandsAndLookup)
    {
        addBundle(config(GuestOS::linux, "Snappy"));
        makeDispatcher();
        EXPECT_TRUE(send(ControlCommand::snapshotList, "Snappy").snapshots->empty());
        EXPECT_EQ(text(send(ControlCommand::snapshotRestore, "Snappy")), "error: Name the snapshot.");
        EXPECT_EQ(
            text(send(ControlCommand::snapshotDelete, "Snappy", "x")), "error: “Snappy” has no snapshot called “x”.");

        auto first = send(ControlCommand::snapshotCreate, "Snappy");
        ASSERT_TRUE(first.ok) << text(first);
        // Without a name the snapshot gets a numbered one.
        EXPECT_EQ(first.snapshots->front().name, "Snapshot 1");
        // The clock moves only when told to, so without this step the snapshots would share one
        // date and newest first would have no clear meaning.
        time.date += std::chrono::minutes(1);
        EXPECT_EQ(text(send(ControlCommand::snapshotCreate, "Snappy", "Base")), "Took snapshot “Base” of “Snappy”.");
        time.date += std::chrono::minutes(1);
        // A name that differs only in case is accepted as another snapshot, which sets up the
        // lookups below.
        EXPECT_EQ(text(send(ControlCommand::snapshotCreate, "Snappy", "base")), "Took snapshot “base” of “Snappy”.");

        auto listed = send(ControlCommand::snapshotList, "Snappy");
        ASSERT_EQ(listed.snapshots->size(), 3u);
        EXPECT_EQ(listed.snapshots->front().name, "base") << "newest first";
        EXPECT_TRUE(listed.snapshots->front().sizeBytes);
        EXPECT_EQ(listed.snapshots->front().id, Text::uppercased(listed.snapshots->front().id));
        EXPECT_FALSE(listed.message);

        auto vm = item("Snappy");
        // Spaces and line breaks around the name are dropped, and an exact match wins even though
        // Base differs from it only in case.
        EXPECT_EQ(ControlSnapshots::findSnapshot(*vm, " base\n").name, "base");
        // This spelling equals neither Base nor base exactly. With no exact match to settle it,
        // the lookup throws instead of choosing one of them.
        EXPECT_THROW(ControlSnapshots::findSnapshot(*vm, "BASE"), ControlFailure);
        // The list is newest first, so index 2 of three is the oldest, Snapshot 1. It can be found
        // by its identifier in either case, or by the first four characters of it.
        auto id = (*listed.snapshots)[2].id;
        EXPECT_EQ(ControlSnapshots::findSnapshot(*vm, Text::lowercased(id)).name, "Snapshot 1");
        EXPECT_EQ(ControlSnapshots::findSnapshot(*vm, id.substr(0, 4)).name, "Snapshot 1");

        // Restoring keeps the present as a snapshot of its own.
        auto tuned = vm->bundle().readConfig();
        // Changing the CPU count from 2 to 6 gives the restore something to undo: a return to 2
        // proves that the settings came back along with the disk.
        tuned.spec.cpuCount = 6;
        vm->saveConfig(tuned);
        time.date += std::chrono::minutes(1);
        EXPECT_EQ(text(send(ControlCommand::snapshotRestore, "Snappy", "Base")), "Restored “Snappy” to “Base”.");
        EXPECT_EQ(item("Snappy")->config()->spec.cpuCount, 2);
        // The counts follow from the kept snapshot: three, plus the one the restore makes, is
        // four, and deleting Base leaves three. The second restore adds one more and ends at four,
        // now with two snapshots of the same name, the newer in front.
        EXPECT_EQ(send(ControlCommand::snapshotList, "Snappy").snapshots->front().name, "Before Restoring “Base”");
        EXPECT_EQ(text(send(ControlCommand::snapshotDelete, "Snappy", "Base")), "Deleted snapshot “Base”.");
        EXPECT_EQ(send(ControlCommand::snapshotList, "Snappy").snapshots->size(), 3u);
        // The one kept of a restore, restored, is named after the snapshot first restored, not in it.
        time.date += std::chrono::minutes(1);
        EXPECT_EQ(text(send(ControlCommand::snapshotRestore, "Snappy", "Before Restoring “Base”")),
            "Restored “Snappy” to “Before Restoring “Base””.");
        auto kept = send(ControlCommand::snapshotList, "Snappy").snapshots;
        EXPECT_EQ(kept->size(), 4u);
        EXPECT_EQ(kept->front().name, "Before Restoring “Base”");
        EXPECT_FALSE(activity.isBusy(vm->id()));
    }

    // A small engine VM with a snapshot: the snapshot list, the storage and delete measures, the
    // inspector's disk and `quillmoor list` all name one size for the same files, in the one unit
    // rule. A file with two names is counted once.
    TEST_F(ControlDispatcherTest, EveryPlaceMeasuresAVMsFilesAlike)
    {
        // The disk is made and written with the real tools, since its allocated size is what gets
        // measured. Without them there is nothing to compare, so the test is skipped, not failed.
        if (!PeerProgram::exists("qemu-img") || !PeerProgram::exists("qemu-io"))
            GTEST_SKIP() << "qemu-img and qemu-io (Debian qemu-utils) are needed";
        auto made = config(GuestOS::linux, "Small");
        made.spec.diskGB = 2;
        auto bundle = addBundle(made);
        // The disk that came with the bundle is taken out and a qcow2 one put in its place, so
        // that the length of the file, the space it takes and the size the guest sees all differ.
        fs::remove(bundle.disk());
        auto disk = bundle.fileURL(VMBundle::File::qemuDisk).string();
        ASSERT_EQ(PeerProgram::status({ "qemu-img", "create", "-q", "-f", "qcow2", disk, "2G" }), 0);
        // Writing 300k, or 307,200 bytes, gives the disk real blocks while leaving it far below
        // its 2 GiB. The check for more than 300,000 allocated bytes further down rests on this.
        ASSERT_EQ(PeerProgram::status({ "qemu-io", "-f", "qcow2", "-c", "write -P 0x42 0 300k", disk }), 0);
        std::ofstream(bundle.url() / "Console.log") << std::string(70'000, 'c');
        fs::create_hard_link(bundle.url() / "Console.log", bundle.url() / "Console.log.1");
        clones = false;
        makeDispatcher();
        auto vm = item("Small");
        ASSERT_TRUE(vm);
        // The item's own measure is refreshed in the background, so it is awaited until it equals
        // the one taken directly from the bundle. If the two ways of counting differed, the wait
        // would run out and fail here.
        auto measured = [&] {
            vm->refreshAllocatedBytes();
            auto usage = StorageMeasure::bundleUsage(bundle);
            EXPECT_TRUE(runUntil([&] { return vm->allocatedBytes() == usage.total(); }));
            return usage;
        };
        auto before = measured();
        EXPECT_EQ(before.total(), bundle.allocatedSize());
        EXPECT_EQ(before.snapshots, 0);

        // The snapshot is taken through the store itself, so its identifier is at hand for asking
        // the store, the storage measure and the dispatcher about the same files.
        SnapshotStore store { bundle, FileCloner { true } };
        auto [snapshot, method] = store.take("One", false, time.date);
        (void)method;
        auto after = measured();
        // The storage page's share is the snapshot's folder and the timeline's head beside it.
        EXPECT_EQ(after.snapshots, SparseFile::allocatedSize(bundle.snapshots()));
        EXPECT_GE(after.snapshots, store.allocatedSize(snapshot.id));
        auto listed = send(ControlCommand::snapshotList, "Small");
        ASSERT_TRUE(listed.ok) << text(listed);
        ASSERT_EQ(listed.snapshots->size(), 1u);
        EXPECT_EQ(listed.snapshots->front().sizeBytes, store.allocatedSize(snapshot.id));
        StorageTestSupport::FakeProbe probe;
        // The plan for deleting the VM must promise the same number of bytes as the storage
        // measure. Its locations all lie within the test's folder.
        EXPECT_EQ(
            VMRemovalPlan::build(bundle, made, {}, StorageTestSupport::locations(folder.path()), probe).bundleBytes(),
            after.total());

        // The disk as the guest sees it, 2 GiB: the inspector's figure and the tool's.
        EXPECT_EQ(after.diskConfigured, int64_t(2) << 30);
        EXPECT_EQ(VMDetails::diskValue(made.spec.diskGB, after),
            VMFormat::bytes(after.diskAllocated) + " used of " + VMFormat::bytes(after.diskConfigured));
        EXPECT_GT(after.diskAllocated, 300'000);
        auto vms = send(ControlCommand::list);
        ASSERT_TRUE(vms.ok && vms.vms && vms.vms->size() == 1u) << text(vms);
        auto summary = VMSummary::fromJson(vms.vms->front().toJson());
        // The guest's disk is 2 GiB, or 2,147,483,648 bytes, and sizes are shown in decimal units
        // with one decimal, so it reads 2.1 GB and not 2 GB. The row and the details are built
        // from a summary that has been through JSON, as the tool's would be.
        EXPECT_EQ(CLIFormatter::vmRow(summary).back(), "2.1 GB");
        EXPECT_THAT(VMSummary::detailsText(summary), ::testing::ContainsRegex("Disk: +2.1 GB\n"));
    }

    // The VM is running again by the time the reply arrives, so its state alone can't show that it
    // was suspended on the way. What shows it is the snapshot, which is read back from the bundle
    // and must hold the running state.
    TEST_F(ControlDispatcherTest, SnapshotOfARunningVMSuspendsAndComesBack)
    {
        addBundle(config(GuestOS::linux, "Live"));
        makeDispatcher();
        auto headless = ControlRequest::make(ControlCommand::start, "Live");
        headless.headless = true;
        send(headless);
        auto taken = send(ControlCommand::snapshotCreate, "Live", "Hot");
        EXPECT_EQ(text(taken), "Took snapshot “Hot” of “Live”.");
        EXPECT_EQ(item("Live")->runner()->state(), VMState::running);
        SnapshotStore store { item("Live")->bundle(), FileCloner { true } };
        EXPECT_TRUE(store.list().front().includesRunningState);
    }

    // The engine's reason reads as one sentence after the colon, with a single period.
    TEST_F(ControlDispatcherTest, SnapshotRefusalGivesTheEnginesReasonOnce)
    {
        addBundle(config(GuestOS::linux, "Live"));
        makeDispatcher();
        auto headless = ControlRequest::make(ControlCommand::start, "Live");
        headless.headless = true;
        send(headless);
        struct Case {
            const char* reason;
            const char* reply;
        };
        // The reason is fitted in after a colon, so its first letter is lowered: The engine
        // becomes the engine. VMs keeps its capitals, as lowering it would spoil the abbreviation.
        // The last reason has no period and is given one, while the others must not end with two.
        for (auto [reason, reply] : std::initializer_list<Case> {
                 { "The engine this VM runs in can't save its state while it's running, so shut it down first.",
                     "error: Can't take a snapshot of “Live”: the engine this VM runs in can't save its state while "
                     "it's running, so shut it down first." },
                 { "VMs that run in the Quillmoor Engine can't be suspended yet. Shut the VM down first.",
                     "error: Can't take a snapshot of “Live”: VMs that run in the Quillmoor Engine can't be suspended "
                     "yet. Shut the VM down first." },
                 { "A USB disk is attached", "error: Can't take a snapshot of “Live”: a USB disk is attached." },
             }) {
            // The obstacle is raised while the VM runs, and the same run serves all three cases.
            // The final check shows that a refused snapshot doesn't leave the VM suspended or
            // stopped.
            factory->cues.saveObstacle = reason;
            EXPECT_EQ(text(send(ControlCommand::snapshotCreate, "Live", "Hot")), reply);
        }
        EXPECT_EQ(item("Live")->runner()->state(), VMState::running);
    }

    // A VM on its way from one state to another says which way, where a command waits for it to
    // get there, rather than a bare "busy".
    TEST_F(ControlDispatcherTest, ACommandRefusedWhileTheVMChangesStateSaysWhatItIsDoing)
    {
        addBundle(config(GuestOS::linux, "Box"));
        makeDispatcher();
        auto vm = item("Box");
        // Taken before the steps are slowed down, so that the restore below has a snapshot to name
        // and is refused for the VM's state alone.
        ASSERT_EQ(text(send(ControlCommand::snapshotCreate, "Box", "Base")), "Took snapshot “Base” of “Box”.");
        auto force = ControlRequest::make(ControlCommand::stop, "Box");
        force.force = true;
        auto headless = ControlRequest::make(ControlCommand::start, "Box");
        headless.headless = true;
        // Each step of the engine's takes an hour of the clock this test holds still.
        factory->stepDelay = std::chrono::hours(1);
        auto runner = vm->runner();
        // Sets off the change that leads to the given state and returns once the runner is in it,
        // without waiting for the change to end. The outcome is ignored, since the test watches
        // the state instead. Pausing needs a running VM and resuming a paused one, so the caller
        // must go through the states in order.
        auto bring = [&](VMState state) {
            auto done = [](std::exception_ptr) {};
            switch (state) {
            case VMState::starting:
                runner->start(vm->bundle(), *vm->config(), VMStartOptions { false }, true, done);
                break;
            case VMState::pausing:
                runner->pause(done);
                break;
            case VMState::resuming:
                runner->resume(done);
                break;
            default:
                runner->forceStop(done);
                break;
            }
            return runUntil([&] { return runner->state() == state; }, 0ms, 5s);
        };
        // From stopped through each change, the one before it left to end first.
        // A start while it starts or resumes is already running; a forced stop while it starts,
        // resumes or stops goes ahead.
        struct Case {
            VMState state;
            std::string doing;
            bool startWaits, forceWaits;
        };
        const Case cases[] = {
            { VMState::starting, "starting", false, false },
            { VMState::pausing, "pausing", true, true },
            { VMState::resuming, "resuming", false, false },
            { VMState::stopping, "stopping", true, false },
        };
        // The cases form one path: starting ends in running, pausing in paused, resuming in
        // running again, and stopping in stopped. Each pass catches the VM in the middle of its
        // change, tries the commands, then lets the change end for the next pass.
        for (const auto& [state, doing, startWaits, forceWaits] : cases) {
            SCOPED_TRACE(doing);
            ASSERT_TRUE(bring(state)) << toString(runner->state());
            EXPECT_EQ(text(send(ControlCommand::snapshotCreate, "Box", "Hot")),
                "error: Can't take a snapshot of “Box”: it's " + doing + ".");
            EXPECT_EQ(text(send(ControlCommand::snapshotRestore, "Box", "Base")),
                "error: Can't restore “Box” now: it's " + doing + ". Try again in a moment.");
            auto waits = "error: “Box” is " + doing + ". Try again in a moment.";
            // Where no wait is expected the command isn't sent at all. A forced stop would go
            // ahead and take the VM off the path that the later cases follow.
            if (startWaits) {
                EXPECT_EQ(text(send(headless)), waits);
            }
            if (forceWaits) {
                EXPECT_EQ(text(send(force)), waits);
            }
            EXPECT_EQ(runner->state(), state) << "a refusal changed the VM";
            // One hour is just what a step takes, so this lets the change finish. The wait that
            // follows makes sure the runner has left the state before the next change is asked of
            // it.
            time.advance(std::chrono::hours(1));
            runUntil([&] { return runner->state() != state; }, 0ms, 5s);
        }
        settle();
        EXPECT_EQ(runner->state(), VMState::stopped);
        // Just the snapshot taken at the start is there: none of the four refused attempts left
        // one behind.
        EXPECT_EQ(SnapshotStore(vm->bundle(), FileCloner { true }).list().size(), 1u);
    }

    TEST_F(ControlDispatcherTest, CloneDeleteAndAddress)
    {
        addBundle(config(GuestOS::linux, "Source"));
        makeDispatcher();
        // A name of blanks counts as no name, so the application chooses one. The expected text is
        // therefore built from the summary in the reply, and the clone also becomes the selected
        // VM.
        auto cloned = send(ControlCommand::clone, "Source", "  ");
        ASSERT_TRUE(cloned.ok) << text(cloned);
        EXPECT_EQ(text(cloned), "Cloned “Source” as “" + cloned.vm->name + "”.");
        EXPECT_NE(cloned.vm->id, item("Source")->id());
        EXPECT_EQ(model->selection(), cloned.vm->id);
        EXPECT_EQ(text(send(ControlCommand::clone, "Source", "Named")), "Cloned “Source” as “Named”.");

        // Deleting needs an explicit mode, even with the installer kept.
        auto remove = ControlRequest::make(ControlCommand::deleteVM, "Named");
        remove.keepInstaller = true;
        EXPECT_EQ(text(send(remove)),
            "error: Say how to delete “Named”: permanently (frees the space now and can't be "
            "undone) or to the Trash.");
        EXPECT_TRUE(item("Named"));

        EXPECT_EQ(text(send(ControlCommand::ip, "Source")), "error: “Source” isn't running.");
        auto headless = ControlRequest::make(ControlCommand::start, "Source");
        headless.headless = true;
        send(headless);
        EXPECT_EQ(text(send(ControlCommand::ip, "Source")),
            "error: “Source” has no IP address yet. Wait for it to finish starting.");
        // From here on the guest reports an address. The reply then carries the bare address with
        // no message or summary, and no SSH host, as the machine has no forwarded port yet.
        dispatcher->guestAddress = [](const VMItem&) { return std::optional<std::string>("192.168.64.5"); };
        auto address = send(ControlCommand::ip, "Source");
        EXPECT_TRUE(address.ok);
        EXPECT_EQ(address.ip, "192.168.64.5");
        EXPECT_FALSE(address.message);
        EXPECT_FALSE(address.vm);
        EXPECT_FALSE(address.sshHost);
        // A machine behind user-mode NAT is reached through its forwarded port, with or without
        // an address of its own.
        auto machine = std::dynamic_pointer_cast<SimulatedVirtualMachine>(item("Source")->runner()->displayMachine());
        ASSERT_TRUE(machine);
        machine->endpoint = VirtualMachine::Endpoint { "127.0.0.1", 40222 };
        auto forwarded = send(ControlCommand::ip, "Source");
        EXPECT_EQ(forwarded.ip, "192.168.64.5");
        EXPECT_EQ(forwarded.sshHost, "127.0.0.1");
        EXPECT_EQ(forwarded.sshPort, 40222);
        // Having no address is no longer an error, in contrast to the reply further up: the
        // forwarded port is enough to reach the guest, so the request succeeds with the address
        // left empty.
        dispatcher->guestAddress = [](const VMItem&) { return std::optional<std::string>(); };
        forwarded = send(ControlCommand::ip, "Source");
        EXPECT_TRUE(forwarded.ok) << text(forwarded);
        EXPECT_FALSE(forwarded.ip);
        EXPECT_EQ(forwarded.sshPort, 40222);
        EXPECT_EQ(text(send(ControlCommand::clone, "Source")),
            "error: “Source” can't be cloned right now: shut down or suspend to clone.");
    }

    TEST_F(ControlDispatcherTest, ExportAndImportRoundTrip)
    {
        addBundle(config(GuestOS::linux, "Travel"));
        makeDispatcher();
        auto out = folder.path() / "Out";
        fs::create_directories(out);
        // A relative path is refused outright instead of being resolved against the application's
        // working folder, and a path whose parent folder is missing is refused without that folder
        // being created.
        EXPECT_EQ(
            text(send(ControlCommand::exportVM, "Travel", "relative/path")), "error: Say where to save the archive.");
        EXPECT_EQ(text(send(ControlCommand::exportVM, "Travel", (folder.path() / "Nowhere" / "a").string())),
            "error: The folder “" + (folder.path() / "Nowhere").string() + "” doesn't exist.");
        // The destination is a folder, so the archive is placed inside it and named after the VM.
        // Exporting there a second time gives the same path, which is refused and not overwritten.
        auto exported = send(ControlCommand::exportVM, "Travel", out.string());
        auto archive = out / "Travel.quillmoorarchive";
        EXPECT_EQ(text(exported), "Exported “Travel” to " + archive.string() + ".");
        EXPECT_TRUE(fs::exists(archive));
        EXPECT_EQ(text(send(ControlCommand::exportVM, "Travel", out.string())),
            "error: “" + archive.string() + "” already exists. Choose another name.");
        EXPECT_FALSE(activity.isBusy(item("Travel")->id()));

        EXPECT_EQ(text(send(ControlCommand::importVM, std::nullopt, "Travel.quillmoorarchive")),
            "error: Name the archive or VM to import.");
        EXPECT_EQ(text(send(ControlCommand::importVM, std::nullopt, (out / "none.quillmoorarchive").string())),
            "error: “" + (out / "none.quillmoorarchive").string() + "” doesn't exist.");
        auto imported = send(ControlCommand::importVM, std::nullopt, archive.string());
        ASSERT_TRUE(imported.ok) << text(imported);
        // A VM of that name is on the shelf already, so the import takes a numbered one.
        EXPECT_EQ(text(imported), "Imported “Travel 2”.");
        EXPECT_NE(imported.vm->id, item("Travel")->id());
        EXPECT_EQ(model->itemList().size(), 2u);
        EXPECT_FALSE(activity.importing());
    }

    // Sets up two VMs for deleting, with the trash, its ledger and the measured locations all
    // inside the test's folder, so that nothing outside it is touched.
    struct ControlDeleteTest : AppControlFixture {
        // Members are made after the base class but before SetUp runs, so the folder is already
        // there to be used and the data home is in place before any bundle or dispatcher exists.
        StorageTestSupport::ScopedDataHome home { folder.path() / "data" };

        void SetUp() override
        {
            AppControlFixture::SetUp();
            addBundle(config(GuestOS::linux, "Doomed"));
            addBundle(config(GuestOS::linux, "Trashed"));
            makeDispatcher();
            // The model has to exist before its deletion environment can be changed, so these come
            // after makeDispatcher. The trash folder follows the data home set above, which puts
            // it at data/Trash/files.
            model->deletion().environment.locations = StorageTestSupport::locations(folder.path());
            model->deletion().environment.ledgerURL = folder.path() / "data/Quillmoor/Trashed.json";
            model->deletion().environment.trashFolder = FreedesktopTrash::homeTrash() / "files";
        }
        ControlResponse remove(const std::string& name, std::optional<VMRemovalMode> mode)
        {
            auto request = ControlRequest::make(ControlCommand::deleteVM, name);
            request.removal = mode;
            auto response = send(request);
            // An empty job run in step on the ledger's queue returns only after the work queued
            // before it, so the ledger is up to date by the time the caller looks, and no late
            // write lands in a folder being cleared away.
            model->deletion().trashLedgerQueue().sync([] {});
            return response;
        }
    };

    TEST_F(ControlDeleteTest, DeletesOnlyWithAnExplicitModeAndNeverWhileRunning)
    {
        // The path is taken now because the item is gone once the VM is deleted, and the folder
        // still has to be checked then.
        auto doomed = item("Doomed")->bundle().url();
        EXPECT_EQ(text(remove("Doomed", std::nullopt)),
            "error: Say how to delete “Doomed”: permanently (frees the space "
            "now and can't be undone) or to the Trash.");
        EXPECT_TRUE(fs::exists(doomed));

        auto headless = ControlRequest::make(ControlCommand::start, "Doomed");
        headless.headless = true;
        send(headless);
        // The mode is given this time, so the refusal can only come from the VM running. After the
        // forced stop the same call succeeds.
        auto refused = remove("Doomed", VMRemovalMode::permanent);
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(fs::exists(doomed)) << text(refused);
        auto force = ControlRequest::make(ControlCommand::stop, "Doomed");
        force.force = true;
        send(force);

        auto deleted = remove("Doomed", VMRemovalMode::permanent);
        ASSERT_TRUE(deleted.ok) << text(deleted);
        // There is no VM left to sum up, so the reply carries the message alone. From then on a
        // lookup by that name answers as for one that never existed.
        EXPECT_FALSE(deleted.vm);
        EXPECT_FALSE(fs::exists(doomed));
        EXPECT_EQ(item("Doomed"), nullptr);
        EXPECT_EQ(text(send(ControlCommand::open, "Doomed")),
            "error: No VM is called “Doomed”. Run “quillmoor list” to see them.");

        auto trashed = remove("Trashed", VMRemovalMode::trash);
        ASSERT_TRUE(trashed.ok) << text(trashed);
        EXPECT_TRUE(fs::exists(folder.path() / "data/Trash/files/Trashed.quillmoor"));
        EXPECT_NE(trashed.message->find("Trash"), std::string::npos) << *trashed.message;
    }

    // On a disk that can't share blocks, a VM whose snapshot holds a full copy of its disk: each full
    // copy's question names what that copy then takes, not the package with its snapshot, and deleting
    // the clone frees what its question said.
    TEST_F(ControlDeleteTest, EachFullCopyNamesTheBytesItTakes)
    {
        if (!PeerProgram::exists("qemu-img") || !PeerProgram::exists("qemu-io"))
            GTEST_SKIP() << "qemu-img and qemu-io (Debian qemu-utils) are needed";
        // On a volume that shares blocks the copies wouldn't be full ones, and the questions this
        // test waits for would have nothing to say.
        if (SparseFile::volumeSharesBlocks(folder.path()))
            GTEST_SKIP() << "this volume shares blocks: its copies take no space of their own";
        // This bundle comes after SetUp has already loaded the library, so the model knows of it
        // only after the reload below.
        auto bundle = addBundle(config(GuestOS::linux, "Measured"));
        fs::remove(bundle.disk());
        auto disk = bundle.fileURL(VMBundle::File::qemuDisk).string();
        ASSERT_EQ(PeerProgram::status({ "qemu-img", "create", "-q", "-f", "qcow2", disk, "256M" }), 0);
        ASSERT_EQ(PeerProgram::status({ "qemu-io", "-f", "qcow2", "-c", "write -P 0x42 0 24M", disk }), 0);
        // Left out of a clone, kept by a run without saving changes.
        std::ofstream(bundle.url() / "Engine.log") << std::string(3'000'000, 'e');
        SnapshotStore store { bundle, FileCloner { false } };
        auto first = store.take("First", false, time.date).first;
        clones = false;
        reload();
        auto vm = item("Measured");
        ASSERT_TRUE(vm);
        vm->refreshAllocatedBytes();
        // The 24M written is 25,165,824 bytes, so the disk and its full copy in the snapshot come
        // to 50,331,648, just over the limit. One disk with the 3,000,000 byte log would be about
        // 28 million, so passing means the snapshot has been counted.
        ASSERT_TRUE(runUntil([&] { return vm->allocatedBytes() > 50'000'000; })) << "the snapshot doubles the disk";
        auto runs = DisposableRuns::make(*model, folder.path() / "Caches" / "Disposable");

        // One way of making a full copy: the words that open its question, which also serve as the
        // key to its size, the action itself, and a way to find the result.
        struct Case {
            std::string verb;
            std::function<void()> run;
            // Where the copy went once it was made.
            std::function<fs::path()> made;
        };
        // Gives an empty path when there is no such VM. The loop checks for that before measuring,
        // so a copy that was never made fails there rather than being measured as nothing.
        auto copyNamed = [&](const std::string& name) { return item(name) ? item(name)->bundle().url() : fs::path(); };
        std::vector<Case> cases {
            { "Cloning", [&] { VMCopies::clone(*model, vm); }, [&] { return copyNamed("Measured copy"); } },
            { "A Snapshot", [&] { model->takeSnapshot(vm, "Second"); },
                [&] { return store.folderURL(store.list().front().id); } },
            { "A New VM", [&] { model->newVMFromSnapshot(first, vm); }, [&] { return copyNamed("Measured – First"); } },
            { "Running Without Saving Changes", [&] { runs->runWithoutSaving(vm); },
                [&] { return runs->items().empty() ? fs::path() : runs->items().front()->bundle().url(); } },
        };
        std::map<std::string, std::string> taken;
        for (auto& [verb, run, made] : cases) {
            SCOPED_TRACE(verb);
            // The answer has to be ready before the action asks its question, or the copy wouldn't
            // go ahead. It is tied to the exact title, so a question worded otherwise isn't
            // answered by it.
            prompter.answer(verb + " Makes a Full Copy", 0);
            run();
            settle();
            ASSERT_FALSE(made().empty());
            ASSERT_EQ(prompter.asked.back().alert.messageText, verb + " Makes a Full Copy");
            // The disposable run starts the copy, which may write to it: measured as it was made.
            auto bytes = SparseFile::allocatedSize(made());
            // Sizes are kept as they are shown, since that is how they are compared: with the
            // question here, and with the reply to the deletion at the end.
            taken[verb] = VMFormat::bytes(bytes);
            EXPECT_EQ(prompter.asked.back().alert.informativeText,
                "This disk can't share blocks between files. The copy uses about " + taken[verb]
                    + " and may take a while.");
        }
        // The two copies differ by the 3,000,000 bytes of the log, enough to show in the rounded
        // figures. Were they equal, one figure could have been used for both questions unnoticed.
        EXPECT_NE(taken["Cloning"], taken["Running Without Saving Changes"]) << "the engine log stays behind";
        // The last case leaves its copy running. It is stopped and allowed to clear up before the
        // clone is deleted.
        model->perform(VMAction::forceStop, runs->items().front());
        settle();

        // The amount freed must be what the cloning question announced, so the snapshot that
        // stayed with the first VM is in neither figure.
        auto deleted = remove("Measured copy", VMRemovalMode::permanent);
        EXPECT_EQ(text(deleted), "Deleted “Measured copy” — freed " + taken["Cloning"] + ".");
    }

}
}
