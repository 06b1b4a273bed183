/*
 * Tests the queries and actions twice: by direct calls on the fixture's queue, and through
 * AutomationBus on a private D-Bus daemon with real clients. Both fixtures share a library of two
 * VMs, one with an accented name. Work runs only while a test pumps the queue, so `run` and `call`
 * both pump until their result is there. A bus client blocks while it waits, so it gets a thread
 * of its own. Questions go to a prompter whose answers a test sets in advance; one left unanswered
 * counts as declined.
 */
#include "Platform/Testing/PrivateBus.h"
#include "QuillmoorKit/AppControl/AppControlFixture.h"
#include "QuillmoorKit/AppControl/AutomationBus.h"

#include <future>

#if QUILLMOOR_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

namespace qm::testing {
namespace {

    struct AutomationTest : AppControlFixture {
        std::unique_ptr<AutomationActions> actions;

        // The accented name is there for the search that ignores accents, and the version "12"
        // shows up as "Linux 12" in the entity. The actions keep a reference to the dispatcher, so
        // they are made after it.
        void SetUp() override
        {
            AppControlFixture::SetUp();
            auto accented = config(GuestOS::linux, "Débian Web Box");
            accented.osVersion = "12";
            addBundle(accented);
            addBundle(config(GuestOS::windows, "Office"));
            makeDispatcher();
            actions = std::make_unique<AutomationActions>(*dispatcher);
        }
        // Starts the task and pumps the queue until it is done. result() passes on what the task
        // threw, which is why tests can wrap `run` in EXPECT_THROW. The check is an EXPECT because
        // gtest's ASSERT macros can't be used in a function that returns a value.
        template <typename T> T run(Task<T> task)
        {
            task.start(time.queue);
            EXPECT_TRUE(runUntil([&] { return task.isDone(); }, std::chrono::milliseconds(100)));
            return task.result();
        }
        std::vector<std::string> names(const std::vector<VMEntity>& entities)
        {
            std::vector<std::string> list;
            for (auto& entity : entities)
                list.push_back(entity.name);
            return list;
        }
    };

    TEST_F(AutomationTest, EntityQueries)
    {
        auto web = item("Débian Web Box");
        auto all = actions->suggestedEntities();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0], (VMEntity { web->id(), "Débian Web Box", "Linux 12", "stopped" }));
        EXPECT_EQ(all[1].system, "Windows");
        // An unknown identifier is left out and a repeated one gives a single entity.
        EXPECT_EQ(names(actions->entities({ UUID::random(), web->id(), web->id() })),
            std::vector<std::string> { "Débian Web Box" });
        // Order, case, accents and double spaces don't matter: "box" and "DEBIAN" are both found
        // in "Débian Web Box".
        EXPECT_EQ(names(actions->entitiesMatching("box  DEBIAN")), std::vector<std::string> { "Débian Web Box" });
        // Blank text has no words to fail on, so both VMs match. In the next check each word fits
        // a different VM, and since no single name holds both, nothing matches.
        EXPECT_EQ(actions->entitiesMatching("   ").size(), 2u);
        EXPECT_TRUE(actions->entitiesMatching("web office").empty());
    }

    // One VM goes through start, snapshot, pause and stop, so the order of the steps matters: each
    // relies on the state the one before it left.
    TEST_F(AutomationTest, ActionsRunThroughTheDispatcher)
    {
        auto web = item("Débian Web Box");
        EXPECT_TRUE(actions->runningVMs().empty());
        EXPECT_EQ(run(actions->start(web->id().text(), false)), "Started “Débian Web Box”.");
        EXPECT_TRUE(windows.shown.empty()) << "Show Window off starts headless";
        EXPECT_EQ(run(actions->takeSnapshot(web->id().text(), std::nullopt)),
            "Took snapshot “Snapshot 1” of “Débian Web Box”.");
        // The automation has no pause action, so the dispatcher is used directly. The paused VM
        // must still be listed, as "paused" is one of runningStates.
        run(dispatcher->pause(web));
        EXPECT_EQ(names(actions->runningVMs()), std::vector<std::string> { "Débian Web Box" }) << "paused counts";
        // Caught by hand because the text is checked as well as the type. ADD_FAILURE marks the
        // test as failed if the call returns normally.
        try {
            run(actions->ipAddress(web->id().text()));
            ADD_FAILURE() << "no address is known";
        } catch (const QuillmoorIntentError& error) {
            EXPECT_EQ(error.message(), "“Débian Web Box” has no IP address yet. Wait for it to finish starting.");
        }
        EXPECT_EQ(run(actions->shutDown(web->id().text(), true)), "Stopped “Débian Web Box”.");
    }

    // Goes through the questions in order: how to delete, then whether to. Titles are matched in
    // full, including the invisible isolate characters U+2068 and U+2069 that the questions put
    // around the VM's name; the final reply has none.
    TEST_F(AutomationTest, DeletingAsksHowAndWhetherFirst)
    {
        auto office = item("Office")->id().text();
        // Nothing is prepared for the first question, so it is declined and the confirmation is
        // not reached: one title is asked in all.
        EXPECT_THROW(run(actions->deleteVM(office, std::nullopt, false)), AutomationCancelled);
        EXPECT_EQ(prompter.askedTitles(), std::vector<std::string> { "Delete permanently, or move to the Trash?" });

        // Answer 1 picks the Trash, and the confirmation that follows is left unanswered. Its
        // first button isn't marked destructive, unlike the one for permanent deletion below.
        prompter.answer("Delete permanently, or move to the Trash?", 1);
        EXPECT_THROW(run(actions->deleteVM(office, std::nullopt, false)), AutomationCancelled);
        EXPECT_EQ(prompter.askedTitles().back(), "Move “\u2068Office\u2069” to the Trash?");
        EXPECT_FALSE(prompter.asked.back().alert.buttons[0].destructive);

        EXPECT_THROW(run(actions->deleteVM(office, DeleteVMMode::permanently, true)), AutomationCancelled);
        EXPECT_EQ(prompter.askedTitles().back(), "Delete “\u2068Office\u2069” permanently? This can't be undone.");
        EXPECT_EQ(prompter.asked.back().alert.buttons[0], (Alert::Button { "Delete", true }));

        // Both start with values that the checks below would reject, so the test passes only if
        // the handler ran and set them.
        std::optional<VMRemovalMode> sent;
        bool deletedInstallers = true;
        // Stands in for the real removal and records what it was asked to do. It captures locals
        // by reference, which holds because `run` finishes the task before the test returns. The
        // 2'000'000'000 it reports appears as "2 GB" in the reply.
        dispatcher->removalHandler = [&](std::shared_ptr<VMItem>, VMRemovalMode mode,
                                         bool deleteInstallers) -> Task<ControlDispatcher::RemovalOutcome> {
            sent = mode;
            deletedInstallers = deleteInstallers;
            co_return ControlDispatcher::RemovalOutcome { "Moved “Office” to the Trash.", 2'000'000'000, 1 };
        };
        prompter.answer("Move “\u2068Office\u2069” to the Trash?", 0);
        EXPECT_EQ(run(actions->deleteVM(office, DeleteVMMode::moveToTrash, true)),
            "Moved “Office” to the Trash. Kept its downloaded installer (2 GB).");
        EXPECT_EQ(sent, VMRemovalMode::trash);
        // The flag is turned round on the way: keeping the installer at the action means not
        // deleting it at the handler.
        EXPECT_FALSE(deletedInstallers);
    }

#if QUILLMOOR_HAVE_SDBUS
    // The automation on a private bus, called by clients as a script would call it.
    struct AutomationOnBusTest : AutomationTest {
        std::unique_ptr<PrivateBus> daemon;
        std::unique_ptr<AutomationBus> bus;

        // GTEST_SKIP and the ASSERT macros return from here and keep the test body from running.
        // The bus works on the fixture's queue, so its calls advance only when a test pumps that
        // queue.
        void SetUp() override
        {
            AutomationTest::SetUp();
            if (!std::filesystem::exists("/usr/bin/dbus-daemon"))
                GTEST_SKIP() << "dbus-daemon is not installed";
            daemon = std::make_unique<PrivateBus>(folder.path());
            ASSERT_FALSE(daemon->address.empty());
            bus = std::make_unique<AutomationBus>(*actions, time.queue);
            ASSERT_TRUE(bus->start(daemon->address));
        }
        // The bus goes first, so that it can send its last replies while the daemon is still
        // there. After a skipped set-up both pointers are null and resetting them does nothing.
        void TearDown() override
        {
            bus.reset();
            daemon.reset();
            AutomationTest::TearDown();
        }

        struct Answer {
            std::string text, errorName, errorMessage;
            std::vector<std::string> names;
        };
        // One call on a client connection of its own, with the main queue run until it is answered.
        template <typename... Arguments> Answer call(const char* method, const char* signature, Arguments... arguments)
        {
            // The client blocks until its reply comes, and the reply needs this thread to run the
            // main queue, so a call made directly here would wait for itself. The arguments end up
            // in a C variadic call: texts must be passed as const char* and booleans as int. Their
            // strings stay valid because the caller waits for the result.
            auto calling = std::async(std::launch::async, [this, method, signature, arguments...] {
                Answer answer;
                sd_bus* client = nullptr;
                sd_bus_error error = SD_BUS_ERROR_NULL;
                sd_bus_message* reply = nullptr;
                if (sd_bus_new(&client) < 0 || sd_bus_set_address(client, daemon->address.c_str()) < 0
                    || sd_bus_set_bus_client(client, 1) < 0 || sd_bus_start(client) < 0) {
                    // A failed connection is reported as an error name, so it shows up in the
                    // comparison of whichever test made the call.
                    answer.errorName = "no client connection";
                } else if (sd_bus_call_method(client, AutomationBus::busName, AutomationBus::objectPath,
                               AutomationBus::interfaceName, method, &error, &reply, signature, arguments...)
                    < 0) {
                    answer.errorName = error.name ? error.name : "";
                    answer.errorMessage = error.message ? error.message : "";
                } else if (sd_bus_message_peek_type(reply, nullptr, nullptr) > 0) {
                    // The type of the first value tells the two reply shapes apart: 's' is an
                    // action's sentence, anything else is read as the list of entities. An empty
                    // list leaves `names` empty.
                    char type = 0;
                    sd_bus_message_peek_type(reply, &type, nullptr);
                    if (type == 's') {
                        const char* text = nullptr;
                        sd_bus_message_read(reply, "s", &text);
                        answer.text = text;
                    } else {
                        sd_bus_message_enter_container(reply, 'a', "(ssss)");
                        const char *id, *name, *system, *state;
                        // The read gives 0 at the end of the array, which ends the loop.
                        while (sd_bus_message_read(reply, "(ssss)", &id, &name, &system, &state) > 0)
                            answer.names.push_back(name);
                    }
                }
                sd_bus_message_unref(reply);
                sd_bus_error_free(&error);
                sd_bus_flush_close_unref(client);
                return answer;
            });
            EXPECT_TRUE(runUntil([&] { return calling.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                std::chrono::milliseconds(50)))
                << method;
            // Waits for the client's thread even after a failed expectation, so the thread doesn't
            // go on using the fixture once the test is over.
            return calling.get();
        }
    };

    // A VM can be given by identifier or by name, and both are used here. Office stays stopped, so
    // suspending it is refused with the dispatcher's own sentence under failureError. Declining
    // has a different error name, and a wrong mode gets D-Bus's standard one.
    TEST_F(AutomationOnBusTest, TheActionsAnswerOnTheSessionBus)
    {
        auto web = item("Débian Web Box")->id().text();
        EXPECT_EQ(call("FindVirtualMachines", "s", "web").names, std::vector<std::string> { "Débian Web Box" });
        EXPECT_EQ(call("SuggestedVirtualMachines", "").names.size(), 2u);
        EXPECT_TRUE(call("GetRunningVirtualMachines", "").names.empty());
        EXPECT_EQ(call("StartVirtualMachine", "sb", web.c_str(), 0).text, "Started “Débian Web Box”.");
        EXPECT_EQ(call("GetRunningVirtualMachines", "").names, std::vector<std::string> { "Débian Web Box" });
        auto refused = call("SuspendVirtualMachine", "s", "Office");
        EXPECT_EQ(refused.errorName, AutomationBus::failureError);
        EXPECT_EQ(refused.errorMessage, "Only a running or paused VM can be suspended.");
        auto declined = call("DeleteVirtualMachine", "ssb", "Office", "permanently", 0);
        EXPECT_EQ(declined.errorName, AutomationBus::cancelledError);
        EXPECT_EQ(call("DeleteVirtualMachine", "ssb", "Office", "sideways", 0).errorName,
            "org.freedesktop.DBus.Error.InvalidArgs");
        EXPECT_EQ(call("ShutDownVirtualMachine", "sb", web.c_str(), 1).text, "Stopped “Débian Web Box”.");

        // Joining makes the thread no longer joinable, which is what isRunning looks at. TearDown
        // stops the bus a second time and finds nothing to do.
        bus->stop();
        EXPECT_FALSE(bus->isRunning());
    }

    // The prompter makes two more calls while the delete question is open, pumping the queue from
    // inside the pumping of the first call. Both are answered because the open question holds
    // neither the bus's thread nor the queue.
    TEST_F(AutomationOnBusTest, OtherCallsAreAnsweredWhileAQuestionIsOpen)
    {
        std::vector<Answer> meanwhile;
        prompter.whileOpen = [&](const Alert&) {
            meanwhile.push_back(call("FindVirtualMachines", "s", "office"));
            meanwhile.push_back(call("GetRunningVirtualMachines", ""));
        };
        prompter.answer("Delete “\u2068Office\u2069” permanently? This can't be undone.", 1);
        EXPECT_EQ(
            call("DeleteVirtualMachine", "ssb", "Office", "permanently", 0).errorName, AutomationBus::cancelledError);
        ASSERT_EQ(meanwhile.size(), 2u);
        EXPECT_EQ(meanwhile[0].errorName, "");
        EXPECT_EQ(meanwhile[0].names, std::vector<std::string> { "Office" });
        EXPECT_EQ(meanwhile[1].errorName, "");
    }

    // The VM is looked up before any question, so a wrong name gives an error and leaves the
    // prompter untouched.
    TEST_F(AutomationOnBusTest, AVMThatIsNotThereIsNotAskedAbout)
    {
        auto missing = call("DeleteVirtualMachine", "ssb", "Nobody", "", 0);
        EXPECT_EQ(missing.errorName, AutomationBus::failureError);
        EXPECT_EQ(missing.errorMessage, "No VM is called “Nobody”. Run “quillmoor list” to see them.");
        EXPECT_TRUE(prompter.asked.empty());
    }

    TEST_F(AutomationOnBusTest, OverLongTextsAreRefused)
    {
        auto web = item("Débian Web Box")->id().text();
        // 256 letters are one over the limit and get counted. The megabyte is far beyond the
        // 16320-byte bound and is refused without a count.
        const std::string megabyte(1 << 20, 'x'), longName(256, 'x');
        // 255 letters of two bytes each make 510 bytes, which is more than 255 bytes but exactly
        // 255 characters, so this name must be accepted at the end.
        std::string accented;
        for (int i = 0; i < 255; ++i)
            accented += "é";
        const std::string nameRefusal = "The VM name is too long. Use 255 characters or fewer.";
        struct Case {
            const char* what;
            std::function<Answer()> calling;
            std::string error;
        };
        // One row for each argument that is held to the length limit, apart from the mode, which
        // is tested below. The calls are wrapped in functions so that each is made in the loop,
        // next to its own checks.
        const Case cases[] = {
            { "a title of 1 MiB", [&] { return call("TakeSnapshot", "ss", web.c_str(), megabyte.c_str()); },
                "The snapshot name is too long. Use 255 characters or fewer." },
            { "start", [&] { return call("StartVirtualMachine", "sb", longName.c_str(), 1); }, nameRefusal },
            { "shut down", [&] { return call("ShutDownVirtualMachine", "sb", longName.c_str(), 0); }, nameRefusal },
            { "suspend", [&] { return call("SuspendVirtualMachine", "s", megabyte.c_str()); }, nameRefusal },
            { "snapshot", [&] { return call("TakeSnapshot", "ss", longName.c_str(), ""); }, nameRefusal },
            { "delete", [&] { return call("DeleteVirtualMachine", "ssb", longName.c_str(), "", 0); }, nameRefusal },
            { "address", [&] { return call("GetIPAddressOfVirtualMachine", "s", longName.c_str()); }, nameRefusal },
            { "search", [&] { return call("FindVirtualMachines", "s", longName.c_str()); },
                "The search text is too long. Use 255 characters or fewer." },
        };
        for (auto& row : cases) {
            auto answer = row.calling();
            EXPECT_EQ(answer.errorName, AutomationBus::failureError) << row.what;
            EXPECT_EQ(answer.errorMessage, row.error) << row.what;
        }
        EXPECT_TRUE(prompter.asked.empty());

        // An over-long mode gets the short message, without the megabyte repeated in it.
        auto mode = call("DeleteVirtualMachine", "ssb", "Office", megabyte.c_str(), 0);
        EXPECT_EQ(mode.errorName, "org.freedesktop.DBus.Error.InvalidArgs");
        EXPECT_EQ(mode.errorMessage, "The mode is \"permanently\" or \"moveToTrash\".");

        // Characters are counted, not bytes.
        EXPECT_EQ(call("TakeSnapshot", "ss", web.c_str(), accented.c_str()).text,
            "Took snapshot “" + accented + "” of “Débian Web Box”.");
    }

    // No socket exists at this path, so connecting fails and start undoes its steps. The test uses
    // the plain fixture because it needs no daemon, so it also runs where dbus-daemon isn't
    // installed.
    TEST_F(AutomationTest, WithoutASessionBusNothingIsOffered)
    {
        AutomationBus bus(*actions, time.queue);
        EXPECT_FALSE(bus.start("unix:path=/nonexistent/quillmoor-test-bus"));
        EXPECT_FALSE(bus.isRunning());
    }
#endif

}
}
