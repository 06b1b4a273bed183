/*
 * Drives the quillmoor tool, and raw socket peers, against a ControlServer living in the test's
 * own process. Requests arrive over a Unix socket but are answered on the main queue, which runs
 * when the test thread drains it. So whatever blocks on a reply sits on another thread, while the
 * test thread pumps the queue until that thread's future is ready. The tool and the server find
 * the same socket because both derive its path from one data folder. Checks cover the tool's exit
 * status and words, the raw JSON replies, the kept `list` reply, and what happens as the server
 * stops or can't start.
 */
#include "Platform/Process/ChildProcess.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TestData.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/AppControl/AppControlFixture.h"
#include "QuillmoorKit/AppControl/ControlServer.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/EngineDriver/RealQEMUTestEngine.h"
#include "QuillmoorKit/Runtime/EngineDriverFactory.h"

#include <atomic>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;

    // The status stays -1 with empty output when the program couldn't be run at all. That also
    // passes a check for a nonzero status, which is why the tests expecting a refusal mostly look
    // for its words too.
    struct Ran {
        int status = -1;
        std::string output;
    };

    // Runs a program with XDG_DATA_HOME set, its standard output and error captured together.
    Ran run(const std::vector<std::string>& arguments, const fs::path& dataHome)
    {
        // env -i: the program sees only these variables, none of ours.
        std::vector<std::string> words { "/usr/bin/env", "-i", "XDG_DATA_HOME=" + dataHome.string(), "LANG=C.UTF-8",
            "PATH=/usr/bin:/bin" };
        words.insert(words.end(), arguments.begin(), arguments.end());
        try {
            // The whole command goes through env, so a tool path that doesn't exist shows up as
            // env's own nonzero status and message rather than as an exception here.
            auto ran = runProgramWithInput(words);
            return { ran.status, std::move(ran.output) };
        } catch (const std::system_error&) {
            return {};
        }
    }

    // The real tool, while `pump` keeps the main queue going.
    Ran cli(std::vector<std::string> arguments, const fs::path& dataHome,
        const std::function<bool(const std::function<bool()>&)>& pump)
    {
#ifndef QUILLMOOR_CLI_PATH
        ADD_FAILURE() << "the quillmoor tool wasn't built";
        return {};
#else
        arguments.insert(arguments.begin(), QUILLMOOR_CLI_PATH);
        // The tool blocks until the server answers, and the answer needs the main queue, so the
        // tool runs on its own thread. The lambda borrows `arguments` and `dataHome`; both outlive
        // it because get() below waits for it to end.
        auto running = std::async(std::launch::async, [&] { return run(arguments, dataHome); });
        // Polls with a zero wait, so the check itself never holds up the queue. If the pump gives
        // up, the expectation fails, yet get() still waits for the program to end.
        EXPECT_TRUE(pump([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return running.get();
#endif
    }

    // The real tool against a real socket served by the dispatcher on the test's main queue.
    struct ControlServerTest : AppControlFixture {
        // Handed to the tool as XDG_DATA_HOME and to ControlSocketPath::resolve for the server.
        // The two must stay the same folder, or the tool looks for a socket nobody serves.
        fs::path dataHome;
        std::unique_ptr<ControlServer> server;

        void SetUp() override
        {
            AppControlFixture::SetUp();
            dataHome = folder.path() / "data";
        }
        void TearDown() override
        {
            // The server was given the fixture's dispatcher and queue, so it stops before the
            // fixture takes itself down. It is null in tests that don't call serve().
            if (server)
                server->stop();
            AppControlFixture::TearDown();
        }
        void serve()
        {
            // Comes first because the next line dereferences `dispatcher`. Bundles a test wants in
            // its first list are added before serve() is called.
            makeDispatcher();
            server = std::make_unique<ControlServer>(*dispatcher, time.queue);
            server->start(ControlSocketPath::resolve(dataHome, ::getuid()));
            // A failed ASSERT here leaves serve() alone, not the test that called it, so that test
            // goes on and may report further failures that follow from this one.
            ASSERT_TRUE(server->isRunning()) << server->startFailure().value_or("");
        }
        Ran cli(std::vector<std::string> arguments)
        {
#ifndef QUILLMOOR_CLI_PATH
            ADD_FAILURE() << "the quillmoor tool wasn't built";
            return {};
#else
            arguments.insert(arguments.begin(), QUILLMOOR_CLI_PATH);
            // Same arrangement as the free cli() above, with the fixture's own runUntil draining
            // the queue while the tool waits on its thread.
            auto running = std::async(std::launch::async, [&] { return run(arguments, dataHome); });
            EXPECT_TRUE(runUntil([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                std::chrono::milliseconds(50), std::chrono::seconds(120)));
            return running.get();
#endif
        }
        // One raw request line, as a peer that isn't the tool would send it, answered meanwhile.
        std::future<std::string> ask(const std::string& line)
        {
            // `line` is copied because the caller's string may be gone before the thread reads it.
            // The future comes from std::async, so destroying it waits for the exchange to end: a
            // test that drops it unanswered blocks there.
            return std::async(std::launch::async, [this, line] {
                int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                auto path = ControlSocketPath::resolve(dataHome, ::getuid()).string();
                // snprintf keeps the path within sun_path and ends it with a null, where a plain
                // copy could run past the array.
                std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
                std::string reply;
                // When nothing listens, the reply stays empty instead of raising an error, so the
                // failure shows where the caller reads the reply.
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                    // The newline ends the request: the protocol is one line each way.
                    auto sent = line + "\n";
                    [[maybe_unused]] auto written = ::write(fd, sent.data(), sent.size());
                    char buffer[4096];
                    ssize_t count;
                    // Reads until the peer closes or an error comes, not until a newline. The
                    // future therefore turns ready once the server has closed the connection, and
                    // the reply keeps its trailing newline.
                    while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
                        reply.append(buffer, size_t(count));
                }
                ::close(fd);
                return reply;
            });
        }
        std::string exchange(const std::string& line)
        {
            // Must be called on the thread that drains the main queue, since runUntil below is
            // what lets the server answer.
            auto answering = ask(line);
            EXPECT_TRUE(
                runUntil([&] { return answering.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
            return answering.get();
        }
    };

    TEST_F(ControlServerTest, TheToolDrivesTheLibraryEndToEnd)
    {
        addBundle(config(GuestOS::linux, "Alpha"));
        addBundle(config(GuestOS::linux, "Beta"));
        serve();

        auto listed = cli({ "list", "--json" });
        EXPECT_EQ(listed.status, 0) << listed.output;
        EXPECT_NE(listed.output.find("\"Alpha\""), std::string::npos) << listed.output;
        EXPECT_LT(listed.output.find("\"Alpha\""), listed.output.find("\"Beta\""));

        // “alp” stands for “Alpha”: the tool accepts the beginning of a name, in any case of
        // letters, as long as it can tell which VM is meant. Beta shares no such beginning.
        auto started = cli({ "start", "alp", "--headless" });
        EXPECT_EQ(started.status, 0) << started.output;
        EXPECT_NE(started.output.find("Started “Alpha”."), std::string::npos) << started.output;
        EXPECT_EQ(item("Alpha")->runner()->state(), VMState::running);

        // Alpha runs at this point, so its settings are closed to change. The refusal has to say
        // what to do about it, not just fail.
        auto refused = cli({ "set", "Alpha", "--cpus", "4" });
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.output.find("Shut down “Alpha” first"), std::string::npos) << refused.output;

        // Taken before the CPU count changes below, so the snapshot holds the configuration with 2
        // CPUs. The restore further down depends on that order.
        auto snapshot = cli({ "snapshot", "create", "Alpha", "First" });
        EXPECT_EQ(snapshot.status, 0) << snapshot.output;
        EXPECT_NE(snapshot.output.find("Took snapshot “First” of “Alpha”."), std::string::npos) << snapshot.output;
        EXPECT_EQ(item("Alpha")->runner()->state(), VMState::running) << "the snapshot brought it back";

        auto suspended = cli({ "suspend", "Alpha" });
        EXPECT_EQ(suspended.status, 0) << suspended.output;
        // A suspended VM isn't running, but it has a saved state, so the change is still refused
        // until the caller agrees to lose that state. The message names the option that does so.
        auto set = cli({ "set", "Alpha", "--cpus", "4" });
        EXPECT_NE(set.status, 0);
        EXPECT_NE(set.output.find("--discard-saved-state"), std::string::npos) << set.output;
        set = cli({ "set", "Alpha", "--cpus", "4", "--discard-saved-state" });
        EXPECT_EQ(set.status, 0) << set.output;
        EXPECT_NE(set.output.find("Its saved state was discarded."), std::string::npos) << set.output;
        EXPECT_FALSE(item("Alpha")->hasSavedState());
        // Read from the bundle on disk, not from the model, so it proves the new count was
        // written.
        EXPECT_EQ(item("Alpha")->bundle().readConfig().spec.cpuCount, 4);

        auto snapshots = cli({ "snapshot", "list", "Alpha" });
        EXPECT_EQ(snapshots.status, 0) << snapshots.output;
        EXPECT_NE(snapshots.output.find("First"), std::string::npos) << snapshots.output;
        auto restored = cli({ "snapshot", "restore", "Alpha", "First" });
        EXPECT_EQ(restored.status, 0) << restored.output;
        // Restoring brings back the configuration as well as the disk: the count was 2 when
        // “First” was taken, was set to 4 since, and is 2 again now.
        EXPECT_EQ(item("Alpha")->bundle().readConfig().spec.cpuCount, 2);
        auto deleted = cli({ "snapshot", "delete", "Alpha", "First" });
        EXPECT_EQ(deleted.status, 0) << deleted.output;

        auto cloned = cli({ "clone", "Beta", "Gamma" });
        EXPECT_EQ(cloned.status, 0) << cloned.output;
        EXPECT_NE(cloned.output.find("Cloned “Beta” as “Gamma”."), std::string::npos) << cloned.output;

        // The export is given a folder, so the tool picks the file name itself, from the VM's
        // name. The import below relies on that name.
        auto out = folder.path() / "Out";
        fs::create_directories(out);
        auto exported = cli({ "export", "Gamma", out.string() });
        EXPECT_EQ(exported.status, 0) << exported.output;
        auto imported = cli({ "import", (out / "Gamma.quillmoorarchive").string() });
        EXPECT_EQ(imported.status, 0) << imported.output;
        // Gamma is still on the shelf, so its copy comes in numbered.
        EXPECT_NE(imported.output.find("Imported “Gamma 2”."), std::string::npos) << imported.output;

        // Beta was never started, so it can't have an address and asking is an error.
        auto address = cli({ "ip", "Beta" });
        EXPECT_NE(address.status, 0);
        EXPECT_NE(address.output.find("“Beta” isn't running."), std::string::npos) << address.output;

        // Stopping a VM that isn't running counts as done, with status 0 and a note, unlike `ip`
        // above. Alpha has been off since it was suspended.
        auto stopped = cli({ "stop", "Alpha" });
        EXPECT_EQ(stopped.status, 0) << stopped.output;
        EXPECT_NE(stopped.output.find("“Alpha” isn't running."), std::string::npos) << stopped.output;
    }

    // The tool lists the moment the application it started answers, while the library is still
    // read: the reply, and the one kept after it, name the library's VMs. The library's scan is
    // held until the request is on the main queue, so the list can't come after it by luck.
    TEST_F(ControlServerTest, AListWhileTheLibraryLoadsNamesItsVMs)
    {
        addBundle(config(GuestOS::linux, "Early"));
        std::promise<void> gate;
        // Queued ahead of the model's own background work, so the scan waits behind it. share()
        // turns the future into a shared_future, which the lambda can hold and copy.
        background.async([held = gate.get_future().share()] { held.wait(); });
        // A promise takes its value once and throws on a second set_value. open() is called by the
        // test and again by the guard below, so the exchange lets just the first call through.
        std::atomic<bool> opened = false;
        auto open = [&] {
            if (!opened.exchange(true))
                gate.set_value();
        };
        // Opens the gate on every way out of the test, a failed ASSERT included. It is declared
        // after `gate` and `opened`, so it is destroyed while both still exist.
        struct Opens {
            std::function<void()> open;
            ~Opens() { open(); }
        } opens { open };
        makeModel({ 8, 16384, CPUArch::arm64, OSVersion {} }, false, false);
        serve();
        // Clears what starting up left on the queue, so that ready work seen later is a sign of
        // the request arriving.
        while (time.queue.drain() > 0) { }
        ASSERT_FALSE(model->ready.isDone());

        auto list = R"({"version": 1, "command": "list"})";
        auto asking = ask(list);
        auto answered = [&] { return asking.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Watches the queue without draining it. Draining here could answer the request before the
        // gate opens, and the test would no longer show a list asked for during the load.
        while (!time.queue.hasReadyWork() && !answered() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(time.queue.hasReadyWork() || answered()) << "the request never reached the application";
        open();
        ASSERT_TRUE(runUntil(answered));
        // The first round takes the reply to the request that waited; the second asks anew, which
        // may be given the kept reply. asking.get() can be called once, so the second round must
        // not touch it.
        for (const char* asked : { "first", "again" }) {
            SCOPED_TRACE(asked);
            auto listed = Json::parse(std::string_view(asked) == "first" ? asking.get() : exchange(list));
            ASSERT_EQ(listed["vms"].size(), 1u) << listed.dump();
            EXPECT_EQ(listed["vms"][0]["name"], "Early");
        }
        EXPECT_TRUE(model->ready.isDone());
    }

    TEST_F(ControlServerTest, RequestsTheApplicationCantTakeAreAnsweredInOneLine)
    {
        serve();
        auto unknown = Json::parse(exchange(R"({"version": 1, "command": "reboot"})"));
        EXPECT_EQ(unknown["ok"], false);
        EXPECT_EQ(unknown["error"], "Quillmoor didn't understand that request. Update the quillmoor tool.");
        auto garbage = Json::parse(exchange("not json"));
        EXPECT_EQ(garbage["error"], "Quillmoor didn't understand that request. Update the quillmoor tool.");
        // `list` is a command the application knows, so the version alone causes this refusal, and
        // it tells the person to update the app rather than the tool.
        auto newer = Json::parse(exchange(R"({"version": 2, "command": "list"})"));
        EXPECT_EQ(newer["error"], "This quillmoor tool is newer than the Quillmoor app. Update Quillmoor.");
        // No bundle was added, so the library is empty: the reply still carries `vms` as an empty
        // array instead of leaving it out.
        auto empty = Json::parse(exchange(R"({"version": 1, "command": "list"})"));
        EXPECT_EQ(empty, Json::parse(R"({"ok": true, "vms": []})"));

        server->start();
        EXPECT_TRUE(server->isRunning()) << "a second start changes nothing";
        server->stop();
        // Stopping also removes the socket file, so a later tool finds no dead socket in its
        // place.
        EXPECT_FALSE(fs::exists(ControlSocketPath::resolve(dataHome, ::getuid())));
    }

    // The application goes while a request still waits for its answer: the request is answered
    // that Quillmoor quit before it was done, by the time the server has stopped, and what the main
    // queue still held for it does nothing afterwards.
    TEST_F(ControlServerTest, ARequestStillWaitingAsTheServerStopsIsAnswered)
    {
        addBundle(config(GuestOS::linux, "Alpha"));
        serve();
        // The library must be loaded and the queue empty before the request goes out, so that the
        // request waits for the main queue and for nothing else.
        ASSERT_TRUE(runUntil([&] { return model->ready.isDone(); }));
        while (time.queue.drain() > 0) { }
        auto asking = ask(ControlCodec::encode(ControlRequest::make(ControlCommand::start, "Alpha")));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Taken: it waits for the main queue, which runs only when this test drains it.
        while (server->waitingRequests() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(server->waitingRequests(), 1u) << "the request never reached the application";
        // Called with the queue undrained since the request came in, so the server has to answer
        // by itself, without the start ever having run.
        server->stop();
        // The reply is out; the peer takes a moment to read it.
        bool answered = asking.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the server stopped with the request unanswered";
        // Drains the queue as a last resort so that get() below doesn't hang after a failure
        // already reported.
        if (!answered)
            runUntil([&] { return asking.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        auto reply = Json::parse(asking.get());
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["error"], "Quillmoor quit before it was done.");
        // Runs what the queue still held for the request. Had that work gone ahead regardless,
        // Alpha would be running at the check below.
        while (time.queue.drain() > 0) { }
        EXPECT_EQ(item("Alpha")->runner()->state(), VMState::stopped) << "started after the application went";
    }

    // The server keeps its last `list` reply while nothing it shows has changed: after every kind
    // of change the reply is still the one a fresh list gives.
    TEST_F(ControlServerTest, AKeptListReplyFollowsEveryChangeItShows)
    {
        addBundle(config(GuestOS::linux, "Alpha"));
        auto installing = config(GuestOS::windows, "Beta");
        installing.pendingInstall = PendingInstall {};
        addBundle(installing);
        serve();
        // Looks for both names because one of the changes renames Alpha to Aardvark partway
        // through the table.
        auto alpha = [&] { return item("Alpha") ? item("Alpha") : item("Aardvark"); };
        auto setPhase = [&](std::optional<InstallPhase> phase) {
            std::map<UUID, InstallPhase> phases;
            if (phase)
                phases.emplace(item("Beta")->id(), *phase);
            // Replaces the whole map, so Beta's earlier phase is dropped rather than merged.
            model->installs()->phases.set(phases);
        };
        struct Change {
            std::string name;
            std::function<void()> make;
            // Whether the list reply should differ from the one before. It is false for a change
            // in something the list leaves out.
            bool shows = true;
        };
        // The order matters, as each change starts from what the earlier ones left: windows open
        // and close on the VM started headless, and the clone uses the new name. Going from 0.25
        // to 0.75 of an install changes no reply, because the list shows that an install is under
        // way and not how far it is.
        std::vector<Change> changes = {
            { "nothing", [] {}, false },
            { "started without a window",
                [&] {
                    auto request = ControlRequest::make(ControlCommand::start, "Alpha");
                    request.headless = true;
                    send(request);
                } },
            { "a window opened", [&] { windows.setOpen(alpha()->id(), true); } },
            { "the window closed", [&] { windows.setOpen(alpha()->id(), false); } },
            { "suspended", [&] { send(ControlCommand::suspend, "Alpha"); } },
            { "settings saved",
                [&] {
                    auto changed = *alpha()->config();
                    changed.spec.cpuCount = 5;
                    alpha()->saveConfig(changed);
                } },
            { "renamed",
                [&] {
                    auto renamed = *alpha()->config();
                    renamed.spec.name = "Aardvark";
                    alpha()->saveConfig(renamed);
                } },
            { "install under way", [&] { setPhase(InstallPhase::installing(0.25)); } },
            { "install further", [&] { setPhase(InstallPhase::installing(0.75)); }, false },
            { "install failed", [&] { setPhase(InstallPhase::failed(VMProblem("Failed", "It failed."))); } },
            { "install again", [&] { setPhase(InstallPhase::installing(0.5)); } },
            { "cloned", [&] { send(ControlCommand::clone, "Aardvark", "Gamma"); } },
        };
        auto list = R"({"version": 1, "command": "list"})";
        auto previous = ControlCodec::encode(dispatcher->listReply()) + "\n";
        for (auto& change : changes) {
            SCOPED_TRACE(change.name);
            change.make();
            // Built by the dispatcher directly, without the socket, as the measure for both
            // replies below. The first exchange may make the server build its reply anew; the
            // second is the one most likely to be served from what it kept.
            auto fresh = ControlCodec::encode(dispatcher->listReply()) + "\n";
            EXPECT_EQ(exchange(list), fresh);
            EXPECT_EQ(exchange(list), fresh) << "asked again";
            EXPECT_EQ(fresh != previous, change.shows);
            previous = fresh;
        }
    }

    // Requests keep coming while the library changes, a running VM and its window included. Each
    // step renames Alpha and, once replies show that, may start or stop Beta or open or close its
    // window: a reply to a request sent after a step ended shows that step's name or a later one,
    // and with that step's name, Beta as the step left it. So a reply kept from before a change is
    // never given after it.
    TEST_F(ControlServerTest, AKeptListReplyIsNeverGivenAfterAChange)
    {
        addBundle(config(GuestOS::linux, "Alpha 0"));
        addBundle(config(GuestOS::linux, "Beta"));
        serve();
        const auto request = ControlCodec::encode(ControlRequest::make(ControlCommand::list)) + "\n";
        const auto socket = ControlSocketPath::resolve(dataHome, ::getuid());
        // The defaults describe the library before the first step: Alpha 0, with Beta stopped and
        // not headless.
        struct Shown {
            int alpha = 0;
            std::string beta = "stopped";
            bool headless = false;
        };
        // Guards `finished` and `faults`, which both threads use. `stop` and `replies` are atomics
        // and need no lock.
        std::mutex lock;
        Shown finished;
        std::atomic<bool> stop = false;
        std::atomic<int> replies = 0;
        std::vector<std::string> faults;
        std::thread client([&] {
            while (!stop) {
                Shown promised;
                {
                    // Copied before the request is sent. Whatever was published by then is the
                    // least the reply may show; copied afterwards, it could demand a step newer
                    // than the request.
                    std::lock_guard guard(lock);
                    promised = finished;
                }
                // Alpha at -1 lies below any published step, so a reply that leaves Alpha out
                // counts as stale.
                Shown seen { -1, "missing", false };
                try {
                    auto fd = UnixSocket::create();
                    UnixSocket::connect(fd.get(), socket.string());
                    UnixSocket::writeAll(fd.get(), request);
                    auto response
                        = ControlCodec::decodeResponse(UnixSocket::readLine(fd.get(), ControlSocketServer::lineLimit));
                    for (auto& vm : response.vms.value_or(std::vector<VMSummary> {})) {
                        // “Alpha ” is six characters long, so substr(6) of “Alpha 12” is “12” and
                        // the step is 12.
                        if (vm.name.starts_with("Alpha "))
                            seen.alpha = std::stoi(vm.name.substr(6));
                        if (vm.name == "Beta")
                            seen = { seen.alpha, vm.state, vm.headless };
                    }
                } catch (const std::exception& error) {
                    std::lock_guard guard(lock);
                    faults.push_back(error.what());
                    // Skips the count below, so failed exchanges don't satisfy the main thread's
                    // waits for replies.
                    continue;
                }
                auto shown = [](const Shown& s) {
                    return "Alpha " + std::to_string(s.alpha) + ", Beta " + s.beta + (s.headless ? " headless" : "");
                };
                // With step 8 promised, a reply showing 7 is stale. One showing 9 passes whatever
                // Beta is, since step 9 may still be under way, and one showing 8 must match Beta
                // exactly.
                bool stale = seen.alpha < promised.alpha
                    || (seen.alpha == promised.alpha
                        && (seen.beta != promised.beta || seen.headless != promised.headless));
                if (stale) {
                    std::lock_guard guard(lock);
                    faults.push_back(shown(seen) + " after " + shown(promised));
                }
                ++replies;
            }
        });
        auto beta = item("Beta");
        for (int k = 1; k <= 40; ++k) {
            auto alpha = item("Alpha " + std::to_string(k - 1));
            ASSERT_TRUE(alpha);
            auto renamed = *alpha->config();
            renamed.spec.name = "Alpha " + std::to_string(k);
            alpha->saveConfig(renamed);
            // Published again before Beta changes, so that only Beta's change can take it back.
            auto renamedAt = replies.load();
            // One reply may already have been on its way when the rename was saved. The client
            // asks one request at a time, so the second reply counted from here was asked for
            // after the rename.
            EXPECT_TRUE(runUntil([&] { return replies >= renamedAt + 2; }, 1ms));
            // Over eight steps Beta starts headless at 2, gains a window at 4, loses it at 5 and
            // is forced off at 7; the other steps only rename Alpha. Forty steps make five such
            // rounds.
            switch (k % 8) {
            case 2: {
                auto start = ControlRequest::make(ControlCommand::start, "Beta");
                start.headless = true;
                send(start);
                break;
            }
            case 4:
                windows.setOpen(beta->id(), true);
                break;
            case 5:
                windows.setOpen(beta->id(), false);
                break;
            case 7: {
                auto forced = ControlRequest::make(ControlCommand::stop, "Beta");
                forced.force = true;
                send(forced);
                break;
            }
            default:
                break;
            }
            // Waits out the states in between, such as starting, so that what is published next is
            // settled and a later reply can be held to it.
            ASSERT_TRUE(runUntil([&] {
                auto state = beta->runner()->state();
                return state == VMState::running || state == VMState::stopped;
            }));
            // Taken from the model, not from a reply. Headless here means running with no window,
            // so it turns false at step 4 and true again at step 5.
            Shown now { k, VMSummary::stateWord(beta->installStatus(std::nullopt)),
                beta->runner()->state() == VMState::running && !windows.hasWindow(beta->id()) };
            {
                std::lock_guard guard(lock);
                finished = now;
            }
            // One reply may still have been asked for under the old promise; the other two are
            // held to the step just published before the next rename begins.
            auto before = replies.load();
            EXPECT_TRUE(runUntil([&] { return replies >= before + 3; }, 1ms));
        }
        stop = true;
        // The client may be waiting for the main queue.
        auto joining = std::async(std::launch::async, [&] { client.join(); });
        EXPECT_TRUE(
            runUntil([&] { return joining.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 1ms));
        // Forty steps that each wait for two replies and then three come to at least 200, so a
        // count of 120 or less means the client was mostly failing or stalled.
        EXPECT_GT(replies.load(), 120);
        std::lock_guard guard(lock);
        // The streamed text is evaluated when the check fails, that is when `faults` holds
        // something, so front() isn't called on an empty vector.
        EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
    }

    TEST_F(ControlServerTest, AnUnsafeSocketFolderLeavesTheApplicationWithoutASocket)
    {
        makeDispatcher();
        auto folderPath = ControlSocketPath::resolve(dataHome, ::getuid()).parent_path();
        // Makes the parent alone, leaving the last part of the path free for the symlink. The link
        // leads to a real folder, so it is being a link that gets it refused.
        fs::create_directories(folderPath.parent_path());
        fs::create_symlink(folder.path(), folderPath);
        ControlServer refused(*dispatcher, time.queue);
        refused.start(ControlSocketPath::resolve(dataHome, ::getuid()));
        EXPECT_FALSE(refused.isRunning());
        EXPECT_TRUE(refused.startFailure());
        auto problem = refused.startProblem();
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->title(), "The quillmoor Tool Can't Reach Quillmoor");
        EXPECT_EQ(problem->message(),
            "Quillmoor runs without its control socket, so the quillmoor tool can't reach it. “" + folderPath.string()
                + "” isn't a private folder, so it can't hold the control socket. Once that's mended, quit Quillmoor "
                  "and open it again.");
        refused.stop();

        // Beside a copy that listens there already, nothing is wrong to say.
        fs::remove(folderPath);
        ControlServer first(*dispatcher, time.queue), second(*dispatcher, time.queue);
        first.start(ControlSocketPath::resolve(dataHome, ::getuid()));
        ASSERT_TRUE(first.isRunning()) << first.startFailure().value_or("");
        second.start(ControlSocketPath::resolve(dataHome, ::getuid()));
        EXPECT_FALSE(second.isRunning());
        EXPECT_TRUE(second.startFailure());
        // The second server did fail to start, and startFailure says so, but startProblem stays
        // empty: that one is for what a person should be told.
        EXPECT_FALSE(second.startProblem());
        first.stop();
    }

    // An engine VM of the system's QEMU (firmware only, under TCG) started and stopped by the tool.
    TEST(RealQEMUControl, TheToolStartsAndStopsAnEngineVM)
    {
        using namespace std::chrono_literals;
        if (auto missing = RealQEMUTestEngine::missingPeer())
            GTEST_SKIP() << *missing;
        TemporaryFolder folder;
        RealQEMUTestEngine engine { folder.path() };
        MainQueue queue;
        MainQueuePump pump { queue };
        engine.install(queue);
        auto library = folder.path() / "Library";
        MemoryPreferences preferences;
        AppPreferences::setLibraryPath(preferences, library);
        ScriptedPrompter prompter;
        RecordingWindows windows;
        VMActivity activity { queue };
        SerialQueue hashing { "app.tarnwell.quillmoor.test.hashing" };
        ImageCache cache { folder.path() / "Images" };
        ImageDownloader downloader { cache, HTTPTransport::make(), queue };
        auto installs
            = InstallCoordinator::make({ downloader, cache, HTTPTransport::make(), queue, hashing, preferences });
        auto settings = QEMUVMFactory::linuxMachineConfig("Engine Box", std::nullopt, 1, 1024);
        settings.audio = QEMUAudioMode::off;
        settings.guestAgent = false;
        // The bundle is written before the model is made, so the first read of the library finds
        // it.
        QEMUVMFactory::create(library / "Engine Box.quillmoor", settings, 16, {}, engine.root, nullptr);
        auto model = AppModel::make({ .prompter = prompter,
            .windows = windows,
            .preferences = preferences,
            .queue = queue,
            .activity = activity,
            .installs = installs,
            .driverFactory = std::make_shared<EngineDriverFactory>(),
            .host = HostInfo { 4, 8192, CPUArch::x86_64, OSVersion {} },
            .watchFolders = false });
        // Reports no engine problem for any VM, so the outcome doesn't hang on what this check
        // would say of the machine running the test.
        model->services.engineNeededProblem = [](const VMConfig&) { return std::optional<VMProblem>(); };
        ASSERT_TRUE(pump.runUntil([&] { return model->ready.isDone(); }, 30s));
        ControlDispatcher dispatcher([&] { return model; });
        dispatcher.configure();
        auto dataHome = folder.path() / "data";
        ControlServer server(dispatcher, queue);
        server.start(ControlSocketPath::resolve(dataHome, ::getuid()));
        ASSERT_TRUE(server.isRunning());
        // Allows each command up to 240 seconds, since a real engine under TCG is slow to start.
        auto pumping = [&](const std::function<bool()>& done) { return pump.runUntil(done, 240s, 50ms); };

        auto started = cli({ "start", "Engine Box", "--headless" }, dataHome, pumping);
        EXPECT_EQ(started.status, 0) << started.output;
        EXPECT_NE(started.output.find("Started “Engine Box”."), std::string::npos) << started.output;
        auto vm = model->itemList().at(0);
        EXPECT_EQ(vm->runner()->state(), VMState::running);
        EXPECT_TRUE(windows.shown.empty());
        auto address = cli({ "ip", "Engine Box" }, dataHome, pumping);
        // Unlike Beta in the test above, this VM runs, so the answer is that there is no address
        // yet. Firmware alone has no guest system to take one.
        EXPECT_NE(address.output.find("has no IP address yet"), std::string::npos) << address.output;
        auto suspend = cli({ "suspend", "Engine Box" }, dataHome, pumping);
        EXPECT_NE(suspend.status, 0) << suspend.output;
        auto stopped = cli({ "stop", "Engine Box", "--force" }, dataHome, pumping);
        EXPECT_EQ(stopped.status, 0) << stopped.output;
        EXPECT_NE(stopped.output.find("Stopped “Engine Box”."), std::string::npos) << stopped.output;
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);
        server.stop();
        // Lets tasks that are still running finish while the queue, the preferences and the
        // temporary folder they may use still exist.
        EXPECT_TRUE(pump.runUntil([&] { return model->runningTasks() == 0; }, 60s));
    }

    // A destination that fills is named: the disk holding the VMs had room. The small disk is a
    // tmpfs only root can mount: scripts/test mounts one for the account and names it in
    // QUILLMOOR_TEST_SMALL_DISK; run by root alone, the test mounts its own. The export goes through
    // the real tool as a person runs it.
    TEST_F(ControlServerTest, AnExportToADiskThatFillsNamesThatDisk)
    {
        // Made in place, never copied: a temporary's end would unmount the disk under the test.
        struct Unmount {
            explicit Unmount(fs::path mounted)
                : path(std::move(mounted))
            {
            }
            Unmount(const Unmount&) = delete;
            Unmount& operator=(const Unmount&) = delete;
            ~Unmount() { PeerProgram::status({ "umount", path.string() }); }
            fs::path path;
        };
        // Stays empty when the environment names a disk, which is then left mounted for whoever
        // provided it. When set, it unmounts at the end of the test body, before the fixture and
        // its folder go.
        std::optional<Unmount> unmount;
        fs::path small;
        if (const char* given = std::getenv("QUILLMOOR_TEST_SMALL_DISK")) {
            // Resolves links so that the path matches the one in the expected message. canonical
            // throws if the path doesn't exist, so a wrong setting fails the test rather than
            // skipping it.
            small = fs::canonical(given);
        } else {
            small = fs::canonical(folder.path()) / "Small";
            fs::create_directories(small);
            // The user check comes first, so mount isn't even tried without root.
            if (::geteuid() != 0
                || PeerProgram::status({ "mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small.string() }) != 0)
                GTEST_SKIP() << "no small disk here: QUILLMOOR_TEST_SMALL_DISK names none, and only root mounts one";
            unmount.emplace(small);
        }
        // The test ends by checking that the disk is empty, which proves something only if it
        // began that way.
        ASSERT_TRUE(fs::is_empty(small)) << small;
        auto bundle = addBundle(config(GuestOS::linux, "Travel"));
        // 4 << 20 is 4,194,304 bytes, four times the 1 MiB disk mounted above. Random bytes hardly
        // compress, so the archive can't shrink enough to fit.
        std::ofstream(bundle.disk(), std::ios::binary) << randomBytes(4 << 20, 10);
        serve();

        auto exported = cli({ "export", "Travel", small.string() });
        EXPECT_NE(exported.status, 0);
        EXPECT_NE(exported.output.find(
                      "The disk at \u201C" + small.string() + "\u201D is full. Free some space there, then try again."),
            std::string::npos)
            << exported.output;
        EXPECT_EQ(exported.output.find("The disk holding your VMs is full"), std::string::npos) << exported.output;
        EXPECT_TRUE(fs::is_empty(small)) << "nothing of the archive is left";
        // A failed export has to release the VM as a finished one does, or it would stay marked as
        // busy.
        EXPECT_FALSE(activity.isBusy(item("Travel")->id()));
    }

    // The tool says which file it couldn't write and why, in words, not the call that failed.
    TEST_F(ControlServerTest, AnExportIntoAFolderThatCantBeWrittenNamesTheFile)
    {
        if (::geteuid() == 0)
            GTEST_SKIP() << "root writes into any folder";
        auto locked = folder.path() / "Locked";
        fs::create_directories(locked);
        // The folder can be entered and listed but not written to, so making a file in it fails
        // with a permission error.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        addBundle(config(GuestOS::linux, "Travel"));
        serve();
        auto exported = cli({ "export", "Travel", (locked / "x").string() });
        // Given back before the checks, so the temporary folder can be cleared however they turn
        // out.
        fs::permissions(locked, fs::perms::owner_all);
        EXPECT_NE(exported.status, 0);
        // This check stops after “x” and the next begins at the closing quote, so both hold even
        // if the tool adds an ending to the file name.
        EXPECT_NE(exported.output.find("Couldn't write \u201C" + (locked / "x").string()), std::string::npos)
            << exported.output;
        EXPECT_NE(exported.output.find("\u201D: Permission denied."), std::string::npos) << exported.output;
        EXPECT_EQ(exported.output.find("open failed"), std::string::npos) << exported.output;
    }

}
}
