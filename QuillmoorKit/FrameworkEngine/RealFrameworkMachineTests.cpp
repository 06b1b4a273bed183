// The framework machine against the system's QEMU (Debian's qemu-system-x86 and OVMF), under TCG
// unless KVM really runs guests here.
#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/LeakSuppressions.h"
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Virtualization/VirtualizationError.h"
#include "QuillmoorKit/Engine/RFBClient.h"
#include "QuillmoorKit/Engine/UnixSocketConnection.h"
#include "QuillmoorKit/EngineInstallation/LinuxEngineCodeVerifier.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachine.h"
#include "QuillmoorKit/FrameworkEngine/LoopDeviceTestSupport.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "QuillmoorKit/Runtime/VMConfigurationBuilder.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {

std::string errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.text();
    } catch (...) {
        return "(not an error of ours)";
    }
}

// The smallest machine of firmware alone, its variables in `nvram`, with a display or headless;
// not yet validated.
VirtualMachineConfiguration firmwareMachine(const std::filesystem::path& nvram, bool display = true)
{
    VirtualMachineConfiguration configuration;
    configuration.cpuCount = 1;
    configuration.memorySize = 256ull << 20;
    configuration.platform = GenericPlatformConfiguration {};
    configuration.bootLoader = EFIBootLoader { EFIVariableStore::create(nvram) };
    if (display)
        configuration.graphicsDevices.push_back({ 800, 600 });
    return configuration;
}

}

TEST(RealFrameworkMachine, FirmwareRunsPausesResumesAndStops)
{
    if (!haveFirmwareEmulator())
        GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
    TemporaryFolder folder;
    MainQueue queue;
    MainQueuePump pump(queue);
    auto configuration = firmwareMachine(folder.path() / "NVRAM");
    configuration.keyboards = 1;
    configuration.pointingDevices = 1;
    configuration.usbControllers.push_back({});
    configuration.networkDevices.push_back({});
    configuration.entropyDevices = 1;
    configuration.memoryBalloonDevices = 1;
    configuration.validate();

    auto environment = realTestEnvironment(folder.path() / "run");
    if (environment.host.accelerator == "tcg")
        std::printf("KVM can't run guests here; the machine is emulated (TCG)\n");
    auto machine = FrameworkMachine::make(configuration, environment, queue);
    auto state = [&] { return VirtualMachineState(machine->rawState()); };

    std::optional<std::exception_ptr> started;
    machine->start([&](std::exception_ptr error) { started = error; });
    EXPECT_EQ(state(), VirtualMachineState::starting);
    ASSERT_TRUE(pump.runUntil([&] { return started.has_value(); }, 60s));
    ASSERT_FALSE(*started) << errorText(*started);
    EXPECT_EQ(state(), VirtualMachineState::running);
    // The blank variable store got the firmware's template.
    EXPECT_EQ(FileIO::read(folder.path() / "NVRAM"), FileIO::read("/usr/share/OVMF/OVMF_VARS_4M.fd"));
    auto endpoint = machine->sshEndpoint();
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->host, "127.0.0.1");

    // The screen comes through the RFB client on the run's private socket.
    auto socket = machine->displaySocket();
    ASSERT_TRUE(socket);
    struct stat info { };
    ASSERT_EQ(::stat(std::filesystem::path(*socket).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Devices at run time: the link, the balloon, a USB stick in and out.
    machine->setNetworkAttachment(0, NetworkAttachment::none);
    EXPECT_EQ(machine->networkAttachment(0), NetworkAttachment::none);
    machine->setBalloonTargetMemorySize(128ull << 20);
    EXPECT_EQ(machine->balloonTargetMemorySize(), 128ull << 20);
    auto stick = folder.path() / "stick.img";
    FileIO::writeAtomically(stick, std::string(1 << 20, '\0'));
    UUID stickID = UUID::random();
    std::optional<std::exception_ptr> attached;
    machine->attachUSBMassStorage(
        { StorageDeviceKind::usbMassStorage, DiskImageAttachment::make(stick, true), stickID, {} },
        [&](std::exception_ptr error) { attached = error; });
    ASSERT_TRUE(pump.runUntil([&] { return attached.has_value(); }, 20s));
    EXPECT_FALSE(*attached) << errorText(*attached);
    EXPECT_EQ(machine->attachedUSBDevices().size(), 1u);
    std::optional<std::exception_ptr> detached;
    machine->detachUSBMassStorage(stickID, [&](std::exception_ptr error) { detached = error; });
    ASSERT_TRUE(pump.runUntil([&] { return detached.has_value(); }, 30s));
    EXPECT_FALSE(*detached);
    EXPECT_TRUE(machine->attachedUSBDevices().empty());

    std::optional<std::exception_ptr> paused;
    machine->pause([&](std::exception_ptr error) { paused = error; });
    ASSERT_TRUE(pump.runUntil([&] { return paused.has_value(); }, 20s));
    EXPECT_FALSE(*paused);
    EXPECT_EQ(state(), VirtualMachineState::paused);
    std::optional<std::exception_ptr> resumed;
    machine->resume([&](std::exception_ptr error) { resumed = error; });
    ASSERT_TRUE(pump.runUntil([&] { return resumed.has_value(); }, 20s));
    EXPECT_EQ(state(), VirtualMachineState::running);

    // Saving state stays unavailable.
    std::optional<std::exception_ptr> saved;
    machine->saveMachineState(folder.path() / "State", [&](std::exception_ptr error) { saved = error; });
    ASSERT_TRUE(pump.runUntil([&] { return saved.has_value(); }, 5s));
    EXPECT_TRUE(*saved);

    bool guestStopped = false;
    machine->setDelegate({ [&] { guestStopped = true; }, nullptr, nullptr, nullptr });
    std::optional<std::exception_ptr> stopped;
    machine->stop([&](std::exception_ptr error) { stopped = error; });
    ASSERT_TRUE(pump.runUntil([&] { return stopped.has_value(); }, 20s));
    EXPECT_FALSE(*stopped);
    EXPECT_EQ(state(), VirtualMachineState::stopped);
    EXPECT_FALSE(guestStopped) << "a stop by the host is not the guest's";
    EXPECT_FALSE(machine->sshEndpoint());
    // The run's folder goes with the run.
    EXPECT_TRUE(pump.runUntil(
        [&] { return !std::filesystem::exists(std::filesystem::path(*socket).parent_path()); }, 10s, 100ms));
}

TEST(RealFrameworkMachine, UnverifiedEmulatorIsNeverStarted)
{
    TemporaryFolder folder;
    MainQueue queue;
    MainQueuePump pump(queue);
    // A copy of a system program is not what any package installed.
    auto fake = folder.path() / "qemu-system-x86_64";
    std::filesystem::copy_file("/bin/true", fake);
    auto configuration = firmwareMachine(folder.path() / "NVRAM", false);
    auto environment = realTestEnvironment(folder.path() / "run");
    environment.host.emulator = fake;
    auto machine = FrameworkMachine::make(configuration, environment, queue);
    std::optional<std::exception_ptr> started;
    machine->start([&](std::exception_ptr error) { started = error; });
    ASSERT_TRUE(pump.runUntil([&] { return started.has_value(); }, 20s));
    ASSERT_TRUE(*started);
    EXPECT_THROW(std::rethrow_exception(*started), QEMUEngineVerificationError);
    EXPECT_EQ(VirtualMachineState(machine->rawState()), VirtualMachineState::stopped);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "run"));
}

// Shared folders, one read-only, from a run folder and folders under /var, where the share
// daemon's own /var lies: the daemon serves them and the emulator starts on them.
TEST(RealFrameworkMachine, SharesStartFromUnderVar)
{
    if (!haveFirmwareEmulator())
        GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
    if (::access(FrameworkMachineHost {}.virtiofsd.c_str(), X_OK) != 0)
        GTEST_SKIP() << "virtiofsd is not installed";
    TemporaryFolder folder("/var/tmp");
    MainQueue queue;
    MainQueuePump pump(queue);
    for (auto name : { "Shared", "Reference" })
        std::filesystem::create_directories(folder.path() / name);
    auto configuration = firmwareMachine(folder.path() / "NVRAM", false);
    configuration.directorySharingDevices = { { "quillmoor",
        { { "Shared", { folder.path() / "Shared", false } },
            { "Reference", { folder.path() / "Reference", true } } } } };
    configuration.validate();
    auto machine = FrameworkMachine::make(configuration, realTestEnvironment(folder.path() / "run"), queue);
    std::optional<std::exception_ptr> started;
    machine->start([&](std::exception_ptr error) { started = error; });
    ASSERT_TRUE(pump.runUntil([&] { return started.has_value(); }, 60s));
    ASSERT_FALSE(*started) << errorText(*started);
    std::optional<std::exception_ptr> stopped;
    machine->stop([&](std::exception_ptr error) { stopped = error; });
    ASSERT_TRUE(pump.runUntil([&] { return stopped.has_value(); }, 20s));
    EXPECT_FALSE(*stopped);
}

// A helper that quits while starting says why in its own words, which reach the start's error,
// and the log of the failed start stays in the VM's package; the run folder goes.
TEST(RealFrameworkMachine, AHelperThatQuitsSaysWhyAndTheLogIsKept)
{
    struct AnyCode : QEMUEngineCodeVerifier {
        void verifyCode(const std::filesystem::path&, const std::optional<std::string>&) override { }
        void verifyDetachedSignature(
            const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::string&) override
        {
        }
    };
    if (!haveFirmwareEmulator())
        GTEST_SKIP() << "qemu-system-x86 and ovmf are not installed";
    TemporaryFolder folder;
    MainQueue queue;
    MainQueuePump pump(queue);
    // Stands in for virtiofsd, started as the real one is: through unshare and the share's script.
    auto daemon = folder.path() / "virtiofsd";
    FileIO::writeAtomically(daemon,
        "#!/bin/sh\necho 'virtio_session_mount: Waiting for vhost-user socket connection...' >&2\n"
        "echo 'setgroups() failed with error=1:Operation not permitted' >&2\nexit 1\n",
        0755);
    auto shared = folder.path() / "Shared";
    std::filesystem::create_directories(shared);
    VirtualMachineConfiguration configuration;
    configuration.memorySize = 256ull << 20;
    configuration.platform = GenericPlatformConfiguration {};
    configuration.directorySharingDevices = { { "quillmoor", { { "Shared", { shared, false } } } } };
    auto environment = realTestEnvironment(folder.path() / "run");
    environment.verifier = std::make_shared<AnyCode>();
    environment.host.virtiofsd = daemon;
    environment.bundle = folder.path() / "Box.quillmoor";
    std::filesystem::create_directories(environment.bundle);
    auto machine = FrameworkMachine::make(configuration, environment, queue);
    std::optional<std::exception_ptr> started;
    machine->start([&](std::exception_ptr error) { started = error; });
    ASSERT_TRUE(pump.runUntil([&] { return started.has_value(); }, 30s));
    ASSERT_TRUE(*started);
    EXPECT_EQ(errorText(*started),
        "The virtual machine couldn't start: the shared folders couldn't be served: setgroups() failed with "
        "error=1:Operation not permitted");
    EXPECT_EQ(VirtualMachineState(machine->rawState()), VirtualMachineState::stopped);
    auto log = FileIO::read(environment.bundle / "Engine.log");
    EXPECT_NE(log.find("setgroups() failed"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "run"));
}

// Whole host disks reach the emulator as our open descriptors over QMP, each plugged into its own
// port before the guest runs; a serial port and a sound card come up beside them.
TEST(RealFrameworkMachine, HostDisksSerialPortAndSoundStart)
{
    if (!haveFirmwareEmulator())
        GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
    TemporaryFolder folder;
    qm::testing::LoopDevice writable(folder.path() / "a.img", "QLM-A");
    qm::testing::LoopDevice readOnly(folder.path() / "b.img", "QLM-B");
    if (writable.path.empty() || readOnly.path.empty())
        GTEST_SKIP() << "no loop devices here";
    MainQueue queue;
    MainQueuePump pump(queue);
    auto configuration = firmwareMachine(folder.path() / "NVRAM", false);
    configuration.storageDevices.push_back({ StorageDeviceKind::virtioBlock,
        VMConfigurationBuilder::openBlockDevice(VMConfigurationBuilder::openWholeDisk(writable.path, false), false),
        std::nullopt, "hostdisk-a" });
    configuration.storageDevices.push_back({ StorageDeviceKind::virtioBlock,
        VMConfigurationBuilder::openBlockDevice(VMConfigurationBuilder::openWholeDisk(readOnly.path, true), true),
        std::nullopt, {} });
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    FileDescriptor ends[4]
        = { FileDescriptor(in[0]), FileDescriptor(in[1]), FileDescriptor(out[0]), FileDescriptor(out[1]) };
    configuration.serialPorts.push_back({ { in[0], out[1] } });
    configuration.audioDevices.push_back({ true, true });
    configuration.validate();

    auto machine = FrameworkMachine::make(configuration, realTestEnvironment(folder.path() / "run"), queue);
    std::optional<std::exception_ptr> started;
    machine->start([&](std::exception_ptr error) { started = error; });
    ASSERT_TRUE(pump.runUntil([&] { return started.has_value(); }, 60s));
    ASSERT_FALSE(*started) << errorText(*started);

    std::optional<std::exception_ptr> stopped;
    machine->stop([&](std::exception_ptr error) { stopped = error; });
    ASSERT_TRUE(pump.runUntil([&] { return stopped.has_value(); }, 20s));
    EXPECT_FALSE(*stopped);
    // The serial port's descriptors are still the caller's.
    EXPECT_GE(::fcntl(in[0], F_GETFD), 0);
    EXPECT_GE(::fcntl(out[1], F_GETFD), 0);
}

// A guest that beeps on the PC speaker (a multiboot kernel of a few instructions): its sound comes
// through the tap at the tap's rate, with the times of the steady clock.
TEST(RealFrameworkMachine, GuestSoundReachesATap)
{
    if (::access("/usr/bin/qemu-system-x86_64", X_OK) != 0)
        GTEST_SKIP() << "qemu-system-x86 is not installed";
    TemporaryFolder folder;
    auto environment = realTestEnvironment(folder.path() / "run");
    if (environment.host.architecture != "x86_64")
        GTEST_SKIP() << "the PC speaker is a PC's";
    // Loaded at 1 MiB and entered after its header: the timer's channel 2 at about 1 kHz, the
    // speaker on, then halt.
    const uint32_t header[]
        = { 0x1BADB002, 0x00010000, uint32_t(0) - 0x1BADB002 - 0x00010000, 0x100000, 0x100000, 0, 0, 0x100020 };
    const uint8_t code[] = { 0xB0, 0xB6, 0xE6, 0x43, 0xB0, 0xA9, 0xE6, 0x42, 0xB0, 0x04, 0xE6, 0x42, 0xE4, 0x61, 0x0C,
        0x03, 0xE6, 0x61, 0xF4, 0xEB, 0xFD };
    std::string kernel(reinterpret_cast<const char*>(header), sizeof header);
    kernel.append(reinterpret_cast<const char*>(code), sizeof code);
    FileIO::writeAtomically(folder.path() / "beep", kernel);
    MainQueue queue;
    MainQueuePump pump(queue);
    VirtualMachineConfiguration configuration;
    configuration.memorySize = 128ull << 20;
    configuration.platform = GenericPlatformConfiguration {};
    configuration.bootLoader = LinuxBootLoader { folder.path() / "beep", std::nullopt, "" };
    configuration.audioDevices.push_back({ true, false });
    configuration.validate();
    auto machine = FrameworkMachine::make(configuration, environment, queue);
    EXPECT_FALSE(machine->tapSound([](auto, auto) {})) << "a machine that isn't running has no sound";
    std::optional<std::exception_ptr> started;
    machine->start([&](std::exception_ptr error) { started = error; });
    ASSERT_TRUE(pump.runUntil([&] { return started.has_value(); }, 60s));
    ASSERT_FALSE(*started) << errorText(*started);

    std::mutex lock;
    std::vector<float> heard;
    std::optional<int64_t> firstTime;
    auto tapped = std::chrono::steady_clock::now();
    auto tap = machine->tapSound([&](std::vector<float> samples, int64_t time) {
        std::lock_guard guard(lock);
        if (!firstTime)
            firstTime = time;
        heard.insert(heard.end(), samples.begin(), samples.end());
    });
    ASSERT_TRUE(tap);
    pump.runUntil([] { return false; }, 2s);
    tap.reset();
    size_t count = heard.size();
    pump.runUntil([] { return false; }, 200ms);
    std::lock_guard guard(lock);
    EXPECT_EQ(heard.size(), count) << "sound came after the tap was dropped";
    double seconds = double(heard.size() / 2) / FrameworkMachine::soundRate;
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 2.5);
    float loudest = 0;
    for (float sample : heard)
        loudest = std::max(loudest, std::fabs(sample));
    EXPECT_GT(loudest, 0.1f) << "the beep was not heard";
    ASSERT_TRUE(firstTime);
    auto offset = *firstTime - tapped.time_since_epoch().count();
    EXPECT_LT(std::abs(offset), 500'000'000) << offset;

    std::optional<std::exception_ptr> stopped;
    machine->stop([&](std::exception_ptr error) { stopped = error; });
    ASSERT_TRUE(pump.runUntil([&] { return stopped.has_value(); }, 20s));
    EXPECT_FALSE(*stopped);
}

// Each run is recorded while it lasts. An emulator that a crashed application left still holds the
// VM's disk; the next start ends it first, so the disk's lock is free for the new run.
TEST(RealFrameworkMachine, StartEndsTheEmulatorACrashedApplicationLeft)
{
    if (!haveFirmwareEmulator())
        GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
    TemporaryFolder folder;
    MainQueue queue;
    MainQueuePump pump(queue);
    auto disk = folder.path() / "Disk.img";
    FileIO::writeAtomically(disk, std::string(1 << 20, '\0'));
    auto configuration = firmwareMachine(folder.path() / "NVRAM", false);
    configuration.storageDevices.push_back(
        { StorageDeviceKind::virtioBlock, DiskImageAttachment::make(disk, false), std::nullopt, {} });
    configuration.validate();
    auto environment = realTestEnvironment(folder.path() / "run");
    environment.bundle = folder.path() / "VM.quillmoor";
    auto records = environment.reaper->directory;
    auto start = [&](FrameworkMachine& machine) {
        std::optional<std::exception_ptr> started;
        machine.start([&](std::exception_ptr error) { started = error; });
        EXPECT_TRUE(pump.runUntil([&] { return started.has_value(); }, 60s));
        return started.value_or(std::make_exception_ptr(std::runtime_error("no answer")));
    };

    auto earlier = FrameworkMachine::make(configuration, environment, queue);
    auto error = start(*earlier);
    ASSERT_FALSE(error) << errorText(error);
    auto recorded = QEMURunRecord::loadAll(records);
    ASSERT_EQ(recorded.size(), 1u);
    ASSERT_EQ(recorded[0].children.size(), 1u);
    EXPECT_EQ(recorded[0].bundlePath, environment.bundle.string());
    EXPECT_EQ(recorded[0].children[0].executable, environment.host.emulator.string());
    int32_t emulator = recorded[0].children[0].pid;
    EXPECT_TRUE(QEMUOrphanReaper::sameProgram(
        SystemProcessProbe().executablePath(emulator).value_or(""), environment.host.emulator.string()));

    // As a crashed instance leaves it: its starter gone, another instance's token.
    auto gone = ChildProcess::spawn({ "/bin/true" }, {});
    gone->waitForExit();
    recorded[0].hostPID = gone->pid();
    recorded[0].hostToken = "an instance that crashed";
    QEMURunRecord::write(recorded[0], records);

    auto later = FrameworkMachine::make(configuration, environment, queue);
    error = start(*later);
    ASSERT_FALSE(error) << errorText(error);
    EXPECT_FALSE(SystemProcessProbe().isAlive(emulator) && SystemProcessProbe().executablePath(emulator));
    recorded = QEMURunRecord::loadAll(records);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_NE(recorded[0].children[0].pid, emulator);

    std::optional<std::exception_ptr> stopped;
    later->stop([&](std::exception_ptr failure) { stopped = failure; });
    ASSERT_TRUE(pump.runUntil([&] { return stopped.has_value(); }, 20s));
    EXPECT_TRUE(pump.runUntil([&] { return QEMURunRecord::loadAll(records).empty(); }, 10s, 100ms));
}

// The emulator exits 0 when another program ends it by a signal: that is no power-off of the guest's,
// and the machine says it stopped with the reason, its log kept.
TEST(RealFrameworkMachine, AnEmulatorEndedFromOutsideIsNoPowerOffOfTheGuests)
{
    if (!haveFirmwareEmulator())
        GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
    TemporaryFolder folder;
    MainQueue queue;
    MainQueuePump pump(queue);
    auto configuration = firmwareMachine(folder.path() / "NVRAM", false);
    configuration.validate();
    auto environment = realTestEnvironment(folder.path() / "run");
    environment.bundle = folder.path() / "VM.quillmoor";
    std::filesystem::create_directories(environment.bundle);
    auto machine = FrameworkMachine::make(configuration, environment, queue);
    bool guestStopped = false;
    std::optional<std::string> failure;
    machine->setDelegate({ [&] { guestStopped = true; }, [&](std::exception_ptr error) { failure = errorText(error); },
        nullptr, nullptr });
    std::optional<std::exception_ptr> started;
    machine->start([&](std::exception_ptr error) { started = error; });
    ASSERT_TRUE(pump.runUntil([&] { return started.has_value(); }, 60s));
    ASSERT_FALSE(*started) << errorText(*started);
    auto recorded = QEMURunRecord::loadAll(environment.reaper->directory);
    ASSERT_EQ(recorded.size(), 1u);
    ASSERT_EQ(recorded[0].children.size(), 1u);
    ASSERT_EQ(::kill(recorded[0].children[0].pid, SIGTERM), 0);
    ASSERT_TRUE(pump.runUntil([&] { return failure || guestStopped; }, 30s));
    EXPECT_FALSE(guestStopped);
    EXPECT_EQ(failure.value_or(""), "The virtual machine's emulator was ended by a signal from outside Quillmoor.");
    EXPECT_EQ(VirtualMachineState(machine->rawState()), VirtualMachineState::error);
}

namespace {

// The processes below `root`, from the parent ids the process table gives.
std::vector<pid_t> descendantsOf(pid_t root)
{
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        pid_t pid = std::atoi(entry->path().filename().c_str());
        if (pid <= 0)
            continue;
        std::string stat;
        try {
            stat = FileIO::read(entry->path() / "stat");
        } catch (const std::exception&) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        children[parent].push_back(pid);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> queue { root };
    while (!queue.empty()) {
        pid_t next = queue.back();
        queue.pop_back();
        for (pid_t child : children[next]) {
            found.push_back(child);
            queue.push_back(child);
        }
    }
    return found;
}

bool runsAProgram(pid_t pid)
{
    // A zombie has no program any more.
    std::error_code error;
    (void)std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return !error;
}

}

// What the killed test below runs in a process of its own: a machine with a shared folder (its
// emulator and its share daemon), after which it says so in the file it was given and waits.
TEST(RealFrameworkMachine, DISABLED_StartsWithAShareAndWaitsToBeKilled)
{
    const char* report = std::getenv("QUILLMOOR_TEST_REPORT");
    ASSERT_NE(report, nullptr);
    TemporaryFolder folder;
    MainQueue queue;
    MainQueuePump pump(queue);
    std::filesystem::create_directories(folder.path() / "shared");
    auto configuration = firmwareMachine(folder.path() / "NVRAM");
    configuration.keyboards = 1;
    configuration.directorySharingDevices.push_back(
        { "quillmoor", { { "Shared", { folder.path() / "shared", false } } } });
    configuration.validate();
    auto machine = FrameworkMachine::make(configuration, realTestEnvironment(folder.path() / "run"), queue);
    std::optional<std::exception_ptr> started;
    machine->start([&](std::exception_ptr error) { started = error; });
    ASSERT_TRUE(pump.runUntil([&] { return started.has_value(); }, 60s));
    ASSERT_FALSE(*started) << errorText(*started);
    FileIO::writeAtomically(report, "running");
    pump.runUntil([] { return false; }, 120s);
}

// A test process killed outright (as a stopped test run's are) takes what its machine started with
// it, as the application's do: no emulator and no share daemon is left running for nobody.
TEST(RealFrameworkMachine, AKilledTestLeavesNoEmulatorOrShareDaemon)
{
    if (!haveFirmwareEmulator())
        GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
    for (const char* program : { "/usr/lib/qemu/virtiofsd", "/usr/bin/unshare" })
        if (::access(program, X_OK) != 0)
            GTEST_SKIP() << program << " is not installed";
    TemporaryFolder folder;
    auto report = folder.path() / "started";
    ::setenv("QUILLMOOR_TEST_REPORT", report.c_str(), 1);
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    ASSERT_FALSE(error);
    SpawnOptions streams;
    streams.output = STDOUT_FILENO;
    streams.error = STDERR_FILENO;
    auto child
        = ChildProcess::spawn({ self.string(), "--gtest_also_run_disabled_tests",
                                  "--gtest_filter=RealFrameworkMachine.DISABLED_StartsWithAShareAndWaitsToBeKilled" },
            streams);
    auto waitFor = [](const std::function<bool()>& done, std::chrono::seconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return done();
    };
    bool reported
        = waitFor([&] { return std::filesystem::exists(report) || !child->isRunning(); }, std::chrono::seconds(90));
    ASSERT_TRUE(reported && child->isRunning()) << "the child test didn't start its machine";
    auto started = descendantsOf(child->pid());
    std::vector<std::string> programs;
    for (pid_t pid : started) {
        std::error_code ignored;
        programs.push_back(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).string());
    }
    auto has = [&](const char* name) {
        return std::any_of(programs.begin(), programs.end(), [&](auto& path) { return path.ends_with(name); });
    };
    EXPECT_TRUE(has("qemu-system-x86_64") && has("virtiofsd")) << "the machine's programs weren't found";
    child->kill();
    child->waitForExit();
    bool gone
        = waitFor([&] { return std::none_of(started.begin(), started.end(), runsAProgram); }, std::chrono::seconds(20));
    for (pid_t pid : started)
        if (runsAProgram(pid))
            ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone) << "a program of the machine outlived the test process that started it";
}

// An emulator killed from outside (the kernel's out-of-memory killer, a person's kill -9) ends the
// run with an error that says so in words, not by a status number.
TEST(RealFrameworkMachine, AKilledEmulatorIsSaidToBeKilled)
{
    if (!haveFirmwareEmulator())
        GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
    TemporaryFolder folder;
    MainQueue queue;
    MainQueuePump pump(queue);
    auto configuration = firmwareMachine(folder.path() / "NVRAM");
    configuration.validate();
    auto environment = realTestEnvironment(folder.path() / "run");
    if (environment.host.accelerator == "tcg")
        std::printf("KVM can't run guests here; the machine is emulated (TCG)\n");
    auto machine = FrameworkMachine::make(configuration, environment, queue);
    std::optional<std::string> failure;
    machine->setDelegate({ nullptr, [&](std::exception_ptr error) { failure = errorText(error); }, nullptr, nullptr });
    std::optional<std::exception_ptr> started;
    machine->start([&](std::exception_ptr error) { started = error; });
    ASSERT_TRUE(pump.runUntil([&] { return started.has_value(); }, 60s));
    ASSERT_FALSE(*started) << errorText(*started);

    std::vector<pid_t> emulators;
    for (pid_t pid : descendantsOf(::getpid())) {
        std::error_code ignored;
        if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored)
                .filename()
                .string()
                .starts_with("qemu-system"))
            emulators.push_back(pid);
    }
    ASSERT_EQ(emulators.size(), 1u);
    ASSERT_EQ(::kill(emulators.front(), SIGKILL), 0);
    ASSERT_TRUE(pump.runUntil([&] { return failure.has_value(); }, 30s)) << "the run's end wasn't told";
    EXPECT_EQ(
        *failure, "The virtual machine stopped unexpectedly: its emulator was ended by the signal SIGKILL (killed).");
    EXPECT_EQ(VirtualMachineState(machine->rawState()), VirtualMachineState::error);
}
