// A real Debian 12 guest on the framework machine under TCG: our seed provisions it with Debian's
// cloud-init, and the host reaches its OpenSSH through the forwarded loopback port.
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/Fixtures.h"
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/EngineInstallation/LinuxEngineCodeVerifier.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachine.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentBridge.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/PeerTool.h"
#include "QuillmoorKit/Provisioning/SHA512Crypt.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

using namespace qm;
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

}

TEST(GuestEndToEnd, DebianGuestBootsProvisionedAndStops)
{
    auto script = fixturesDir().parent_path() / "scripts" / "guest-image";
    for (const char* tool : { "qemu-img", "ssh", "ssh-keygen", "mmdebstrap" })
        if (!PeerTool::exists(tool))
            GTEST_SKIP() << tool << " is not installed";
    if (::getuid() != 0)
        GTEST_SKIP() << "building the guest image needs root";

    auto buildStart = std::chrono::steady_clock::now();
    auto built = PeerTool::run({ "bash", script.string() });
    ASSERT_TRUE(built);
    ASSERT_EQ(built->status, 0) << built->output;
    std::string image = trimmed(built->output.substr(built->output.rfind('\n', built->output.size() - 2) + 1));
    std::printf("guest image ready in %.0f s: %s\n", secondsSince(buildStart), image.c_str());

    TemporaryFolder folder;
    auto disk = folder.path() / "Disk.img";
    auto converted = PeerTool::run({ "qemu-img", "convert", "-O", "raw", image, disk.string() });
    ASSERT_TRUE(converted && converted->status == 0) << (converted ? converted->output : "");
    auto resized = PeerTool::run({ "qemu-img", "resize", "-f", "raw", disk.string(), "4G" });
    ASSERT_TRUE(resized && resized->status == 0);

    auto key = folder.path() / "id_ed25519";
    auto keygen = PeerTool::run({ "ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string() });
    ASSERT_TRUE(keygen && keygen->status == 0);
    std::string password = "pw-" + UUID::random().text().substr(0, 8);

    CloudImage cloudImage;
    cloudImage.id = "debian-12";
    cloudImage.distributionID = "debian";
    cloudImage.adminGroup = "sudo";
    cloudImage.writesNetworkConfig = true;
    UUID vmID = UUID::random();
    auto settings = CloudInitSettings::make(cloudImage, vmID, "Tarn Box", "anna", "Anna", std::nullopt,
        { trimmed(FileIO::read(key.string() + ".pub")) }, std::nullopt, false, false);
    settings.passwordHash = SHA512Crypt::hash(password, SHA512Crypt::makeSalt());
    std::array<uint8_t, 6> mac { 0x52, 0x54, 0x00, 0x7a, 0x11, 0x03 };
    settings.macAddress = "52:54:00:7a:11:03";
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
    if (withAgent)
        settings.linuxAgent = payload;
    auto shared = folder.path() / "Shared";
    std::filesystem::create_directories(shared);
    FileIO::writeAtomically(shared / "from-host.txt", "written on the host\n");
    auto seed = folder.path() / "CloudInit.iso";
    FileIO::writeAtomically(seed,
        CloudInitSeed::makeISO(
            settings, std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now())));

    VirtualMachineConfiguration configuration;
    configuration.cpuCount = 2;
    configuration.memorySize = 1024ull << 20;
    configuration.platform = GenericPlatformConfiguration {};
    configuration.bootLoader = EFIBootLoader { EFIVariableStore::create(folder.path() / "NVRAM") };
    configuration.storageDevices.push_back(
        { StorageDeviceKind::virtioBlock, DiskImageAttachment::make(disk, false), std::nullopt, {} });
    configuration.storageDevices.push_back(
        { StorageDeviceKind::virtioBlock, DiskImageAttachment::make(seed, true), std::nullopt, {} });
    configuration.networkDevices.push_back({ mac });
    configuration.graphicsDevices.push_back({ 1024, 768 });
    configuration.entropyDevices = 1;
    configuration.socketDevices = withAgent ? 1 : 0;
    configuration.directorySharingDevices.push_back({ "quillmoor", { { "Shared", { shared, false } } } });
    configuration.validate();

    auto environment = FrameworkMachine::Environment::current();
#ifdef QLM_LAUNCH_PATH
    environment.launcher = std::filesystem::path(QLM_LAUNCH_PATH);
#endif
    environment.verifier = std::make_shared<LinuxEngineCodeVerifier>();
    environment.team = QEMUEngineVerification::defaultTeamIdentifier();
    environment.runBase = folder.path() / "run";
    if (environment.host.accelerator == "tcg")
        std::printf("KVM can't run guests here; the guest is emulated (TCG)\n");

    MainQueue queue;
    MainQueuePump pump(queue);
    auto machine = FrameworkMachine::make(configuration, environment, queue);
    std::optional<std::exception_ptr> started;
    auto bootStart = std::chrono::steady_clock::now();
    machine->start([&](std::exception_ptr error) { started = error; });
    ASSERT_TRUE(pump.runUntil([&] { return started.has_value(); }, 60s));
    ASSERT_FALSE(*started);
    auto endpoint = machine->sshEndpoint();
    ASSERT_TRUE(endpoint);

    std::vector<std::string> ssh { "ssh", "-i", key.string(), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
        "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10", "-o",
        "LogLevel=ERROR", "-p", std::to_string(endpoint->port), "-l", "anna", "--", endpoint->host };
    auto remote = [&](const std::string& command, const std::string& input = {}) {
        auto argv = ssh;
        argv.push_back(command);
        return PeerTool::run(argv, input);
    };

    // Boot to SSH by key (cloud-init has then made the user and taken the key).
    std::optional<PeerTool::Result> hello;
    auto deadline = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < deadline) {
        pump.runUntil([] { return false; }, 5s);
        ASSERT_EQ(VirtualMachineState(machine->rawState()), VirtualMachineState::running);
        hello = remote("cloud-init status --wait >/dev/null; hostname");
        if (hello && hello->status == 0)
            break;
    }
    ASSERT_TRUE(hello && hello->status == 0) << (hello ? hello->output : "no ssh");
    std::printf("boot to SSH: %.0f s\n", secondsSince(bootStart));
    EXPECT_EQ(trimmed(hello->output), "tarn-box");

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
    auto link = remote("ip -4 -o addr show enx5254007a1103");
    ASSERT_TRUE(link);
    EXPECT_NE(link->output.find("inet 10.0.2."), std::string::npos) << link->output;

    // Our agent bridge reaches the agent on its channel: the greeting, the guest's address; the
    // clock and the shared folders' remount go out after the greeting.
    if (withAgent) {
        auto vm = std::make_shared<MachineAgentVM>(machine, *settings.macAddress);
        std::optional<LinuxAgentInfo> info;
        std::optional<std::string> address;
        LinuxAgentReports reports;
        reports.updateInfo = [&](const LinuxAgentInfo& reported) { info = reported; };
        reports.updateAddress = [&](const std::optional<std::string>& reported) { address = reported; };
        auto bridge = LinuxAgentBridge::create(vm, reports, "0.1.0", queue);
        ASSERT_TRUE(bridge);
        ASSERT_TRUE(pump.runUntil([&] { return info && address; }, 120s));
        std::printf("agent: %s, %s\n", info->summary().c_str(), address->c_str());
        EXPECT_EQ(info->agentVersion, "1.0.0");
        EXPECT_EQ(info->hostname, "tarn-box");
        EXPECT_EQ(*address, "10.0.2.15");
        EXPECT_TRUE(vm->hook);
        bridge->stop();

        // The shared folder, mounted by the agent: each side reads what the other wrote.
        auto share = remote("cat /mnt/mac/from-host.txt && sudo -S -p '' sh -c "
                            "'echo written in the guest > /mnt/mac/from-guest.txt'",
            password + "\n");
        ASSERT_TRUE(share);
        EXPECT_NE(share->output.find("written on the host"), std::string::npos) << share->output;
        ASSERT_TRUE(std::filesystem::exists(shared / "from-guest.txt")) << share->output;
        EXPECT_EQ(FileIO::read(shared / "from-guest.txt"), "written in the guest\n");
    }

    bool guestStopped = false;
    machine->setDelegate({ [&] { guestStopped = true; }, nullptr });
    auto stopStart = std::chrono::steady_clock::now();
    machine->requestStop();
    ASSERT_TRUE(
        pump.runUntil([&] { return VirtualMachineState(machine->rawState()) == VirtualMachineState::stopped; }, 60s));
    EXPECT_TRUE(guestStopped);
    std::printf("stop: %.0f s\n", secondsSince(stopStart));
}
