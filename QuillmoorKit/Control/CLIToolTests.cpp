/*
 * Drives the `quillmoor` tool in-process against a real control socket and checks its exit status,
 * its two output streams, the requests it sends and the words it would hand to ssh. The fixture
 * gives a test a temporary folder, a tool environment pointing into it and a server that records a
 * request, then answers it from fixed rules. Nothing listens until a test calls start(), and
 * several tests use that gap to see what the tool does without the application. Requests are
 * stored under a mutex, which tests take before they read them. Where opening the application
 * matters, a test sets `startApplication` to a callback that counts its calls and may start the
 * server.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Control/CLIHelp.h"
#include "QuillmoorKit/Control/CLITool.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/ControlSocketServer.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

using namespace qm;

namespace {

// A real control server that answers like the application would, and keeps what it was asked.
struct ToolFixture : ::testing::Test {
    // Declared first because the paths in `environment` are built from it; members are destroyed
    // in reverse order, so the folder also outlives the server.
    TemporaryFolder folder;
    // Guards `requests`: run() blocks the test's thread until the answer comes, so the server's
    // handler has to add to the list from another one.
    std::mutex lock;
    std::vector<ControlRequest> requests;
    // What the tool would have run ssh with, and the status ssh ends with.
    std::vector<std::vector<std::string>> sshRuns;
    // Handed back unchanged by the ssh recorder below, so a test can set 255 and see whether the
    // tool passes it on.
    int sshStatus = 0;
    // Filled by position, so the values must keep the order of the struct's fields. The `{}`
    // leaves `startApplication` unset, and a test that wants the application opened sets it.
    // Nothing here creates the folder of the known_hosts file, which lets a test see the tool make
    // it.
    CLIToolEnvironment environment { folder.path() / "Control/control.sock", "/home/a/work", "/home/a", "1.2.3",
        folder.path() / "Quillmoor/RemoteMachines.json",
        [this](const std::vector<std::string>& arguments) {
            sshRuns.push_back(arguments);
            return sshStatus;
        },
        {}, folder.path() / "data/Quillmoor/KnownHosts" };
    // Has to come after `lock`, `requests` and `environment`: its initializer reads the socket
    // path and its handler uses the other two, so it must also be destroyed before them.
    ControlSocketServer server { environment.socket, [this](std::string line) {
                                    ControlRequest request = ControlCodec::decodeRequest(line);
                                    {
                                        // Held only for the push. The request is stored before its
                                        // answer goes out, so a test finds it in the list as soon
                                        // as run() returns.
                                        std::lock_guard guard(lock);
                                        requests.push_back(request);
                                    }
                                    return ControlCodec::encode(answer(request));
                                } };

    // answer() compares this exactly, case included, so an `ip` request gets Dev's address only if
    // the tool has turned a typed “dev” into this id first.
    static constexpr const char* devID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    static constexpr const char* oddID = "0E8C3E9E-6B6C-4E2B-9F57-2C3D4B5A6978";

    // The name Dev's run keeps its guest's keys under, as the application says it.
    static constexpr const char* devRunAlias = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f-0123456789ab";

    // ssh's words for Dev: `options`, then its host key's (ssh takes the first value, so the
    // person's own win), then `rest`. Without a name from the application (an older one), its id.
    std::vector<std::string> devWords(std::vector<std::string> options, const std::vector<std::string>& rest,
        const std::string& alias = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f") const
    {
        options.insert(options.end(),
            { "-o", "HostKeyAlias=" + alias, "-o", "UserKnownHostsFile=" + environment.knownHosts.string(), "-o",
                "StrictHostKeyChecking=accept-new" });
        options.insert(options.end(), rest.begin(), rest.end());
        return options;
    }

    // Dev answers as a VM behind user-mode NAT, from an application of this version: its SSH server
    // is on a forwarded loopback port, and its keys are kept under its run's name.
    static inline std::atomic<bool> devForwarded { false };

    // Chooses by command first: `ip` and `list` have answers of their own. Among the rest, a VM
    // named exactly “Missing” fails, and the others succeed with their argument echoed, or “-”
    // where there is none. A test can therefore read off the output what the tool sent: `start
    // Dev` gives “Done: -”. It runs on the server's side and shares only the atomic flag with the
    // test, so it needs no lock.
    static ControlResponse answer(const ControlRequest& request)
    {
        if (request.command == ControlCommand::ip) {
            ControlResponse response;
            response.ok = true;
            response.ip = request.vm == devID ? "192.168.64.5\n" : "fe80::1";
            // The plain address stays in the answer, so the test also shows that the forwarded
            // host and port win over it.
            if (request.vm == devID && devForwarded) {
                response.sshHost = "127.0.0.1";
                response.sshPort = 40222;
                response.sshHostKeyAlias = devRunAlias;
            }
            return response;
        }
        if (request.command == ControlCommand::list) {
            VMSummary dev;
            dev.id = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
            dev.name = "Dev";
            dev.os = "linux";
            dev.state = "running";
            dev.cpus = 2;
            dev.memoryMB = 2048;
            dev.diskGB = 64;
            dev.path = "/vms/Dev.quillmoor";
            // A copy that differs only in id, name and path, so both rows of the table show the
            // same figures.
            VMSummary odd = dev;
            odd.id = *UUID::parse(oddID);
            odd.name = "Odd";
            odd.path = "/vms/Odd.quillmoor";
            ControlResponse response;
            response.ok = true;
            response.vms = std::vector { dev, odd };
            return response;
        }
        if (request.vm == "Missing")
            return ControlResponse::failure("No VM is called “Missing”. Run “quillmoor list” to see them.");
        return ControlResponse::success("Done: " + request.argument.value_or("-"));
    }

    struct Outcome {
        int status;
        std::string out, err;
    };
    // Streams are new for each call, so a test sees one run's output alone; `environment`,
    // `sshRuns` and the server's state carry over from call to call.
    Outcome run(std::vector<std::string> arguments)
    {
        std::ostringstream out, err;
        int status = CLITool::run(arguments, environment, out, err);
        return { status, out.str(), err.str() };
    }
};

}

TEST_F(ToolFixture, ExitStatusesAndOutput)
{
    // What works without the application.
    auto help = run({});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Control Quillmoor virtual machines"));
    EXPECT_EQ(run({ "--help" }).out, CLIHelp::text() + "\n");
    // “snapshots” is accepted as another word for `snapshot`, and the usage line shows the main
    // one.
    EXPECT_EQ(
        run({ "help", "snapshots" }).out, "Usage: quillmoor snapshot create|list|restore|delete NAME [SNAPSHOT]\n");
    EXPECT_EQ(run({ "--version" }).out, "quillmoor 1.2.3\n");
    // Status 64 marks a command line the tool can't use. It is found before any connection is
    // tried, as nothing is listening yet.
    auto usage = run({ "stop" });
    EXPECT_EQ(usage.status, 64);
    EXPECT_EQ(usage.err, "quillmoor: Name the VM.\nUsage: quillmoor stop NAME [--force]\n");
    // Command words are case-sensitive. With no known command there is no usage line to add.
    EXPECT_EQ(run({ "LIST" }).err, "quillmoor: Unknown command “LIST”.\n");
    auto notRunning = run({ "list" });
    EXPECT_EQ(notRunning.status, 69);
    EXPECT_EQ(notRunning.err, "quillmoor: Quillmoor isn't running.\n");
    // This fixture has no remote machines file, so “web” could only be a VM, and finding it takes
    // the application; ssh must not run.
    EXPECT_EQ(run({ "ssh", "web" }).status, 69);
    EXPECT_TRUE(sshRuns.empty());

    server.start();
    auto list = run({ "ls" });
    EXPECT_EQ(list.status, 0);
    // Columns are as wide as their widest cell plus two spaces. The stored 2048 MB is shown as “2
    // GB” and “linux” as “Linux”.
    EXPECT_EQ(list.out,
        "NAME  OS     STATE    CPUS  MEMORY  DISK\nDev   Linux  running  2     2 GB    64 GB\nOdd   Linux  running  2  "
        "   "
        "2 GB    64 GB\n");
    // Status 1 means the application answered and refused, as opposed to 69, where the request
    // wasn't done because nothing could take it. The application's own words follow the prefix.
    auto failed = run({ "start", "Missing" });
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "quillmoor: No VM is called “Missing”. Run “quillmoor list” to see them.\n");
    EXPECT_EQ(run({ "start", "Dev", "--json" }).out, "{\n  \"message\": \"Done: -\",\n  \"ok\": true\n}\n");

    // `info` works as `status`, and “dev” finds “Dev”: names match without regard to case.
    auto status = run({ "info", "dev" });
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(status.out.starts_with("Name:    Dev\nState:   running\nSystem:  Linux\n")) << status.out;
    // The server never produces this text for “zzz”, so it is the tool's own, made after looking
    // through the VMs it was given.
    auto unknown = run({ "status", "zzz" });
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "quillmoor: No VM is called “zzz”. Run “quillmoor list” to see them.\n");
}

// A request that finds the application not running opens it (here: its server starts) and is
// then answered; where it can't be opened, or one runs that doesn't answer, the tool says what
// happened with 69.
TEST_F(ToolFixture, OpensTheApplicationWhenItIsNotRunning)
{
    int starts = 0;
    CLIAppStartResult outcome;
    // Captures `outcome` by reference, so the loop below changes the result without a new
    // callback. The server starts only for `answering`; the other results leave the socket without
    // a listener.
    environment.startApplication = [&] {
        ++starts;
        if (outcome.outcome == CLIAppStart::answering)
            server.start();
        return outcome;
    };
    const std::string log = "/home/a/.cache/Quillmoor/Background.log";
    const std::string folderProblem = "“/home/a/.local/share/Quillmoor/Control” isn't a private folder, so it can't "
                                      "hold the control socket.";
    // Each result holds the outcome, a problem text and a log path, and the last two may be empty.
    // A text that is set adds its sentence; for `notAnswering` the problem takes the place of
    // “Quit it, then try again.”
    const std::pair<CLIAppStartResult, std::string> refusals[] = {
        { { CLIAppStart::noDesktop, {}, {} },
            "Quillmoor isn't running, and there's no desktop session here to open it in. Start Quillmoor first, then "
            "try again." },
        { { CLIAppStart::notAnswering, {}, {} }, "Quillmoor is running but doesn't answer. Quit it, then try again." },
        { { CLIAppStart::notAnswering, folderProblem, {} },
            "Quillmoor is running but doesn't answer. " + folderProblem },
        { { CLIAppStart::stoppedUnanswered, {}, log },
            "Quillmoor didn't answer in time, so the copy opened for this request was closed again. What it wrote is "
            "in “"
                + log + "”." },
        { { CLIAppStart::stoppedUnanswered, {}, {} },
            "Quillmoor didn't answer in time, so the copy opened for this request was closed again." },
        { { CLIAppStart::failed, folderProblem, {} },
            "Quillmoor isn't running, and it couldn't be opened. " + folderProblem },
        { { CLIAppStart::failed, "It ended as it started, with exit status 1.", log },
            "Quillmoor isn't running, and it couldn't be opened. It ended as it started, with exit status 1. What it "
            "wrote is in “"
                + log + "”." },
        { { CLIAppStart::failed, {}, {} }, "Quillmoor isn't running, and it couldn't be opened." },
    };
    for (const auto& [result, text] : refusals) {
        outcome = result;
        auto refused = run({ "list" });
        EXPECT_EQ(refused.status, 69) << text;
        EXPECT_EQ(refused.err, "quillmoor: " + text + "\n");
        EXPECT_TRUE(refused.out.empty()) << refused.out;
    }
    // The refusals above counted too, one for each row, so the count starts over before the run
    // that succeeds.
    starts = 0;
    outcome = { CLIAppStart::answering, {}, {} };
    auto started = run({ "start", "Dev" });
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.out, "Done: -\n");
    EXPECT_EQ(run({ "list" }).status, 0);
    EXPECT_EQ(run({ "ssh", "dev" }).status, 0);
    // Only `start Dev` found nothing listening; `list` and `ssh dev` reached the server it had
    // brought up.
    EXPECT_EQ(starts, 1) << "started again while it answered";
}

// An application that took the request and went without answering (killed, say) may have done
// it: the tool says so with a status of its own and sends it to nobody again, neither there nor to
// one it would open. One that isn't there at all is opened and asked.
TEST_F(ToolFixture, ARequestTakenAndLeftUnansweredIsNeverSentAgain)
{
    // Atomic because the handler raises it on the server's side while the test reads it.
    std::atomic<int> taken = 0;
    // Throwing takes the request but gives no answer, which the tool sees as an application that
    // quit halfway.
    ControlSocketServer going(environment.socket, [&](std::string) -> std::string {
        ++taken;
        throw std::runtime_error("gone");
    });
    going.start();
    int starts = 0;
    // Should not run during the loop below. When it does run, `going` has to stop before `server`
    // starts, since both use the same socket path.
    environment.startApplication = [&] {
        ++starts;
        going.stop();
        server.start();
        return CLIAppStartResult { CLIAppStart::answering, {}, {} };
    };
    // Covers a command that changes something and two that only read: even a harmless `list` isn't
    // repeated.
    for (auto arguments : { std::vector<std::string> { "clone", "Dev" }, { "list" }, { "status", "Dev" } }) {
        SCOPED_TRACE(arguments.front());
        auto cloned = run(arguments);
        // A status apart from 69 and 1, because here the caller can't know whether the request was
        // carried out.
        EXPECT_EQ(cloned.status, 76);
        EXPECT_EQ(cloned.err, "quillmoor: Quillmoor quit before it answered, so it may not have done that.\n");
        EXPECT_TRUE(cloned.out.empty()) << cloned.out;
    }
    // Three runs and three requests taken, so no run asked twice.
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(starts, 0) << "opened the application to send it again";
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(requests.empty());
    }
    // With no listener left, the same `list` opens the application. The callback then stops
    // `going` a second time, so stop() must accept a server that is already stopped.
    going.stop();
    auto listed = run({ "list" });
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(starts, 1);
}

// A listener that closes a connection without reading the request (one going as the request
// comes, or one that shut its reading first) took nothing: the tool opens the application, as for
// one not running, and the request is done there once.
TEST_F(ToolFixture, ARequestLeftUnreadIsSentToTheApplicationOpenedForIt)
{
    // `leave` gets the accepted connection, which is closed as soon as it returns.
    struct Case {
        const char* name;
        std::function<void(int connection)> leave;
    };
    const Case cases[] = {
        { "closed with the request unread",
            [](int connection) {
                // Waits up to 5 seconds for the request to arrive but doesn't read it. On Linux,
                // closing a Unix stream socket with unread data gives the other end a connection
                // reset instead of a plain end of file.
                pollfd arriving { connection, POLLIN, 0 };
                ::poll(&arriving, 1, 5000);
            } },
        { "reading shut before the request came", [](int connection) { ::shutdown(connection, SHUT_RD); } },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Frees the socket path from the round before. In the first round the server was never
        // started, so stop() has to accept that as well.
        server.stop();
        {
            std::lock_guard guard(lock);
            requests.clear();
        }
        // Binding creates the socket file but not its folder, and no server has started yet to
        // make one.
        std::filesystem::create_directories(environment.socket.parent_path());
        auto listener = UnixSocket::create();
        UnixSocket::bind(listener.get(), environment.socket.string());
        UnixSocket::listen(listener.get(), 4);
        // Needs a thread of its own: run() keeps this one busy until the tool is done.
        std::thread leaving([&] {
            FileDescriptor connection(::accept(listener.get(), nullptr, nullptr));
            test.leave(connection.get());
        });
        int starts = 0;
        environment.startApplication = [&] {
            ++starts;
            // The order matters: the thread still uses the listener until it is joined, and the
            // listener must be gone before the server takes over its path.
            leaving.join();
            listener.reset();
            server.start();
            return CLIAppStartResult { CLIAppStart::answering, {}, {} };
        };
        auto cloned = run({ "clone", "Dev", "Copy" });
        // Still joinable only if the tool never called the callback. Destroying a joinable thread
        // would end the whole test program instead of failing this test.
        if (leaving.joinable())
            leaving.join();
        EXPECT_EQ(cloned.status, 0) << cloned.err;
        EXPECT_EQ(cloned.out, "Done: Copy\n");
        EXPECT_EQ(starts, 1);
        // Held to the end of the round, so it is released before the next one stops the server.
        std::lock_guard guard(lock);
        // Stops the test here if the count is wrong, so the next line never reads from an empty
        // list.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command, ControlCommand::clone);
    }
    // Where nothing can be opened, the tool says the request wasn't done.
    server.stop();
    auto listener = UnixSocket::create();
    UnixSocket::bind(listener.get(), environment.socket.string());
    UnixSocket::listen(listener.get(), 4);
    // The descriptor is a temporary, closed at the end of the statement, so the connection ends
    // with nothing read.
    std::thread closing([&] { FileDescriptor(::accept(listener.get(), nullptr, nullptr)); });
    environment.startApplication = nullptr;
    auto refused = run({ "list" });
    closing.join();
    // 69 and not 76: nobody read the request, so it is certain that it wasn't done.
    EXPECT_EQ(refused.status, 69);
    EXPECT_EQ(
        refused.err, "quillmoor: Quillmoor closed the connection before it read the request, so it didn't do that.\n");
}

TEST_F(ToolFixture, ArchivePathsTravelAbsolute)
{
    server.start();
    // A relative path is joined to the working folder and tidied as text:
    // `/home/a/work/Backups/../out` becomes `/home/a/work/out`, though no such folders exist here.
    // In the next two, `~` becomes the home folder and an absolute path stays as it is.
    EXPECT_EQ(run({ "export", "Dev", "Backups/../out" }).out, "Done: /home/a/work/out\n");
    EXPECT_EQ(run({ "export", "Dev", "~/x.quillmoorarchive" }).out, "Done: /home/a/x.quillmoorarchive\n");
    EXPECT_EQ(run({ "import", "/srv/vm.utm" }).out, "Done: /srv/vm.utm\n");
    std::lock_guard guard(lock);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].argument, "/home/a/work/out");
    EXPECT_EQ(requests[2].command, ControlCommand::importVM);
    // An import names no existing VM: its path travels as the argument and the VM field stays
    // empty.
    EXPECT_EQ(requests[2].vm, std::nullopt);
}

namespace {

// Adds a stored list of remote machines, written before the test body runs; the server is still
// not started.
struct RemoteToolFixture : ToolFixture {
    RemoteToolFixture()
    {
        std::filesystem::create_directories(environment.remoteMachines.parent_path());
        // One machine has an ssh alias, a user and a provider; one has a host that starts with a
        // dash, like an ssh option; the last has an id that isn't a UUID, so loading leaves it
        // out.
        store(R"({"version": 1, "machines": [
            {"id": "5A0C7A54-3C8B-4F4E-9E0F-1D2C3B4A5968", "name": "Production API", "host": "api.example.com",
             "user": "ops", "sshAlias": "prod", "provider": "aws"},
            {"id": "6B1D8B65-4D9C-4A5F-8F10-2E3D4C5B6A79", "name": "evil", "host": "-oProxyCommand=touch /tmp/x"},
            {"id": "oops", "name": "dropped", "host": "h"}]})");
    }
    // Takes raw text, not machines, so a test can also write a file the tool can't read.
    void store(const std::string& text) { FileIO::writeAtomically(environment.remoteMachines, text, 0600); }
};

}

TEST_F(RemoteToolFixture, ListShowsRemoteMachines)
{
    // The remote machines could be read without the application, yet the list as a whole fails
    // without the VMs.
    EXPECT_EQ(run({ "list" }).status, 69);
    server.start();
    auto list = run({ "list" });
    EXPECT_EQ(list.status, 0);
    // VMs come first, then remote machines by name without regard to case: “evil” stands before
    // “Production API”, though a plain byte comparison would put the capital P first.
    EXPECT_EQ(list.out,
        "NAME            OS            STATE    CPUS  MEMORY  DISK\n"
        "Dev             Linux         running  2     2 GB    64 GB\n"
        "Odd             Linux         running  2     2 GB    64 GB\n"
        "evil            Remote        remote   –     –       –\n"
        "Production API  Remote · AWS  remote   –     –       –\n");
    Json json = Json::parse(run({ "ls", "--json" }).out);
    // Two VMs and two remote machines; the entry with the bad id is missing. Unlike the table, the
    // JSON keeps the file's order, so “Production API” is at 2 and “evil” at 3.
    ASSERT_EQ(json.size(), 4u);
    EXPECT_EQ(json[2]["kind"], "remote");
    EXPECT_EQ(json[2]["ssh"], "ssh prod");
    // The host holds a space, so it is quoted to remain one word when the command is pasted into a
    // shell.
    EXPECT_EQ(json[3]["ssh"], "ssh '-oProxyCommand=touch /tmp/x'");

    // A damaged file costs the remote machines, not the VMs, and the user hears why.
    store("{\"machines\": 5}");
    // Status 1 reports the trouble while the table of VMs is still printed, so a caller can get
    // output and a failure together.
    auto damaged = run({ "list" });
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out.substr(0, 5), "NAME ");
    EXPECT_EQ(damaged.out.find("remote"), std::string::npos);
    EXPECT_TRUE(damaged.err.starts_with("quillmoor: Couldn't read the remote machines in “")) << damaged.err;
}

TEST_F(RemoteToolFixture, SSHToVMsAndRemoteMachines)
{
    using Words = std::vector<std::string>;
    // Remote machines are reached without the application, which isn't opened for them.
    environment.startApplication = [] {
        ADD_FAILURE() << "opened the application for a remote machine";
        return CLIAppStartResult {};
    };
    auto remote = run({ "ssh", "deploy@prod", "--", "-v", "uptime" });
    EXPECT_EQ(remote.status, 0) << remote.err;
    // The typed user “deploy” replaces the stored “ops”, and the alias is used instead of the
    // host. Of the words after the typed `--`, the option `-v` moves ahead of the destination and
    // `uptime` stays behind it as the remote command.
    EXPECT_EQ(sshRuns.back(), (Words { "-l", "deploy", "-v", "--", "prod", "uptime" }));
    environment.startApplication = nullptr;
    // “dev” is no remote machine, so this needs the application, and with the callback cleared the
    // tool can only report that it isn't running.
    auto vmWithoutApp = run({ "ssh", "dev" });
    EXPECT_EQ(vmWithoutApp.status, 69);
    EXPECT_EQ(vmWithoutApp.err, "quillmoor: Quillmoor isn't running.\n");
    EXPECT_EQ(sshRuns.size(), 1u);

    server.start();
    // The status ssh itself uses for its own errors, such as a failed connection; the tool must
    // hand it on unchanged.
    sshStatus = 255;
    auto vm = run({ "ssh", "admin@dev", "--", "-p", "2222", "ls", "-l" });
    EXPECT_EQ(vm.status, 255);
    // `-p` takes a value, so `2222` goes with it and the command starts at `ls`. The `-l` after
    // that belongs to `ls` and must not be taken for ssh's user option.
    EXPECT_EQ(sshRuns.back(), devWords({ "-p", "2222" }, { "--", "admin@192.168.64.5", "ls", "-l" }));
    // ssh adds the key it learns but makes no folder for the file.
    EXPECT_TRUE(std::filesystem::is_directory(environment.knownHosts.parent_path()));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(requests.back().command, ControlCommand::ip);
        // The tool looked up “dev” first and asked for the address by id, not by the typed name.
        EXPECT_EQ(requests.back().vm, devID);
    }

    struct Failure {
        Words arguments;
        std::string err;
    };
    // Each of these must end before ssh is run. A user name that starts with a dash is refused for
    // VMs and remote machines alike, and a machine left out on loading counts as unknown.
    const std::vector<Failure> failures {
        { { "ssh", "odd" }, "quillmoor: The VM's address “fe80::1” isn't an IPv4 address, so ssh can't reach it.\n" },
        { { "ssh", "-l", "-bad", "dev" }, "quillmoor: “-bad” can't be used as a user name.\n" },
        { { "ssh", "-l", "-bad", "prod" }, "quillmoor: “-bad” can't be used as a user name.\n" },
        { { "ssh", "evil" }, "quillmoor: The SSH settings of “evil” can't be used. Check them in Quillmoor.\n" },
        { { "ssh", "dropped" },
            "quillmoor: Nothing is called “dropped”. Run “quillmoor list” to see VMs and remote machines.\n" },
    };
    size_t runs = sshRuns.size();
    for (const Failure& failure : failures) {
        auto outcome = run(failure.arguments);
        EXPECT_EQ(outcome.status, 1) << failure.err;
        EXPECT_EQ(outcome.err, failure.err);
    }
    EXPECT_EQ(sshRuns.size(), runs);
}

// Stored names and texts that hold control characters reach the terminal with each such
// character shown as U+FFFD; JSON stays the same document, with nothing a terminal obeys.
TEST(CLIToolTerminal, ControlCharactersFromStoredDataAreNeverWritten)
{
    TemporaryFolder folder;
    // Has no ssh runner, no way to open the application and no known_hosts file, as the commands
    // below need none of them.
    CLIToolEnvironment environment { folder.path() / "control.sock", "/w", "/h", "1", folder.path() / "none.json", {},
        {}, {} };
    // Split in two because a hex escape takes in every hex digit that follows: unsplit, `\x9b31`
    // would be read as one escape. The bytes C2 9B are U+009B in UTF-8, a single control
    // character.
    const std::string hostile = "Dev\x1b]0;owned\x07\x1b[2J\xc2\x9b"
                                "31m\x7f\n";
    ControlSocketServer server { environment.socket, [&](std::string line) {
                                    ControlRequest request = ControlCodec::decodeRequest(line);
                                    // Commands other than `list` fail with the same name inside
                                    // the message, so error text is checked as well as table
                                    // cells.
                                    if (request.command != ControlCommand::list)
                                        return ControlCodec::encode(
                                            ControlResponse::failure("No VM is called “" + hostile + "”."));
                                    VMSummary vm;
                                    vm.id = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
                                    vm.name = hostile;
                                    vm.os = "linux";
                                    vm.state = "running";
                                    vm.path = "/vms/Dev.quillmoor";
                                    ControlResponse response;
                                    response.ok = true;
                                    response.vms = std::vector { vm };
                                    return ControlCodec::encode(response);
                                } };
    server.start();
    // Joins both streams and drops the status, since the rule under test holds for whatever
    // reaches the terminal by either way.
    auto run = [&](std::vector<std::string> arguments) {
        std::ostringstream out, err;
        CLITool::run(arguments, environment, out, err);
        return out.str() + err.str();
    };
    // Six control characters give six marks: ESC, BEL, ESC, U+009B, DEL and the newline. The two
    // bytes of U+009B become one mark, and the printable remains such as `]0;owned` stay.
    const std::string shown = "Dev\uFFFD]0;owned\uFFFD\uFFFD[2J\uFFFD31m\uFFFD\uFFFD";
    auto list = run({ "list" });
    // The line break before and the two spaces after show that the name fills its cell at the
    // start of a row, so its own newline didn't split the row.
    EXPECT_NE(list.find("\n" + shown + "  "), std::string::npos) << list;
    EXPECT_NE(
        run({ "status", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" }).find("Name:    " + shown + "\n"), std::string::npos);
    EXPECT_EQ(run({ "start", "x" }), "quillmoor: No VM is called “" + shown + "”.\n");
    for (const auto& arguments : { std::vector<std::string> { "list" }, { "list", "--json" },
             { "status", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "--json" }, { "start", "x" },
             { "start", "x", "--json" } }) {
        auto output = run(arguments);
        // Read as unsigned so that the bytes of UTF-8 text, all 0x80 or above, don't turn negative
        // and fail the comparison.
        for (unsigned char c : output)
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << arguments[0] << " wrote " << int(c);
        // The loop above can't catch U+009B, as both its bytes pass, so the pair is looked for
        // separately.
        EXPECT_EQ(output.find("\xc2\x9b"), std::string::npos) << arguments[0];
    }
    // JSON writes control characters as escapes instead of replacing them, so a program that
    // parses the output gets the stored name back whole.
    auto json = run({ "list", "--json" });
    EXPECT_NE(json.find(R"("Dev\u001b]0;owned\u0007\u001b[2J\u009b31m\u007f\n)"), std::string::npos) << json;
}

TEST_F(ToolFixture, SSHToAVMBehindUserModeNATUsesItsForwardedPort)
{
    server.start();
    // The flag is static and so outlives this test's fixture. It is cleared straight after the
    // run, before an ASSERT could leave the test early with it still set.
    devForwarded = true;
    auto vm = run({ "ssh", "anna@dev", "--", "uptime" });
    devForwarded = false;
    EXPECT_EQ(vm.status, 0) << vm.err;
    ASSERT_FALSE(sshRuns.empty());
    EXPECT_EQ(sshRuns.back(), devWords({ "-p", "40222" }, { "--", "anna@127.0.0.1", "uptime" }, devRunAlias));
}
