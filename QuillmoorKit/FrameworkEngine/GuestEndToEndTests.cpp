// A real Debian 12 guest on the framework machine under TCG, made as a person makes one: the quick
// Linux path downloads the cloud image from nginx on loopback, converts it into the disk and writes
// our seed; Debian's cloud-init provisions it, the host reaches its OpenSSH through the forwarded
// loopback port, its screen through our RFB client and its agent through the agent's channel.
// It then boots a second time.
#include "Platform/Core/FileIO.h"
#include "Platform/Crypto/SHA256Hasher.h"
#include "Platform/Testing/Fixtures.h"
#include "Platform/Testing/PeerProgram.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/Downloads/DownloadsTestServer.h"
#include "QuillmoorKit/Engine/RFBClient.h"
#include "QuillmoorKit/EngineInstallation/LinuxEngineCodeVerifier.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachine.h"
#include "QuillmoorKit/FrameworkEngine/LoopDeviceTestSupport.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentBridge.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentConnection.h"
#include "QuillmoorKit/NewVM/NewVMModel.h"
#include "QuillmoorKit/Runtime/VMConfigurationBuilder.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;
using namespace qm::testing;
using namespace std::chrono_literals;

namespace {

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The machine as the agent bridge sees it, without a runner around it.
struct MachineAgentVM : LinuxAgentVM {
    MachineAgentVM(std::shared_ptr<FrameworkMachine> machine, std::string mac)
        : machine(std::move(machine))
    {
        configuration.network.macAddress = std::move(mac);
        configuration.sharedFolders.push_back(SharedFolder {});
    }
    VMState state() const override
    {
        return VirtualMachineState(machine->rawState()) == VirtualMachineState::running ? VMState::running
                                                                                        : VMState::stopped;
    }
    Subscription observeState(std::function<void()> changed) override { return machine->observeState(changed); }
    bool hasSocketDevice() const override { return true; }
    void connect(uint32_t port, SocketCompletion completion) override
    {
        machine->connectToSocketPort(port, std::move(completion));
    }
    bool requestStop() override { return machine->requestStop(), true; }
    std::optional<VMConfig> config() const override { return configuration; }
    std::optional<VMConfig> runningConfig() const override { return configuration; }
    void saveConfig(const VMConfig&) override { }
    void setGracefulShutdown(std::function<bool()> value) override { hook = std::move(value); }

    std::shared_ptr<FrameworkMachine> machine;
    VMConfig configuration;
    std::function<bool()> hook;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The catalogue entry of the image nginx serves, with one processor: the emulator runs each of a
// guest's processors on a host thread, and they wait on each other, so with two it booted 2.4 times
// slower beside a busy test on a two-core host; with one, a tenth slower, and the other core is
// left to the rest of the suite.
CloudImageCatalog catalogServing(const std::string& image, const std::string& list)
{
    return CloudImageCatalog::decode(R"({"schemaVersion":1,"images":[
      {"id":"debian-12","distributionID":"debian","name":"Debian","version":"12","shortVersion":"12","summary":"s",
       "imageURL":")"
        + image + R"(","checksumURL":")" + list + R"(",
       "recommended":{"cpuCount":1,"memoryMB":1024,"diskGB":4},"adminGroup":"sudo","guestPackages":[],
       "desktopPackages":[],"desktopMemoryMB":4096,"writesNetworkConfig":true,"arch":"x86_64"}],"recipes":[]})");
}

// What the guest writes on its console (hvc0), gathered from the serial port's pipe.
struct ConsoleCapture {
    FileDescriptor toGuestRead, toGuestWrite, fromGuestRead, fromGuestWrite;
    std::string text;

    ConsoleCapture()
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) == 0) {
            toGuestRead.reset(in[0]);
            toGuestWrite.reset(in[1]);
        }
        if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) == 0) {
            fromGuestRead.reset(out[0]);
            fromGuestWrite.reset(out[1]);
        }
    }
    SerialPortAttachment attachment() const { return { toGuestRead.get(), fromGuestWrite.get() }; }
    const std::string& drain()
    {
        char buffer[4096];
        ssize_t count;
        while ((count = ::read(fromGuestRead.get(), buffer, sizeof buffer)) > 0)
            text.append(buffer, size_t(count));
        return text;
    }
};

// The screen through our RFB client: true once a frame holds a pixel that isn't black.
struct ScreenWatch {
    std::atomic<bool> lit { false };
    std::unique_ptr<RFBClient> client;

    explicit ScreenWatch(const std::string& socket)
    {
        auto stream = UnixSocketConnection::connect(
            socket, std::chrono::seconds(20), std::chrono::milliseconds(50), [] { return true; });
        RFBClient::Callbacks callbacks;
        callbacks.frame = [this](RFBFramebuffer& frame) {
            if (lit)
                return;
            auto snapshot = frame.snapshot();
            for (size_t i = 0; i + 3 < snapshot.pixels.size(); i += 4)
                if (snapshot.pixels[i] || snapshot.pixels[i + 1] || snapshot.pixels[i + 2]) {
                    lit = true;
                    return;
                }
        };
        client = std::make_unique<RFBClient>(stream, callbacks);
        client->start();
    }
    ~ScreenWatch() { client->stop(); }
};

struct GuestEndToEnd : AppModelFixture {
    // Runs the model's queue, its clock moving about as fast as the wall's (the agent bridge's
    // timers run on it), until the condition holds.
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout)
    {
        return runUntil(condition, std::chrono::milliseconds(5), timeout);
    }
};

}

TEST_F(GuestEndToEnd, QuickLinuxGuestBootsProvisionedTwice)
{
    auto script = fixturesDir().parent_path() / "scripts" / "guest-image";
    for (const char* tool : { "qemu-img", "ssh", "ssh-keygen", "mmdebstrap" })
        if (!PeerProgram::exists(tool))
            GTEST_SKIP() << tool << " is not installed";
    NginxServer server;
    if (!server.running())
        GTEST_SKIP() << "nginx is not installed";

    auto buildStart = std::chrono::steady_clock::now();
    auto built = PeerProgram::run({ "bash", script.string() });
    ASSERT_TRUE(built);
    if (built->status != 0 && built->output.find("needs root here") != std::string::npos)
        GTEST_SKIP() << "no guest image: only root builds one, and scripts/test hands it to the account";
    ASSERT_EQ(built->status, 0) << built->output;
    std::string image = trimmed(built->output.substr(built->output.rfind('\n', built->output.size() - 2) + 1));
    std::printf("guest image ready in %.0f s: %s\n", secondsSince(buildStart), image.c_str());

    // nginx serves it and its checksum list, as a distribution's mirror would.
    auto served = server.file("debian-12-genericcloud-amd64.qcow2");
    std::error_code linkError;
    std::filesystem::create_hard_link(image, served, linkError);
    if (linkError)
        std::filesystem::copy_file(image, served);
    FileIO::writeAtomically(server.file("SHA256SUMS"),
        SHA256Hasher::hash(std::string_view(FileIO::read(served, 1ll << 30))) + "  " + served.filename().string()
            + "\n");

    auto key = folder.path() / "id_ed25519";
    auto keygen = PeerProgram::run({ "ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string() });
    ASSERT_TRUE(keygen && keygen->status == 0);
    std::string publicKey = trimmed(FileIO::read(key.string() + ".pub"));
    std::string password = "pw-" + UUID::random().text().substr(0, 8);

    // Our agent, as the seed carries it: the build's programs and the payload's files.
    LinuxAgentPayload payload;
    auto tools = fixturesDir().parent_path() / "resources" / "LinuxAgentTools";
    for (const char* name :
        { "quillmoor-agent.service", "quillmoor-agent.openrc", "quillmoor-agent.conf", "quillmoor-install.sh" })
        payload.files[name] = FileIO::read(tools / name);
#ifdef QUILLMOOR_AGENT_PATH
    payload.files["quillmoor-agent-x86_64"] = FileIO::read(QUILLMOOR_AGENT_PATH, 64 << 20);
    payload.files["quillmoor-agent-aarch64"] = payload.files["quillmoor-agent-x86_64"];
#endif
    bool withAgent = payload.files.count("quillmoor-agent-x86_64") > 0;

    // The quick Linux path: draft, download, conversion and seed.
    auto makeStart = std::chrono::steady_clock::now();
    const HostInfo host { 2, 4096, CPUArch::x86_64, OSVersion {} };
    makeModel(host);
    NewVMModel::Environment environment;
    environment.catalog = {};
    environment.cloudImages
        = catalogServing(server.url("/files/" + served.filename().string()), server.url("/files/SHA256SUMS"));
    environment.windowsAvailability = [] { return WindowsGuestAvailability::unavailable; };
    environment.screen = [] { return std::optional<ScreenFrame>(); };
    environment.account = [&] {
        QuickLinuxSetup setup;
        setup.username = "anna";
        setup.sshKeys = { publicKey };
        return setup;
    };
    environment.timeZone = [] { return std::optional<std::string>("Etc/UTC"); };
    environment.agentPayload = [&] { return withAgent ? std::optional<LinuxAgentPayload>(payload) : std::nullopt; };
    NewVMModel assistant(NewVMRequest { UUID::random(), GuestOS::linux, true }, host,
        LibraryVolumeInfo { "Data", {}, 500'000'000'000 }, environment);
    assistant.modifyDraft([](NewVMDraft& draft) { draft.step = NewVMDraft::Step::configure; });
    assistant.chooseCloudImage("debian-12", std::nullopt);
    assistant.modifyDraft([](NewVMDraft& draft) {
        draft.spec.name = "Tarn Box";
        draft.nameEdited = true;
    });
    assistant.modifyQuickLinux([&](QuickLinuxSetup& setup) { setup.setPassword(password); });
    ASSERT_TRUE(assistant.quickLinuxReady());
    auto item = assistant.create(*model);
    ASSERT_TRUE(item);
    auto id = item->id();
    ASSERT_TRUE(waitFor([&] { return !installs->tasks.contains(id); }, std::chrono::seconds(300)));
    auto bundle = item->bundle();
    auto config = bundle.readConfig();
    ASSERT_FALSE(config.pendingInstall) << "the download and conversion failed: " << [&] {
        std::string texts = config.pendingInstall->lastError.value_or("(no error)") + " ";
        for (const auto& presented : prompter.problems)
            texts += presented.problem.text() + " ";
        return texts;
    }();
    std::printf("VM made (download, conversion, seed) in %.0f s\n", secondsSince(makeStart));

    // Two shared folders, one read-only, under the one mount the seed's fstab entry makes.
    auto shared = folder.path() / "Shared";
    auto reference = folder.path() / "Reference";
    std::filesystem::create_directories(shared);
    std::filesystem::create_directories(reference);
    FileIO::writeAtomically(shared / "from-host.txt", "written on the host\n");
    FileIO::writeAtomically(reference / "notes.txt", "for reading only\n");
    config.sharedFolders.push_back(SharedFolder { UUID::random(), shared.string(), false, std::string("Shared") });
    config.sharedFolders.push_back(SharedFolder { UUID::random(), reference.string(), true, std::nullopt });

    ConsoleCapture console;
    VMConfigurationBuilder::Environment buildEnvironment { 15, false, folder.path() / "Disposable",
        [] { return std::optional<std::filesystem::path>(); }, [](const VMConfig&) { return false; } };
    VMConfigurationBuilder builder { bundle, config, console.attachment(), buildEnvironment };
    auto configuration = builder.build();
    // A whole host disk beside the VM's own (a loop device stands for one).
    qm::testing::LoopDevice hostDisk(folder.path() / "host-disk.img", "QUILLMOOR-HOST-DISK");
    if (!hostDisk.path.empty())
        configuration.storageDevices.push_back({ StorageDeviceKind::virtioBlock,
            VMConfigurationBuilder::openBlockDevice(VMConfigurationBuilder::openWholeDisk(hostDisk.path, false), false),
            std::nullopt, "hostdisk" });
    configuration.validate();
    ASSERT_EQ(configuration.socketDevices, 1);
    ASSERT_EQ(configuration.networkDevices.size(), 1u);

    auto machineEnvironment = FrameworkMachine::Environment::current();
#ifdef QLM_LAUNCH_PATH
    machineEnvironment.launcher = std::filesystem::path(QLM_LAUNCH_PATH);
#endif
    machineEnvironment.verifier = std::make_shared<LinuxEngineCodeVerifier>();
    machineEnvironment.team = QEMUEngineVerification::defaultTeamIdentifier();
    machineEnvironment.runBase = folder.path() / "run";
    machineEnvironment.reaper->directory = folder.path() / "EngineRuns";
    if (machineEnvironment.host.accelerator == "tcg")
        std::printf("KVM can't run guests here; the guest is emulated (TCG)\n");
    auto machine = FrameworkMachine::make(configuration, machineEnvironment, time.queue);
    auto running = [&] { return VirtualMachineState(machine->rawState()) == VirtualMachineState::running; };

    // The agent's set-time request over its channel, answered with the clock's offset.
    auto setTime = [&](int64_t requestID) -> std::optional<LinuxAgentResponse> {
        std::shared_ptr<FileDescriptor> fd;
        std::optional<std::exception_ptr> connected;
        machine->connectToSocketPort(FrameworkMachineCommand::agentPort, [&](auto descriptor, auto error) {
            fd = descriptor;
            connected = error;
        });
        if (!waitFor([&] { return connected.has_value(); }, std::chrono::seconds(10)) || *connected || !fd)
            return std::nullopt;
        std::optional<LinuxAgentResponse> reply;
        auto connection = LinuxAgentConnection::create(fd->release(), nullptr, time.queue);
        connection->onLine = [&](const std::string& line) {
            try {
                auto response = LinuxAgentResponse::decode(line);
                if (response.id == requestID)
                    reply = response;
            } catch (const std::exception&) {
            }
        };
        connection->start();
        // Right after the bridge's connection ends, a first request has been seen to go unanswered
        // under TCG: it is sent again until a reply comes.
        for (int attempt = 0; attempt < 6 && !reply; ++attempt) {
            connection->send(LinuxAgentClock::setTimeRequest(
                requestID, std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()))
                                 .encodedLine());
            waitFor([&] { return reply.has_value(); }, std::chrono::seconds(5));
        }
        connection->close();
        return reply;
    };

    std::vector<std::string> ssh;
    auto remote = [&](const std::string& command, const std::string& input = {}) {
        auto argv = ssh;
        argv.push_back(command);
        return PeerProgram::run(argv, input);
    };
    // Starts the machine and waits for SSH by key; false when it never answered.
    auto bootToSSH = [&](const char* which) -> bool {
        std::optional<std::exception_ptr> started;
        auto bootStart = std::chrono::steady_clock::now();
        machine->start([&](std::exception_ptr error) { started = error; });
        if (!waitFor([&] { return started.has_value(); }, std::chrono::seconds(60)) || *started)
            return false;
        auto endpoint = machine->sshEndpoint();
        if (!endpoint)
            return false;
        ssh = { "ssh", "-i", key.string(), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
            "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10", "-o",
            "LogLevel=ERROR", "-p", std::to_string(endpoint->port), "-l", "anna", "--", endpoint->host };
        // An emulated boot takes a minute or two here, and several times that on a machine whose
        // processors are all busy: the ceiling is for a guest that never answers.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        // Tried every second, one login at a time: while the guest doesn't listen, the emulator's
        // forwarding closes the connection at once, and the boot's end is seen within a second.
        while (std::chrono::steady_clock::now() < deadline) {
            waitFor([] { return false; }, std::chrono::seconds(1));
            if (!running())
                return false;
            auto hello = remote("cloud-init status --wait >/dev/null; hostname");
            if (hello && hello->status == 0) {
                std::printf("%s boot to SSH: %.0f s\n", which, secondsSince(bootStart));
                return trimmed(hello->output) == "tarn-box";
            }
        }
        return false;
    };
    auto stop = [&](const char* which) {
        bool guestStopped = false;
        machine->setDelegate({ [&] { guestStopped = true; }, nullptr, nullptr, nullptr });
        auto stopStart = std::chrono::steady_clock::now();
        machine->requestStop();
        EXPECT_TRUE(waitFor([&] { return VirtualMachineState(machine->rawState()) == VirtualMachineState::stopped; },
            std::chrono::seconds(60)));
        EXPECT_TRUE(guestStopped);
        std::printf("%s stop: %.0f s\n", which, secondsSince(stopStart));
    };

    // First boot: everything the seed asked for.
    ASSERT_TRUE(bootToSSH("first")) << "no SSH on the first boot";
    std::optional<ScreenWatch> screen;
    ASSERT_TRUE(machine->displaySocket());
    screen.emplace(*machine->displaySocket());
    EXPECT_TRUE(waitFor([&] { return screen->lit.load(); }, std::chrono::seconds(30))) << "the screen stayed black";
    screen.reset();

    auto groups = remote("id -nG");
    ASSERT_TRUE(groups);
    EXPECT_NE((" " + trimmed(groups->output) + " ").find(" sudo "), std::string::npos) << groups->output;
    // sudo with the password, and without the "unable to resolve host" warning.
    auto sudo = remote("sudo -S -p '' id -u", password + "\n");
    ASSERT_TRUE(sudo);
    EXPECT_EQ(trimmed(sudo->output), "0") << sudo->output;
    // The root partition was grown to the disk.
    auto rootSize = remote("df --output=size -B1M / | tail -n1");
    ASSERT_TRUE(rootSize);
    EXPECT_GT(std::stoll(trimmed(rootSize->output)), 3000) << rootSize->output;
    // The card got its address-based name and an address.
    auto link = remote("ip -4 -o addr show enx" + [&] {
        std::string mac;
        for (char c : config.network.macAddress)
            if (c != ':')
                mac += char(std::tolower(c));
        return mac;
    }());
    ASSERT_TRUE(link);
    EXPECT_NE(link->output.find("inet 10.0.2."), std::string::npos) << link->output;
    // The serial port's pump carries the guest's console to the host.
    auto wrote = remote("sudo -S -p '' sh -c 'echo console-check > /dev/hvc0'", password + "\n");
    ASSERT_TRUE(wrote && wrote->status == 0) << (wrote ? wrote->output : "");
    EXPECT_TRUE(
        waitFor([&] { return console.drain().find("console-check") != std::string::npos; }, std::chrono::seconds(10)))
        << console.text;

    if (!hostDisk.path.empty()) {
        auto read = remote("sudo -S -p '' head -c 19 /dev/disk/by-id/virtio-hostdisk", password + "\n");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->output, "QUILLMOOR-HOST-DISK");
    }

    if (withAgent) {
        // Our agent bridge reaches the agent on its channel: the greeting and the guest's address.
        auto vm = std::make_shared<MachineAgentVM>(machine, config.network.macAddress);
        std::optional<LinuxAgentInfo> info;
        std::optional<std::string> address;
        LinuxAgentReports reports;
        reports.updateInfo = [&](const LinuxAgentInfo& reported) { info = reported; };
        reports.updateAddress = [&](const std::optional<std::string>& reported) { address = reported; };
        auto bridge = LinuxAgentBridge::create(vm, reports, "0.1.0", time.queue);
        ASSERT_TRUE(bridge);
        ASSERT_TRUE(waitFor([&] { return info && address; }, std::chrono::seconds(120)));
        std::printf("agent: %s, %s\n", info->summary().c_str(), address->c_str());
        EXPECT_EQ(info->agentVersion, "1.0.0");
        EXPECT_EQ(info->hostname, "tarn-box");
        EXPECT_EQ(*address, "10.0.2.15");
        EXPECT_TRUE(vm->hook);
        bridge->stop();

        // The clock: the agent answers set-time with its offset.
        auto clock = setTime(1000);
        ASSERT_TRUE(clock) << "no set-time reply";
        EXPECT_TRUE(clock->ok) << clock->error.value_or("");
        EXPECT_TRUE(clock->offsetMs);
        EXPECT_TRUE(clock->adjusted);

        // The shared folders, each by its name: each side reads what the other wrote, and the
        // read-only one refuses even the guest's root.
        auto share = remote("cat /mnt/host/Shared/from-host.txt /mnt/host/Reference/notes.txt && sudo -S -p '' sh -c "
                            "'echo written in the guest > /mnt/host/Shared/from-guest.txt'",
            password + "\n");
        ASSERT_TRUE(share);
        EXPECT_NE(share->output.find("written on the host"), std::string::npos) << share->output;
        EXPECT_NE(share->output.find("for reading only"), std::string::npos) << share->output;
        ASSERT_TRUE(std::filesystem::exists(shared / "from-guest.txt")) << share->output;
        EXPECT_EQ(FileIO::read(shared / "from-guest.txt"), "written in the guest\n");
        // What the guest's root wrote is the account's that runs the VM, root or not.
        struct stat written { };
        ASSERT_EQ(::stat((shared / "from-guest.txt").c_str(), &written), 0);
        EXPECT_EQ(written.st_uid, ::getuid());
        EXPECT_EQ(written.st_gid, ::getgid());
        auto refused = remote("sudo -S -p '' sh -c 'echo x > /mnt/host/Reference/from-guest.txt'", password + "\n");
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->status, 0) << refused->output;
        EXPECT_NE(refused->output.find("Read-only file system"), std::string::npos) << refused->output;
        EXPECT_FALSE(std::filesystem::exists(reference / "from-guest.txt"));
    }
    stop("first");

    // Second boot of the same VM: cloud-init keeps what it did, the key still works, the agent
    // answers again.
    ASSERT_TRUE(bootToSSH("second")) << "no SSH on the second boot";
    auto again = remote("sudo -S -p '' id -u", password + "\n");
    ASSERT_TRUE(again);
    EXPECT_EQ(trimmed(again->output), "0") << again->output;
    if (withAgent) {
        // The agent may still be starting when SSH already answers.
        std::optional<LinuxAgentResponse> clock;
        for (int attempt = 0; attempt < 12 && !clock; ++attempt) {
            clock = setTime(2000 + attempt);
            if (!clock)
                waitFor([] { return false; }, std::chrono::seconds(5));
        }
        ASSERT_TRUE(clock) << "no set-time reply after the second boot";
        EXPECT_TRUE(clock->ok) << clock->error.value_or("");
    }
    stop("second");
}
