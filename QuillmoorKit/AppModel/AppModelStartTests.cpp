/*
 * Drives VM starts, stops, suspends and install cancellations through an AppModel whose machine
 * factory, prompter, windows and clock come from the test fixture. The usual order is to write
 * bundles with addBundle, build the model with makeModel so that it loads them, act on an item,
 * and call settle() so that queued work runs before anything is checked. Results are read in three
 * places: the runner for a run's state, the prompter for what a person was told or asked, and the
 * bundle's stored config for what lasts. Answers and failures have to be scripted before the
 * action that meets them.
 */
#include "Platform/Text/Text.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/RuntimeControllers.h"
#include "QuillmoorKit/AppModel/VMCopies.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/Downloads/InstallPolicies.h"
#include "QuillmoorKit/Downloads/InstallerSession.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/Library/SavedStateRestore.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/GuestHostKeysTestSupport.h"
#include "QuillmoorKit/Provisioning/LinuxAgentPayload.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Runtime/LiveDiscs.h"

#include <fstream>
#include <regex>
#include <set>
#include <thread>

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;

    using StartTest = AppModelFixture;

    // Makes an item for a path without adding a bundle to the library, so launch checks can be
    // asked of a config alone. No config stands for settings that can't be read; the ID is then
    // random, as there is no document to take one from. The config is taken by value: changing the
    // caller's copy later doesn't reach an item already made.
    std::shared_ptr<VMItem> detached(AppModel& model, const fs::path& path, std::optional<VMConfig> config)
    {
        return model.makeItem(config ? config->id : UUID::random(),
            { VMBundle(path), config, config ? std::nullopt : std::optional<std::string>() });
    }

    // Where a config has two faults at once, the check shows which is named first: an unfinished
    // install comes before a missing engine, and a host that can't run macOS comes before a CPU
    // count that doesn't fit. A change in the order of the checks in launchProblem shows up here
    // as the wrong title.
    TEST_F(StartTest, LaunchProblemsComeInTheirOrder)
    {
        // The x86_64 host matters for the macOS case below, and the 8 and 16384 for the cases
        // whose settings don't fit.
        makeModel({ 8, 16384, CPUArch::x86_64, OSVersion {} });
        auto at = folder.path() / "X.quillmoor";
        EXPECT_EQ(model->launchProblem(*detached(*model, at, std::nullopt))->message(), "Its settings can't be read.");
        EXPECT_EQ(model->launchProblem(*detached(*model, at, std::nullopt))->title(), "Can't Open “X”");

        auto installing = config(GuestOS::linux, "Fresh");
        installing.pendingInstall = PendingInstall {};
        model->services.engineNeededProblem = [](const VMConfig&) { return VMProblem("Engine", "missing"); };
        // The hook above has a problem ready for whatever config it is given and stays in place to
        // the end of the test, yet “Fine” launches without one. It is this key that makes the
        // model ask about the engine at all.
        installing.unknownKeys["engine"] = JSONValue::fromJson(Json("qemu"));
        EXPECT_EQ(model->launchProblem(*detached(*model, at, installing))->title(), "Still Installing");
        installing.pendingInstall.reset();
        EXPECT_EQ(model->launchProblem(*detached(*model, at, installing))->title(), "Engine");

        auto mac = config(GuestOS::macOS, "Mac");
        // 64 CPUs don't fit a host of 8 either, but resizing wouldn't help a guest this host can't
        // run, so the title has to be about macOS.
        mac.spec.cpuCount = 64;
        EXPECT_EQ(model->launchProblem(*detached(*model, at, mac))->title(), "Can't Run macOS");

        auto wrong = config(GuestOS::linux, "Wrong");
        // Two settings are wrong together, too few CPUs and too much memory. One problem has to
        // carry both complaints, which the search for a sentence break in the middle of the
        // message checks.
        wrong.spec.cpuCount = 0;
        wrong.spec.memoryMB = 1'000'000;
        auto fit = model->launchProblem(*detached(*model, at, wrong));
        ASSERT_TRUE(fit);
        EXPECT_EQ(fit->title(), "Settings Don't Fit This Computer");
        EXPECT_NE(fit->message().find(". "), std::string::npos) << fit->message();

        auto fine = config(GuestOS::linux, "Fine");
        auto fineItem = detached(*model, at, fine);
        EXPECT_EQ(model->launchProblem(*fineItem), std::nullopt);
        activity.begin(fineItem->id(), "Cloning…", true);
        // The activity's label is worked into the sentence: “Cloning…” loses its ellipsis and its
        // capital and becomes “finish cloning”.
        EXPECT_EQ(model->launchProblem(*fineItem)->message(), "Wait for “Fine” to finish cloning, then try again.");
        activity.end(fineItem->id());
    }

    // A failed install never starts when it finishes: a start says it failed, why, and how to try
    // again, whether Config.json has the failure or only its phase does (a disk too full to take it);
    // its snapshots and copies wait for Try Again, not for an install under way.
    TEST_F(StartTest, AFailedInstallSaysItFailedAndHowToTryAgain)
    {
        makeModel();
        auto at = folder.path() / "X.quillmoor";
        auto failed = config(GuestOS::linux, "Failed");
        failed.pendingInstall = PendingInstall {};
        failed.pendingInstall->lastError = "The download stopped.";
        // Snapshots, clones and file operations each work out their reason through a call of their
        // own, so all three are asked about the same item and must agree word for word.
        auto waitsFor = [&](const VMItem& item, const std::string& reason) {
            EXPECT_EQ(model->snapshotUnavailableReason(item), reason);
            EXPECT_EQ(VMCopies::cloneUnavailableReason(*model, item), reason);
            EXPECT_EQ(VMFileOperations::fileOperationUnavailableReason(*model, item), reason);
        };
        waitsFor(*detached(*model, at, failed), AppModel::failedInstallReason);
        // The error stored in the config is set between two fixed sentences, so it has to be a
        // whole sentence with its own full stop, as “The download stopped.” is.
        auto recorded = model->launchProblem(*detached(*model, at, failed));
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->title(), "Install Failed");
        EXPECT_EQ(recorded->message(),
            "“Failed” didn't finish installing, so it can't start. The download stopped. Try Again, in its window or "
            "in the library, installs it again.");

        // With the stored error gone the config only says that an install is pending, so the
        // failure can now come from the phase alone.
        failed.pendingInstall->lastError.reset();
        // Made anew because the items before it hold a config that still has the error.
        auto item = detached(*model, at, failed);
        // Phases are looked up by item ID, which detached took from the config.
        model->installs()->phases.modify([&](auto& phases) {
            phases[item->id()] = InstallPhase::failed(VMProblem("Disk Full", "The disk is full."));
        });
        auto shown = model->launchProblem(*item);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->title(), "Install Failed");
        // The phase's message takes the place the stored error had, between the same two
        // sentences. The space in front and “Try Again” behind it pin that place.
        EXPECT_NE(shown->message().find(" The disk is full. Try Again"), std::string::npos) << shown->message();
        waitsFor(*item, AppModel::failedInstallReason);
        // A new run of the install is under way: it still installs.
        model->installs()->phases.modify([&](auto& phases) { phases[item->id()] = InstallPhase::preparing(); });
        EXPECT_EQ(model->launchProblem(*item)->title(), "Still Installing");
        waitsFor(*item, "Available once it's installed");
        model->installs()->phases.modify([&](auto& phases) { phases.clear(); });
    }

    // The engine holds a running guest for room on a full host disk: the VM's window says which
    // disk and how much room it has, the guest stays paused rather than losing its power, and the
    // notice closes once the guest goes on, or once its run ends.
    TEST_F(StartTest, AGuestHeldForRoomIsToldOfOnItsWindowUntilItGoesOn)
    {
        addBundle(config(GuestOS::linux, "Held"));
        makeModel();
        // Keeps sheets that can close by themselves open in prompter.held instead of answering
        // them. Without it there would be no open notice to watch being closed.
        prompter.holdClosableSheets = true;
        auto vm = item("Held");
        // Hides the fixture's folder within this test: from here the name means the VM's own
        // bundle, which is also the path the notice is expected to show.
        auto folder = vm->bundle().url();
        // The notice has two ways to close, and each gets a run: first room comes back and the
        // guest goes on, then the run ends in a failure while the guest is still held.
        for (bool goesOn : { true, false }) {
            model->start(vm, false);
            settle();
            ASSERT_EQ(vm->runner()->state(), VMState::running);
            factory->machine->simulateHeldForRoom(folder);
            settle();
            EXPECT_EQ(vm->runner()->state(), VMState::paused);
            ASSERT_EQ(prompter.held.size(), 1u);
            EXPECT_EQ(prompter.asked.back().vm, vm->id());
            // A reference into the held sheet, good only while the sheet is open, so its texts are
            // read before the guest goes on or fails.
            const auto& notice = prompter.held.front()->alert;
            EXPECT_EQ(notice.messageText, "Disk Full");
            auto room = VMFormat::bytes(int64_t(fs::space(folder).available));
            EXPECT_EQ(notice.informativeText,
                "The disk holding “" + folder.string() + "” is full (" + room
                    + " free), so “Held” is paused where it was. Free some space there: it goes on by itself once "
                      "there is room.");
            // No folder means that nothing holds the guest any more.
            if (goesOn)
                factory->machine->simulateHeldForRoom(std::nullopt);
            else
                factory->machine->simulateFailure(VirtualizationError::framework(
                    VirtualizationError::Code::internalError, "The virtual machine stopped."));
            settle(600ms);
            EXPECT_TRUE(prompter.held.empty()) << goesOn;
            EXPECT_EQ(vm->runner()->state(), goesOn ? VMState::running : VMState::stopped) << goesOn;
            // The next round starts the VM again, so a run that went on has to be ended first. The
            // failed one has already ended by itself.
            if (goesOn) {
                model->perform(VMAction::forceStop, vm);
                settle();
            }
            ASSERT_TRUE(vm->runner()->state() == VMState::stopped || vm->runner()->state() == VMState::error);
        }
    }

    // The limit of two covers macOS VMs in whatever way they take a slot: scheduled to start,
    // running or installing. Linux VMs neither take one nor are held back by the limit.
    TEST_F(StartTest, TwoMacOSSlotsCountRunningStartingAndInstalling)
    {
        for (auto name : { "Mac 1", "Mac 2", "Mac 3" })
            addBundle(config(GuestOS::macOS, name));
        addBundle(config(GuestOS::linux, "Linux"));
        makeModel();
        model->start(item("Mac 1"), false);
        // Asked before settle(), so nothing queued for the start has been waited for. If the slot
        // were taken only once the machine runs, three starts in a row would all pass the check.
        EXPECT_TRUE(model->isStartingMacOS(item("Mac 1")->id())) << "counted as soon as it is scheduled";
        model->start(item("Mac 2"), false);
        // The third start comes while the first two are still only scheduled, and is refused at
        // once.
        model->start(item("Mac 3"), false);
        ASSERT_EQ(prompter.problemTitles(), std::vector<std::string> { "Two macOS VMs Are Already Running" });
        model->start(item("Linux"), false);
        settle();
        EXPECT_EQ(item("Linux")->runner()->state(), VMState::running);
        EXPECT_EQ(model->activeMacVMCount(std::nullopt), 2);
        // Both slots are taken, and Mac 1 holds one of them. Counting it would leave 2 of 2 in use
        // and refuse its restart, though a restart needs no slot beyond the one it has.
        EXPECT_EQ(model->macRestartProblem(*item("Mac 1")), std::nullopt) << "a VM is not counted against itself";

        model->perform(VMAction::forceStop, item("Mac 2"));
        settle();
        // Stopping Mac 2 leaves one VM running. An install of a VM that isn't even in the library
        // brings the count back to two, so Mac 3 is still refused.
        installs->macOSInstalling.insert(UUID::random());
        EXPECT_EQ(model->launchProblem(*item("Mac 3")), VMProblem::tooManyMacVMs());
    }

    // Two separate moments have to drop the entry, the end of a run and the beginning of the next,
    // and each is checked with an entry of its own.
    TEST_F(StartTest, ADiscChangedDuringARunIsForgottenWhenTheRunChanges)
    {
        addBundle(config(GuestOS::linux, "Swapper"));
        makeModel();
        auto vm = item("Swapper");
        // One record shared by the whole process and keyed by VM ID, so an entry left behind would
        // outlast the model that made it.
        auto& record = LiveDiscs::Record::shared();
        // Asks whether there is an entry, not what it holds, because an entry without a path, as
        // recorded further down, is an entry too. The record is read again at each call.
        auto changedDisc = [&] { return record.entries().count(vm->id()) != 0; };
        model->start(vm, false);
        settle();
        ASSERT_EQ(vm->runner()->state(), VMState::running);
        // Written straight into the record, in place of a person changing the disc during the run.
        record.record("/discs/swapped.iso", vm->id());
        model->perform(VMAction::forceStop, vm);
        settle();
        ASSERT_EQ(vm->runner()->state(), VMState::stopped);
        EXPECT_FALSE(changedDisc()) << "a stopped run keeps no changed disc";

        // Recorded while the VM is stopped, so the clearing at the end of a run is past and only
        // the start can remove it.
        record.record(std::nullopt, vm->id());
        model->start(vm, false);
        settle();
        EXPECT_FALSE(changedDisc()) << "a new run starts with the disc of its configuration";
    }

    // Starting a VM that already runs must not make a second machine: it only brings the window up
    // again, without an alert.
    TEST_F(StartTest, StartStampsShowsAndNeverStartsTwice)
    {
        auto made = config(GuestOS::linux, "Runner");
        made.installerMedia = AttachedMedia { (folder.path() / "installer.iso").string(), true };
        auto bundle = addBundle(made);
        makeModel();
        auto vm = item("Runner");
        // Moves the clock away from the time the bundle was made, so the stamp can only match if
        // it was taken at the start.
        time.date += 1h;
        model->start(vm, false);
        settle();
        EXPECT_EQ(vm->runner()->state(), VMState::running);
        EXPECT_EQ(windows.shown, std::vector { vm->id() });
        auto stored = bundle.readConfig();
        ASSERT_TRUE(stored.lastRunAt);
        // Compared in whole seconds, so the check doesn't depend on fractions of a second
        // surviving in the stored document.
        EXPECT_EQ(wholeSeconds(*stored.lastRunAt), wholeSeconds(time.date));
        EXPECT_TRUE(InstallerSession::hasMarker(stored)) << "an empty disk with installer media is a session";

        model->start(vm, false);
        settle();
        // Still one machine after two starts, while the window was shown twice.
        EXPECT_EQ(factory->made, 1);
        EXPECT_EQ(windows.shown.size(), 2u);
        EXPECT_TRUE(prompter.problems.empty());

        // A template makes a new VM instead of running.
        auto templ = config(GuestOS::linux, "Template");
        templ.isTemplate = true;
        addBundle(templ);
        // The template's bundle was added after the model had loaded the library, so the library
        // has to be read again before item() can find it.
        reload();
        std::vector<UUID> templates;
        // Replaces the service that makes a VM from a template with one that notes whom it was
        // called for. The check follows without settle(), so the call has to come within start()
        // itself.
        model->services.startTemplate
            = [&](const std::shared_ptr<VMItem>& item, bool, bool) { templates.push_back(item->id()); };
        model->start(item("Template"), false);
        EXPECT_EQ(templates, std::vector { templ.id });
        EXPECT_EQ(item("Template")->runner()->state(), VMState::stopped);
    }

    // A disk that hasn't booted its seed gets a fresh name for the keys its guest makes at each
    // start. When the VM last ran is kept once the launch has succeeded; the name only once the guest
    // shows it booted the seed: its seed's first stage opens the machine's signal port, its agent
    // greets, or ssh learnt a key under that name in Quillmoor's known_hosts, seen during the run or
    // as it ends. A guest's own power-off counts only for a disc made before its seed signalled: a
    // disc that signals would have said so first. A seed disc with no agent counts as booted at the
    // launch, as before: a guest that took its seed must never be given its first boot again; and so
    // does a VM with no seed disc, which nothing can give a first boot again: its next run keeps the
    // name. A start that fails leaves the disk as it was.
    TEST_F(StartTest, ADiskHasBootedItsSeedOnceItsGuestShowsIt)
    {
        // A day older than the clock, so a stored time that a failed start must leave alone can't
        // be mistaken for a new one.
        const Date before = time.date - 24h;
        // The name the first launch has to use: the lowercased ID with a new 12-digit hex token
        // after it, the bare lowercased ID, or the alias already stored in the config.
        enum class Name { fresh, theID, asKept };
        // What happens during the run that may or may not prove the seed was booted. launchFails
        // is the exception: it is scripted before the start, and there is no run at all.
        enum class Sign {
            none,
            signalPortOpened,
            agentGreets,
            keyLearnt,
            keyLearntAsItEnds,
            keyUnderAnotherName,
            guestPowersOff,
            launchFails
        };
        // What the seed disc holds. A signalling disc also carries the agent's script, so it can
        // be confirmed by the agent as well as by the port.
        enum class Seed { none, withAgent, withoutAgent, signalling };
        auto never = [](VMConfig&) {};
        // Has a last run but no alias in its document. The launch then goes on under the bare ID
        // and counts the disk as booted.
        auto ran = [&](VMConfig& c) { c.lastRunAt = before; };
        // Differs from the one above by having an alias set, and that decides it: this VM ran as
        // well, yet it gets a fresh name and has to prove its boot like a new one.
        auto copied = [&](VMConfig& c) {
            c.lastRunAt = before;
            c.setHostKeyAlias("");
        };
        struct Case {
            // Also the VM's name, by which item() finds it again, so no two rows may share a
            // label.
            const char* label;
            // Edits the config before it is stored, to give the VM its past.
            std::function<void(VMConfig&)> was;
            Seed seed;
            Sign sign;
            Name launchedAs;
            // Whether the disk counts as booted once the run has ended. It also decides the second
            // start: the same name if true, another if false.
            bool booted;
        } cases[] = {
            { "no seed disc: counted at the launch", never, Seed::none, Sign::none, Name::fresh, true },
            { "no seed disc, a guest that shuts down", never, Seed::none, Sign::guestPowersOff, Name::fresh, true },
            { "a seed that signals, nothing shown", never, Seed::signalling, Sign::none, Name::fresh, false },
            { "a seed that signals, its guest opens the port", never, Seed::signalling, Sign::signalPortOpened,
                Name::fresh, true },
            { "a seed that signals, its agent greets", never, Seed::signalling, Sign::agentGreets, Name::fresh, true },
            { "a seed that signals, its guest shuts down before it signals", never, Seed::signalling,
                Sign::guestPowersOff, Name::fresh, false },
            { "a seed with the agent, nothing shown", never, Seed::withAgent, Sign::none, Name::fresh, false },
            { "a seed with the agent, which greets", never, Seed::withAgent, Sign::agentGreets, Name::fresh, true },
            { "a seed with the agent, ssh learnt its key", never, Seed::withAgent, Sign::keyLearnt, Name::fresh, true },
            { "a seed with the agent, ssh learnt its key as it stopped", never, Seed::withAgent,
                Sign::keyLearntAsItEnds, Name::fresh, true },
            { "a seed with the agent, a key under another run's name", never, Seed::withAgent,
                Sign::keyUnderAnotherName, Name::fresh, false },
            { "a seed with the agent, whose guest shuts down", never, Seed::withAgent, Sign::guestPowersOff,
                Name::fresh, true },
            { "a seed without the agent: none can come", never, Seed::withoutAgent, Sign::none, Name::fresh, true },
            { "run before the fact was kept", ran, Seed::none, Sign::none, Name::theID, true },
            { "booted its seed",
                [&](VMConfig& c) {
                    c.lastRunAt = before;
                    // The form a launch makes itself, the VM's own ID and 12 hex digits, so it is
                    // taken as it stands.
                    c.setHostKeyAlias(Text::lowercased(c.id.text()) + "-0123456789ab");
                },
                Seed::withAgent, Sign::none, Name::asKept, true },
            { "a copy of a VM that ran", copied, Seed::withAgent, Sign::none, Name::fresh, false },
            { "a copy of a VM that ran, its agent greets", copied, Seed::withAgent, Sign::agentGreets, Name::fresh,
                true },
            { "another VM's name",
                [&](VMConfig& c) {
                    c.lastRunAt = before;
                    // Right in form but built on another ID. Keeping it would let this VM go under
                    // a name that belongs to another, so a fresh one is made.
                    c.setHostKeyAlias(Text::lowercased(UUID::random().text()) + "-0123456789ab");
                },
                Seed::withAgent, Sign::none, Name::fresh, false },
            { "a token longer than ours",
                [&](VMConfig& c) {
                    c.lastRunAt = before;
                    // The ID is right and “a” is a hex digit, so the length alone, 300 digits
                    // instead of 12, makes this name unfit.
                    c.setHostKeyAlias(Text::lowercased(c.id.text()) + "-" + std::string(300, 'a'));
                },
                Seed::withAgent, Sign::none, Name::fresh, false },
            { "never run, the launch fails", never, Seed::withAgent, Sign::launchFails, Name::fresh, false },
            { "a copy of a VM that ran, the launch fails", copied, Seed::withAgent, Sign::launchFails, Name::fresh,
                false },
        };
        GuestHostKeysTesting::Planted knownHosts(folder.path() / "Data", {});
        // Appends a line as ssh does when it meets a new host: name, key type, key. The key is the
        // same each time, so the name alone can tell one run's line from another's. Earlier lines
        // stay, and must not count for later rows.
        auto learn = [&](const std::string& alias) {
            std::ofstream(knownHosts.file(), std::ios::app)
                << alias << " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE7x2Zc1gq0bM3m5mJxv2r3fW0lY\n";
        };
        factory->base.socketDevices = 1;
        // The machine has the port whatever the disc is, so rows with a signalling seed and rows
        // without differ by their disc alone.
        factory->base.signalPorts = { std::string(CloudInitSeed::signalPortName) };
        std::vector<VMBundle> bundles;
        for (auto& c : cases) {
            auto made = config(GuestOS::linux, c.label);
            c.was(made);
            bundles.push_back(addBundle(made));
            // These rows get no disc file at all, which the launch has to notice for itself.
            if (c.seed == Seed::none)
                continue;
            std::string userData = "#cloud-config\n";
            // The disc's own user-data is what marks it as one that signals. The command is quoted
            // for YAML so that it stays a single item of the list whatever characters it has.
            if (c.seed == Seed::signalling)
                userData += "bootcmd:\n  - [sh, -c, "
                    + CloudInitSeed::yamlQuoted(CloudInitSeed::seedReadSignalCommand()) + "]\n";
            // cloud-init's NoCloud source needs both files. The instance ID is made from the VM's
            // ID, so each row's disc belongs to its own VM.
            std::vector<ISO9660Writer::File> files { { "user-data", userData },
                { "meta-data", CloudInitSeed::metaData(CloudInitSeed::instanceID(made.id), "box") } };
            // The script is the one difference between a seed with the agent and one without.
            // Where it is missing no agent can ever greet, so the launch doesn't wait for a sign.
            if (c.seed == Seed::withAgent || c.seed == Seed::signalling)
                files.push_back({ std::string(LinuxAgentPayload::installScriptName), "#!/bin/sh\n" });
            FileIO::writeAtomically(CloudInitSeed::discURL(bundles.back().url()),
                ISO9660Writer::makeImage(CloudInitSeed::volumeName, files, time.date));
        }
        makeModel();
        // Gathers the fresh names of all the rows, and of the second starts too, so a name given
        // twice is caught even between different VMs.
        std::set<std::string> names;
        for (size_t k = 0; k < std::size(cases); ++k) {
            const auto& c = cases[k];
            SCOPED_TRACE(c.label);
            // The document before the start, against which a failed launch is compared.
            const auto stored = bundles[k].readConfig();
            const std::string own = Text::lowercased(stored.id.text());
            // One more hour for each row, so a stamp can't be mistaken for that of an earlier row.
            time.date += 1h;
            // Set for each row, also to nothing, so a failure scripted for one row never reaches
            // the next.
            factory->script.startFailure = c.sign == Sign::launchFails ? std::optional(VirtualizationError::framework(
                                               VirtualizationError::Code::internalError, "The machine failed."))
                                                                       : std::nullopt;
            auto vm = item(c.label);
            model->start(vm, false);
            settle();
            // Asked before the failing rows part from the others: the name is already in the
            // config given to the factory, whether or not the machine then starts.
            ASSERT_TRUE(factory->lastConfig);
            auto launched = factory->lastConfig->hostKeyAlias();
            ASSERT_TRUE(launched);
            switch (c.launchedAs) {
            case Name::fresh:
                // The ID consists of hex digits and hyphens, so it can go into the pattern without
                // escapes.
                EXPECT_TRUE(std::regex_match(*launched, std::regex(own + "-[0-9a-f]{12}"))) << *launched;
                EXPECT_TRUE(names.insert(*launched).second) << *launched << " given twice";
                break;
            case Name::theID:
                EXPECT_EQ(*launched, own);
                break;
            case Name::asKept:
                EXPECT_EQ(launched, stored.hostKeyAlias());
                break;
            }
            if (c.sign == Sign::launchFails) {
                auto after = bundles[k].readConfig();
                EXPECT_EQ(vm->runner()->state(), VMState::stopped);
                EXPECT_EQ(after.hostKeyAlias(), stored.hostKeyAlias());
                // Whether the key is there is compared as well as its value: a failed start may
                // neither add it nor take it away.
                EXPECT_EQ(after.unknownKeys.count("hostKeyAlias"), stored.unknownKeys.count("hostKeyAlias"));
                EXPECT_EQ(after.lastRunAt, stored.lastRunAt) << "a start that failed counted as a run";
                continue;
            }
            EXPECT_EQ(vm->runner()->state(), VMState::running);
            // The running config has the name from the beginning of the run, even where the stored
            // document can't yet count the disk as booted.
            EXPECT_EQ(vm->runner()->runningConfig()->hostKeyAlias(), launched);
            // Launched: it ran, and its disk is as it was until its guest shows otherwise.
            auto launchedWith = bundles[k].readConfig();
            ASSERT_TRUE(launchedWith.lastRunAt);
            EXPECT_EQ(wholeSeconds(*launchedWith.lastRunAt), wholeSeconds(time.date));
            // The rows that count as booted at the launch itself. A VM that keeps its ID or its
            // stored name does, and so does one without a disc or without the agent. “A copy of a
            // VM that ran” is none of these, with a fresh name and an agent on its disc, so it is
            // still unproven here.
            bool atOnce = c.launchedAs != Name::fresh || c.seed == Seed::withoutAgent || c.seed == Seed::none;
            EXPECT_EQ(launchedWith.hasBootedSeed(), atOnce);
            // What stays as it was isn't written: a VM from before keeps its document as it was.
            EXPECT_EQ(launchedWith.unknownKeys.contains("hostKeyAlias"), c.launchedAs != Name::theID);

            // Plays the guest's sign while the run is still going. Signs that belong to the end of
            // the run are left to the stop below.
            switch (c.sign) {
            case Sign::signalPortOpened:
                factory->machine->simulateSignalPortOpened(std::string(CloudInitSeed::signalPortName));
                settle();
                EXPECT_EQ(bundles[k].readConfig().hasBootedSeed(), c.booted);
                break;
            case Sign::agentGreets:
                RunnerAgentVM(vm).agentGreeted();
                // Read without settle(): the greeting has to be in the stored document by the time
                // the call returns.
                EXPECT_TRUE(bundles[k].readConfig().hasBootedSeed());
                break;
            case Sign::keyLearnt:
                learn(*launched);
                // Nothing tells the model that the file has changed, so the test waits until the
                // running VM's own look at known_hosts finds the line.
                EXPECT_TRUE(runUntil([&] { return bundles[k].readConfig().hasBootedSeed(); }, 500ms));
                break;
            case Sign::keyUnderAnotherName:
                // The VM's own ID with another token, as an earlier run would have left it.
                // Matching by the ID alone would wrongly count it.
                learn(own + "-0123456789ab");
                // The condition never holds, so this waits its whole time and gives the line a
                // fair chance to be seen. That it wasn't counted shows in the check after the
                // stop.
                runUntil([] { return false; }, 500ms, 1s);
                break;
            case Sign::keyLearntAsItEnds:
                // The stop follows at once, with no wait in between, so the line has to be found
                // by the look taken as the run ends.
                learn(*launched);
                break;
            case Sign::none:
            case Sign::guestPowersOff:
            case Sign::launchFails:
                break;
            }
            // A shut down that the guest obeys ends as the guest's own power-off, while a forced
            // stop proves nothing about what it did.
            model->perform(c.sign == Sign::guestPowersOff ? VMAction::shutDown : VMAction::forceStop, vm);
            settle();
            EXPECT_EQ(vm->runner()->state(), VMState::stopped);
            auto after = bundles[k].readConfig();
            // The same power-off counts differently by disc: the row with the agent ends as
            // booted, the row with a signalling seed doesn't, since its guest would have opened
            // the port first.
            EXPECT_EQ(after.hasBootedSeed(), c.booted);
            if (c.booted) {
                EXPECT_EQ(after.hostKeyAlias(), launched);
            }
            // A sign of the run that ended is of no later run.
            RunnerAgentVM(vm).agentGreeted();
            factory->machine->simulateSignalPortOpened(std::string(CloudInitSeed::signalPortName));
            settle();
            // The whole document is compared, so a late sign can't change anything else in it
            // either.
            EXPECT_EQ(bundles[k].readConfig(), after);

            // Its next start: the same name once the disk has booted its seed, another one otherwise.
            model->start(vm, false);
            settle();
            if (c.booted) {
                // Other machines know the guest by this name, and its keys were made on the boot
                // now proven, so the two have to stay together.
                EXPECT_EQ(factory->lastConfig->hostKeyAlias(), launched);
            } else {
                // The guest may make its keys again on this start, and the old name would then
                // stand for keys it no longer has. The set still holds the first name, so using it
                // again fails here.
                EXPECT_TRUE(names.insert(factory->lastConfig->hostKeyAlias().value_or("")).second);
            }
            model->perform(VMAction::forceStop, vm);
            settle();
        }
        // The last row leaves a failure scripted.
        factory->script.startFailure.reset();
    }

    // A refusal that starting again can mend (the engine couldn't be set up, say) offers that in
    // its alert; the others say what is wrong with OK alone.
    TEST_F(StartTest, ARefusalThatAnotherTryMendsOffersTryAgain)
    {
        auto engineVM = config(GuestOS::linux, "Engine VM");
        // Without this key the model wouldn't ask the hook below at all.
        engineVM.unknownKeys["engine"] = JSONValue::fromJson(Json("qemu"));
        addBundle(engineVM);
        makeModel();
        auto vm = item("Engine VM");
        int checks = 0;
        model->services.engineNeededProblem = [&](const VMConfig&) -> std::optional<VMProblem> {
            // Fails on the first call only, so the second try goes through if it really asks again
            // instead of keeping the first answer.
            if (++checks == 1)
                return VMProblem("Couldn't Set Up the Quillmoor Engine", "No room.", VMProblem::Recovery::retry());
            return std::nullopt;
        };
        // Button 1 is Try Again, as checked below. The answer has to be waiting before the start,
        // because the question comes during it.
        prompter.answer("Couldn't Set Up the Quillmoor Engine", 1);
        model->start(vm, false);
        settle();
        ASSERT_EQ(prompter.asked.size(), 1u);
        EXPECT_EQ(prompter.asked[0].alert.informativeText, "No room.");
        ASSERT_EQ(prompter.asked[0].alert.buttons.size(), 2u);
        EXPECT_EQ(prompter.asked[0].alert.buttons[1].title, "Try Again");
        EXPECT_TRUE(prompter.asked[0].sheet);
        // One check for each try: the one that was refused and the one that led to the start.
        EXPECT_EQ(checks, 2);
        EXPECT_EQ(vm->runner()->state(), VMState::running) << "Try Again started it";
        // A refusal that can be retried is put as a question, so it turns up in asked and not in
        // problems. The second half of the test shows the opposite case.
        EXPECT_TRUE(prompter.problems.empty());

        model->perform(VMAction::forceStop, vm);
        settle();
        // This problem has no recovery, so it is only reported: problems gets its first entry and
        // asked stays at one.
        model->services.engineNeededProblem
            = [](const VMConfig&) { return std::optional(VMProblem("QEMU Packages Needed", "Install them.")); };
        model->start(vm, false);
        settle();
        ASSERT_EQ(prompter.problems.size(), 1u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "QEMU Packages Needed");
        EXPECT_EQ(prompter.asked.size(), 1u);
    }

    // Takes one VM through its states and tries an action that doesn't fit at several of them. A
    // refused action has to say so and leave the state as it was.
    TEST_F(StartTest, ActionsRouteCheckBusyAndShowRefusals)
    {
        addBundle(config(GuestOS::linux, "VM"));
        makeModel();
        auto vm = item("VM");
        model->perform(VMAction::shutDown, vm);
        ASSERT_EQ(prompter.problems.size(), 1u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "Can't Shut Down Right Now");
        EXPECT_EQ(prompter.problems[0].problem.message(), "The VM is stopped. Try again in a moment.");

        model->perform(VMAction::start, vm);
        settle();
        model->perform(VMAction::pause, vm);
        settle();
        EXPECT_EQ(vm->runner()->state(), VMState::paused);
        EXPECT_EQ(model->primaryAction(*vm), VMAction::resume);

        // Marks the VM as busy, which turns away even the action that its paused state allows.
        activity.begin(vm->id(), "Cloning…", false);
        model->perform(VMAction::resume, vm);
        EXPECT_EQ(prompter.problems.back().problem, VMActivity::busyProblem());
        activity.end(vm->id());
        model->perform(VMAction::resume, vm);
        settle();
        EXPECT_EQ(vm->runner()->state(), VMState::running);

        // Far less than the guest's memory needs. The refusal comes before anything is suspended,
        // so the VM is still running afterwards.
        model->availableCapacity = [](const fs::path&) { return std::optional<int64_t>(1000); };
        model->perform(VMAction::suspend, vm);
        EXPECT_EQ(prompter.problems.back().problem.title(), "Not Enough Space to Suspend");
        EXPECT_EQ(vm->runner()->state(), VMState::running);

        // Force Stop is the exception to the busy rule, as it has to work when something else is
        // stuck.
        activity.begin(vm->id(), "Cloning…", false);
        model->perform(VMAction::forceStop, vm);
        settle();
        activity.end(vm->id());
        EXPECT_EQ(vm->runner()->state(), VMState::stopped) << "force stop works while busy";
        model->perform(VMAction::pause, vm);
        settle();
        EXPECT_EQ(prompter.problems.back().problem.title(), "Can't Pause Right Now");
    }

    TEST_F(StartTest, AStateThatCantBeResumedIsOfferedForDiscard)
    {
        auto made = config(GuestOS::linux, "Suspended");
        auto bundle = addBundle(made);
        writeSavedState(bundle, made);
        makeModel();
        auto vm = item("Suspended");
        // Makes a restore fail. It stays set for the whole test, so a VM that runs later can't
        // have come from the saved state.
        factory->cues.restore = std::make_exception_ptr(VMProblem(SavedStateRestore::title, "damaged state"));

        // VM names in titles are wrapped in Unicode isolates, U+2068 and U+2069, so that a
        // right-to-left name can't disorder the text around it. The prompter matches whole titles,
        // so the marks belong in the expected text.
        prompter.answer("Discard the Suspended State of “\u2068Suspended\u2069”?", 1);
        model->start(vm, false);
        settle();
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);
        EXPECT_TRUE(bundle.hasSavedState()) << "Cancel keeps the state";
        // Cancelling leaves the problem on the runner, where it can still be seen, without a
        // second alert saying the same.
        EXPECT_EQ(vm->runner()->problem()->title(), SavedStateRestore::title);
        EXPECT_TRUE(prompter.problems.empty()) << "the question was the only word";

        // The same question is about to be answered the other way, so the first answer has to go.
        prompter.answers.clear();
        prompter.answer("Discard the Suspended State of “\u2068Suspended\u2069”?", 0);
        model->start(vm, false);
        settle();
        EXPECT_FALSE(bundle.hasSavedState());
        // The restore is still set to fail, so running shows that the VM booted without its saved
        // state.
        EXPECT_EQ(vm->runner()->state(), VMState::running) << "booted fresh";
        EXPECT_EQ(vm->runner()->problem(), std::nullopt);
        EXPECT_TRUE(prompter.unexpected.empty());
    }

    // The failed resume and the fresh start belong to the same VM and overlap: the question opens
    // while the first start is ending. When that start gives its slot back, it must not take away
    // the one the new start has claimed.
    TEST_F(StartTest, AMacOSVMRestartedAfterAFailedResumeStaysCounted)
    {
        auto made = config(GuestOS::macOS, "Mac");
        auto bundle = addBundle(made);
        writeSavedState(bundle, made);
        makeModel();
        auto vm = item("Mac");
        factory->cues.restore = std::make_exception_ptr(VMProblem(SavedStateRestore::title, "damaged state"));
        prompter.answer("Discard the Suspended State of “\u2068Mac\u2069”?", 0);
        // Looks at the count between the end of the failed start and the run of the new one: the
        // probe is queued while the question is open, ahead of the new start's task.
        std::optional<bool> countedBetween;
        prompter.whileOpen = [&](const Alert&) {
            time.queue.async([&] {
                // Only the first look is kept, as that is the one taken between the two starts.
                if (!countedBetween)
                    countedBetween = model->activeMacVMCount(std::nullopt) == 1;
            });
        };
        model->start(vm, false);
        settle();
        // An empty value would mean the probe never ran, and the check after it would then say
        // nothing.
        ASSERT_TRUE(countedBetween);
        EXPECT_TRUE(*countedBetween) << "the new start's slot was lost to the failed one";
        EXPECT_EQ(vm->runner()->state(), VMState::running);
        // A running VM is no longer a starting one, or it would fill two places in the count.
        EXPECT_FALSE(model->isStartingMacOS(vm->id()));
    }

    // The snapshot before a start is a precaution, so failing to make it doesn't stop the VM. The
    // problem has to outlast the successful start, which must not clear it from the runner.
    TEST_F(StartTest, AFailedAutomaticSnapshotIsStillReportedAfterTheStart)
    {
        auto made = config(GuestOS::linux, "Guarded");
        made.snapshotPolicy.automaticBeforeStart = true;
        auto bundle = addBundle(made);
        // Snapshots can't be written: the folder is a file.
        fs::remove_all(bundle.snapshots());
        std::ofstream(bundle.snapshots()) << "not a folder";
        clones = true;
        makeModel();
        auto vm = item("Guarded");
        model->start(vm, false);
        settle();
        EXPECT_EQ(vm->runner()->state(), VMState::running) << "the start goes on";
        ASSERT_TRUE(vm->runner()->problem());
        EXPECT_EQ(vm->runner()->problem()->title(), "No Automatic Snapshot");
        EXPECT_TRUE(prompter.problems.empty()) << "no alert";
    }

    // The saved state is given up only after a yes, and the VM is entered among the Recovery boots
    // before its launch has succeeded. A launch that fails must therefore take it out again, or
    // its next ordinary start could be taken for a Recovery one.
    TEST_F(StartTest, RecoveryStartDiscardsAfterAskingAndForgetsAFailedBoot)
    {
        auto made = config(GuestOS::macOS, "Mac");
        auto bundle = addBundle(made);
        writeSavedState(bundle, made);
        addBundle(config(GuestOS::linux, "Linux"));
        makeModel();
        auto vm = item("Mac");
        EXPECT_FALSE(model->canStartInRecovery(item("Linux")));
        ASSERT_TRUE(model->canStartInRecovery(vm));

        // Button 1 cancels: the saved state stays and no Recovery boot is noted.
        prompter.answer("Start “\u2068Mac\u2069” in Recovery?", 1);
        model->startInRecovery(vm);
        EXPECT_TRUE(bundle.hasSavedState());
        EXPECT_TRUE(model->recoveryBoots.get().empty());

        prompter.answers.clear();
        prompter.answer("Start “\u2068Mac\u2069” in Recovery?", 0);
        // The launch fails after the person has agreed, so the saved state is gone although the VM
        // never ran.
        factory->failure = std::make_exception_ptr(VMProblem("Engine Failed", "no"));
        model->startInRecovery(vm);
        EXPECT_FALSE(bundle.hasSavedState());
        // Checked before settle(), while the failed boot is still listed.
        EXPECT_EQ(model->recoveryBoots.get(), std::set { vm->id() });
        settle(500ms);
        EXPECT_TRUE(model->recoveryBoots.get().empty()) << "a failed Recovery boot leaves the set after 5 s";
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "Engine Failed" });
        EXPECT_TRUE(factory->lastConfig.has_value() || factory->made > 0);
    }

    TEST_F(StartTest, SavedStateQuestionsAndFreeSpace)
    {
        auto made = config(GuestOS::linux, "Saved");
        made.spec.memoryMB = 8192;
        auto bundle = addBundle(made);
        writeSavedState(bundle, made);
        makeModel();
        auto vm = item("Saved");
        // One byte below the limit for this VM of 8192 MB. Sizes are shown in decimal units, so
        // 10,657,043,455 bytes read as 10.7 GB.
        model->availableCapacity = [](const fs::path&) { return std::optional<int64_t>(10'657'043'455); };
        auto space = model->checkSpaceToSuspend(*vm);
        ASSERT_TRUE(space);
        EXPECT_NE(space->message().find("10.7 GB"), std::string::npos) << space->message();
        // One byte more, and exactly the room needed is enough.
        model->availableCapacity = [](const fs::path&) { return std::optional<int64_t>(10'657'043'456); };
        EXPECT_EQ(model->checkSpaceToSuspend(*vm), std::nullopt);
        // No value means that the free space can't be told, and that doesn't stand in the way of
        // suspending.
        model->availableCapacity = [](const fs::path&) { return std::optional<int64_t>(); };
        EXPECT_EQ(model->checkSpaceToSuspend(*vm), std::nullopt);

        // Built once by hand to check its buttons. Its text then serves as the title to answer, so
        // the test doesn't repeat the wording.
        auto alert = model->discardSavedStateAlert(*vm, std::nullopt, "Discard");
        EXPECT_EQ(alert.style, Alert::Style::warning);
        EXPECT_TRUE(alert.buttons[0].destructive);
        EXPECT_EQ(alert.buttons[1].title, "Cancel");

        prompter.answer(alert.messageText, 0);
        model->askToDiscardSavedState(vm);
        EXPECT_FALSE(bundle.hasSavedState());
        EXPECT_TRUE(prompter.asked.back().sheet);

        // Discard-and-start of a VM whose state is already gone asks nothing and starts.
        vm->runner()->setProblem(VMProblem("Old", "problem"));
        // The question above is already in asked, so the count is compared with this one and not
        // with zero.
        auto asked = prompter.asked.size();
        model->discardSavedStateAndStart(vm);
        settle();
        EXPECT_EQ(prompter.asked.size(), asked);
        EXPECT_EQ(vm->runner()->state(), VMState::running);
        EXPECT_EQ(vm->runner()->problem(), std::nullopt);
    }

    // Follows one VM through start, host sleep and stop to see that each controller takes it up
    // and lets it go. A VM left behind in one of them could be acted on after its run is over.
    TEST_F(StartTest, RuntimeControllersFollowTheLibrary)
    {
        // Counts how often something asks to keep the host awake.
        struct Inhibitor : IdleSleepInhibitor {
            int made = 0;
            std::unique_ptr<IdleSleepAssertion> create(const std::string&) override
            {
                ++made;
                return std::make_unique<IdleSleepAssertion>();
            }
        };
        addBundle(config(GuestOS::linux, "VM"));
        makeModel();
        SleepCoordinator sleep(time.queue);
        MemoryBalloonController balloon(time.queue);
        auto inhibitor = std::make_shared<Inhibitor>();
        // Declared after the coordinator and the balloon controller it is given by reference, so
        // it is destroyed before them.
        auto controllers = RuntimeControllers::connect(*model, sleep, balloon, inhibitor, false);
        auto vm = item("VM");
        model->start(vm, false);
        settle();
        ASSERT_EQ(vm->runner()->state(), VMState::running);
        ASSERT_EQ(sleep.items().size(), 1u);
        EXPECT_TRUE(sleep.itemWithID(vm->id()));
        EXPECT_TRUE(controllers.autoPause->lastInput(vm->id())) << "the idle clock started with the run";
        EXPECT_GE(inhibitor->made, 1) << "a running VM keeps the host awake";

        // Host sleep pauses the VM; a VM stopped before the wake is forgotten.
        sleep.willSleep();
        settle();
        EXPECT_EQ(vm->runner()->state(), VMState::paused);
        EXPECT_EQ(sleep.tracker.pausedForSleep, std::set { vm->id() });
        model->perform(VMAction::forceStop, vm);
        settle();
        // Left in this set, the stopped VM would still be listed as one to take up again when the
        // host wakes.
        EXPECT_TRUE(sleep.tracker.pausedForSleep.empty());
        EXPECT_FALSE(controllers.autoPause->lastInput(vm->id()));
    }

    TEST_F(StartTest, CancellingAnInstallAsksThenDropsItsDownloadAndTheVM)
    {
        auto made = config(GuestOS::linux, "Installing");
        InstallSource source;
        source.title = "Distro";
        // Points at this computer, so the test needs no network.
        source.remoteURL = "http://127.0.0.1:9/distro.iso";
        made.pendingInstall = PendingInstall { source, std::nullopt };
        addBundle(made);
        // Paused, so that the launch doesn't start it.
        installs->setPaused(made.id, true);
        makeModel();
        auto vm = item("Installing");
        ASSERT_TRUE(vm);
        EXPECT_TRUE(installs->tasks.empty());
        fs::create_directories(cache.root);
        // Named by the cache's own rule, or the cancellation wouldn't find it. The JSON file
        // beside it belongs to the same partial download and has to go with it.
        auto partial = cache.root / (ImageCache::fileName(*source.remoteURL) + ".download");
        std::ofstream(partial) << "half an image";
        std::ofstream(partial.string() + ".json") << "{}";
        std::vector<UUID> deleted;
        // Only notes the request, so the bundle itself isn't removed in this test.
        model->services.requestDelete
            = [&](const std::shared_ptr<VMItem>& item, VMRemovalMode) { deleted.push_back(item->id()); };

        auto title = InstallCancellation::prompt("Installing", true).title;
        // Button 0 keeps installing. The partial file, the pause and the VM all have to be as they
        // were.
        prompter.answer(title, 0);
        model->cancelInstall(vm);
        EXPECT_TRUE(fs::exists(partial));
        EXPECT_TRUE(deleted.empty());
        EXPECT_TRUE(installs->isPaused(made.id));
        EXPECT_EQ(prompter.asked.back().alert.returnButton, 0u) << "Return keeps installing";
        EXPECT_TRUE(prompter.asked.back().alert.buttons[1].destructive);

        prompter.answers.clear();
        prompter.answer(title, 1);
        model->cancelInstall(vm);
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(partial.string() + ".json"));
        EXPECT_EQ(deleted, std::vector { made.id });
        // The pause is forgotten in both places, the running installs and the saved preferences.
        // Otherwise the ID of a VM that is gone would stay in the preferences.
        EXPECT_FALSE(installs->isPaused(made.id));
        EXPECT_TRUE(AppPreferences::pausedDownloads(preferences).empty());
    }

    // At exit the application's main queue goes while something may still hold the model.
    TEST_F(StartTest, AStoppedModelPostsNoFolderChangeToItsQueue)
    {
        // On the heap, so that it can be destroyed while the model is still there.
        auto queue = std::make_unique<MainQueue>();
        // Built directly instead of through makeModel, because it needs a queue that can go away
        // and has to watch real folders.
        auto watched = AppModel::make({ .prompter = prompter,
            .windows = windows,
            .preferences = preferences,
            .queue = *queue,
            .activity = activity,
            .installs = installs,
            .driverFactory = factory,
            .host = HostInfo { 8, 16384, CPUArch::arm64, OSVersion {} },
            .userInitiated = &background,
            .utility = &background,
            .sleepCoordinator = nullptr,
            .watchFolders = true });
        auto deadline = std::chrono::steady_clock::now() + 20s;
        // Nothing else runs this queue, so it is drained by hand until the library has loaded, for
        // 20 seconds of real time at most.
        while (!watched->ready.isDone() && std::chrono::steady_clock::now() < deadline) {
            queue->drain();
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(watched->ready.isDone());
        // Without a watched folder there would be no change to report, and the test would pass
        // without testing anything.
        ASSERT_FALSE(watched->watchedFolders().empty());

        // The order is the point: once stopTasks has returned, nothing of the model may post to
        // the queue, which is destroyed next. The folder made after that is the change that would
        // have been posted.
        watched->stopTasks();
        queue.reset();
        fs::create_directories(libraryFolder() / "Elsewhere.quillmoor");
        // Past the watcher's quiet period.
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(watched->runningTasks(), 0);
    }
}
}

namespace qm::testing {
namespace {

    // A shut down or restart a person asked for, that the guest ignores, is said where they asked,
    // with Force Stop offered; requests the window's close, the quit or the tool make have their
    // own answers and get none from here.
    TEST_F(StartTest, AnIgnoredShutDownOrRestartThatAPersonAskedForIsSaid)
    {
        addBundle(config(GuestOS::linux, "Stubborn"));
        makeModel();
        auto vm = item("Stubborn");
        // The request's clock is the runner's.
        vm->runner()->now = [this] { return time.date; };
        // The script belongs to the machine of one run, so it has to be set again after each
        // start, and only once the machine is there.
        auto startIgnoring = [&] {
            model->start(vm, false);
            ASSERT_TRUE(runUntil([&] { return vm->runner()->state() == VMState::running; }));
            factory->machine->script.guestHonorsStopRequest = false;
        };
        const std::string shutDownTitle = "\u201C\u2068Stubborn\u2069\u201D Didn't Shut Down";
        const std::string restartTitle = "\u201C\u2068Stubborn\u2069\u201D Didn't Restart";
        startIgnoring();

        // Button 1 is Keep Running.
        prompter.answer(shutDownTitle, 1);
        model->perform(VMAction::shutDown, vm);
        // The guest gets 60 seconds: at 59 nothing is said, and one second more brings the
        // question.
        time.advance(std::chrono::seconds(59));
        EXPECT_TRUE(prompter.asked.empty()) << "nothing is said while the guest may still act";
        time.advance(std::chrono::seconds(1));
        ASSERT_EQ(prompter.askedTitles(), std::vector { shutDownTitle });
        auto& asked = prompter.asked.back();
        EXPECT_TRUE(asked.sheet);
        EXPECT_EQ(asked.vm, vm->id());
        EXPECT_EQ(asked.alert.informativeText,
            "The guest didn't respond to the request. Force Stop is like pulling the plug: unsaved work in the VM is "
            "lost.");
        EXPECT_EQ(
            asked.alert.buttons, (std::vector<Alert::Button> { { "Force Stop", true }, { "Keep Running", false } }));
        // Dismissing the question counts as Keep Running, so the guest only loses its power when
        // Force Stop is chosen outright.
        EXPECT_EQ(asked.alert.cancelButton, 1u);
        EXPECT_EQ(vm->runner()->state(), VMState::running) << "Keep Running leaves it running";

        prompter.answer(restartTitle, 0);
        // Sent to the same run, which still ignores requests. The question before it changed
        // nothing, so a new request gets its own 60 seconds.
        model->perform(VMAction::restart, vm);
        time.advance(std::chrono::seconds(60));
        settle();
        EXPECT_EQ(prompter.askedTitles(), (std::vector { shutDownTitle, restartTitle }));
        EXPECT_EQ(vm->runner()->state(), VMState::stopped) << "Force Stop stopped it";

        // The window's close, the quit and the tool say it themselves.
        startIgnoring();
        model->shutDownToClose(vm);
        time.advance(std::chrono::seconds(60));
        // The tool's way in: it calls the runner directly and brings its own limit of 30 seconds.
        vm->runner()->shutDown(30);
        time.advance(std::chrono::seconds(30));
        // Shut down, restart, the window's close and the tool's request make four. The count goes
        // on across the two runs, and a request lapses whether or not anyone is told.
        EXPECT_EQ(vm->runner()->droppedShutDownCount(), 4) << "both lapsed, as the two before";
        EXPECT_EQ(prompter.asked.size(), 2u);
        EXPECT_TRUE(prompter.unexpected.empty());
        model->perform(VMAction::forceStop, vm);
        settle();
    }

    // The question about an ignored request is about that run. A guest that powers off while it is
    // open ends the run, and the question closes as Keep Running: a Force Stop from it never
    // reaches the run started since. A question still open is answered on the run it asked about.
    TEST_F(StartTest, AnIgnoredRequestsQuestionEndsWithItsRun)
    {
        addBundle(config(GuestOS::linux, "Stubborn"));
        makeModel();
        // The question has to stay open while the guest powers off, so it isn't answered for now.
        prompter.holdClosableSheets = true;
        auto vm = item("Stubborn");
        vm->runner()->now = [this] { return time.date; };
        auto startIgnoring = [&] {
            model->start(vm, false);
            ASSERT_TRUE(runUntil([&] { return vm->runner()->state() == VMState::running; }));
            factory->machine->script.guestHonorsStopRequest = false;
        };
        struct Case {
            const char* name;
            VMAction asked;
            std::string title;
        };
        for (auto& c : { Case { "shut down", VMAction::shutDown, "\u201C\u2068Stubborn\u2069\u201D Didn't Shut Down" },
                 Case { "restart", VMAction::restart, "\u201C\u2068Stubborn\u2069\u201D Didn't Restart" } }) {
            SCOPED_TRACE(c.name);
            startIgnoring();
            // Tells this run from the next, which the state can't: both are simply running.
            auto firstRun = vm->runner()->runNumber();
            model->perform(c.asked, vm);
            time.advance(std::chrono::seconds(60));
            settle();
            ASSERT_EQ(prompter.held.size(), 1u);
            EXPECT_EQ(prompter.held.front()->alert.messageText, c.title);

            // The guest powers off by itself, and the VM runs again: started anew, or for the
            // restart, the restart going ahead late.
            factory->machine->simulateGuestPowerOff();
            ASSERT_TRUE(
                runUntil([&] { return vm->runner()->runNumber() != firstRun || !isActive(vm->runner()->state()); }));
            EXPECT_TRUE(prompter.held.empty()) << "the question closed with its run";
            if (c.asked == VMAction::restart) {
                ASSERT_TRUE(runUntil([&] { return vm->runner()->state() == VMState::running; }));
                // The restart has already made a new machine, which would obey requests. After a
                // shut down the VM has to be started first, which startIgnoring does.
                factory->machine->script.guestHonorsStopRequest = false;
            } else {
                startIgnoring();
            }
            EXPECT_NE(vm->runner()->runNumber(), firstRun);
            settle();
            EXPECT_EQ(vm->runner()->state(), VMState::running) << "the new run keeps running";

            // On a run that still goes, Force Stop stops it.
            model->perform(VMAction::shutDown, vm);
            time.advance(std::chrono::seconds(60));
            settle();
            ASSERT_EQ(prompter.held.size(), 1u);
            // Answers the open question with its first button, Force Stop. It also leaves the VM
            // stopped for the next round.
            prompter.answerHeld(0, 0);
            EXPECT_TRUE(runUntil([&] { return vm->runner()->state() == VMState::stopped; }));
        }
        EXPECT_TRUE(prompter.unexpected.empty());
    }

}
}
