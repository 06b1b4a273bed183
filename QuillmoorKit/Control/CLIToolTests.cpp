#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Control/CLITool.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/ControlSocketServer.h"

#include <gtest/gtest.h>
#include <mutex>
#include <sstream>

using namespace qm;

namespace {

// A real control server that answers like the application would, and keeps what it was asked.
struct ToolFixture : ::testing::Test {
    TemporaryFolder folder;
    CLIToolEnvironment environment { folder.path() / "Control/control.sock", "/home/a/work", "/home/a", "1.2.3" };
    std::mutex lock;
    std::vector<ControlRequest> requests;
    ControlSocketServer server { environment.socket, [this](std::string line) {
                                    ControlRequest request = ControlCodec::decodeRequest(line);
                                    {
                                        std::lock_guard guard(lock);
                                        requests.push_back(request);
                                    }
                                    return ControlCodec::encode(answer(request));
                                } };

    static ControlResponse answer(const ControlRequest& request)
    {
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
            ControlResponse response;
            response.ok = true;
            response.vms = std::vector { dev };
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
    EXPECT_EQ(
        run({ "help", "snapshots" }).out, "Usage: quillmoor snapshot create|list|restore|delete NAME [SNAPSHOT]\n");
    EXPECT_EQ(run({ "--version" }).out, "quillmoor 1.2.3\n");
    auto usage = run({ "stop" });
    EXPECT_EQ(usage.status, 64);
    EXPECT_EQ(usage.err, "quillmoor: Name the VM.\nUsage: quillmoor stop NAME [--force]\n");
    EXPECT_EQ(run({ "LIST" }).err, "quillmoor: Unknown command “LIST”.\n");
    auto notRunning = run({ "list" });
    EXPECT_EQ(notRunning.status, 69);
    EXPECT_EQ(notRunning.err, "quillmoor: Quillmoor isn't running.\n");
    EXPECT_EQ(run({ "ssh", "web" }).status, 69);

    server.start();
    auto list = run({ "ls" });
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "NAME  OS     STATE    CPUS  MEMORY  DISK\nDev   Linux  running  2     2 GB    64 GB\n");
    auto failed = run({ "start", "Missing" });
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "quillmoor: No VM is called “Missing”. Run “quillmoor list” to see them.\n");
    EXPECT_EQ(run({ "start", "Dev", "--json" }).out, "{\n  \"message\": \"Done: -\",\n  \"ok\": true\n}\n");

    auto status = run({ "info", "dev" });
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(status.out.starts_with("Name:    Dev\nState:   running\nSystem:  Linux\n")) << status.out;
    auto unknown = run({ "status", "zzz" });
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "quillmoor: No VM is called “zzz”. Run “quillmoor list” to see them.\n");
}

TEST_F(ToolFixture, ArchivePathsTravelAbsolute)
{
    server.start();
    EXPECT_EQ(run({ "export", "Dev", "Backups/../out" }).out, "Done: /home/a/work/out\n");
    EXPECT_EQ(run({ "export", "Dev", "~/x.quillmoorarchive" }).out, "Done: /home/a/x.quillmoorarchive\n");
    EXPECT_EQ(run({ "import", "/srv/vm.utm" }).out, "Done: /srv/vm.utm\n");
    std::lock_guard guard(lock);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].argument, "/home/a/work/out");
    EXPECT_EQ(requests[2].command, ControlCommand::importVM);
    EXPECT_EQ(requests[2].vm, std::nullopt);
}
