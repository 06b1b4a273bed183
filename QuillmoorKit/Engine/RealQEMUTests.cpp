// The QMP and RFB clients against a real QEMU (Debian's qemu-system-x86 with OVMF, under TCG).
#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Engine/QEMUCommandBuilder.h"
#include "QuillmoorKit/Engine/QEMUKeyMap.h"
#include "QuillmoorKit/Engine/QMPClient.h"
#include "QuillmoorKit/Engine/RFBClient.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {

const char* emulatorBinary = "/usr/bin/qemu-system-x86_64";
const char* realFirmwareCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";
const char* realFirmwareVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";

// The exit status, or nothing when the process still runs after the time-out.
std::optional<int> exitWithin(const ChildProcess& process, std::chrono::seconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto status = process.exitStatus())
            return *status;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// One emulator with firmware only, its CPUs stopped, QMP and VNC on sockets in a private folder.
class Emulator {
public:
    explicit Emulator(const std::string& name)
    {
        std::filesystem::copy_file(realFirmwareVars, folder.path() / "vars.fd");
        qmpPath = (folder.path() / "qmp.sock").string();
        vncPath = (folder.path() / "vnc.sock").string();
        logPath = folder.path() / "Engine.log";
        std::vector<std::string> arguments { emulatorBinary, "-name", name, "-nodefaults", "-no-user-config",
            "-machine", "q35", "-accel", "tcg", "-cpu", "max", "-m", "256", "-drive",
            std::string("if=pflash,format=raw,unit=0,readonly=on,file=") + realFirmwareCode, "-drive",
            "if=pflash,format=raw,unit=1,file=" + (folder.path() / "vars.fd").string(), "-device", "virtio-vga",
            "-display", "none", "-vnc", "unix:" + vncPath, "-qmp", "unix:" + qmpPath + ",server=on,wait=off", "-S" };
        auto log = PeerProgram::openForWriting(logPath, false, 0600);
        SpawnOptions options;
        options.output = log.get();
        options.error = log.get();
        process = ChildProcess::spawn(arguments, options);
    }
    ~Emulator()
    {
        process->kill();
        process->waitForExit();
    }

    std::shared_ptr<UnixSocketConnection> connect(const std::string& path)
    {
        return UnixSocketConnection::connect(path, 15s, 50ms, [this] { return process->isRunning(); });
    }
    // The exit status, or nothing when the emulator still runs after the time-out.
    std::optional<int> waitForExit(std::chrono::seconds timeout) { return exitWithin(*process, timeout); }
    std::string log() { return FileIO::read(logPath); }

    TemporaryFolder folder;
    std::string qmpPath, vncPath;
    std::filesystem::path logPath;
    std::shared_ptr<ChildProcess> process;
};

bool peerMissing()
{
    return !std::filesystem::exists(emulatorBinary) || !std::filesystem::exists(realFirmwareCode);
}

// The engine's key names (QEMU qcodes) for every key the VM window can send, and the modifiers.
const std::vector<std::string> engineKeyNames = [] {
    std::vector<std::string> names { "ret", "tab", "spc", "backspace", "esc", "delete", "home", "end", "pgup", "pgdn",
        "insert", "print", "left", "right", "up", "down", "kp_enter", "minus", "equal", "bracket_left", "bracket_right",
        "semicolon", "apostrophe", "comma", "dot", "slash", "backslash", "grave_accent", "less" };
    for (char c = 'a'; c <= 'z'; ++c)
        names.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c)
        names.emplace_back(1, c);
    for (int n = 1; n <= 12; ++n)
        names.push_back("f" + std::to_string(n));
    return names;
}();

QMPValue keysArgument(const std::vector<std::string>& names, double holdTime)
{
    QMPValue::Array keys;
    for (const auto& name : names)
        keys.push_back(QMPValue::object({ { "type", "qcode" }, { "data", name } }));
    return QMPValue::object({ { "keys", std::move(keys) }, { "hold-time", holdTime } });
}

void expectCommandFailure(QMPClient& qmp, const std::string& command, const std::optional<QMPValue>& arguments,
    const std::string& errorClass, const std::string& description)
{
    try {
        qmp.execute(command, arguments, 5s);
        ADD_FAILURE() << command << " succeeded";
    } catch (const QMPError& e) {
        EXPECT_EQ(e.kind(), QMPErrorKind::commandFailed);
        EXPECT_EQ(e.errorClass(), errorClass);
        if (!description.empty()) {
            EXPECT_EQ(e.description(), description);
        }
    }
}

}

TEST(RealQEMU, QMPConversationFromGreetingToQuit)
{
    if (peerMissing())
        GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
    Emulator vm("QMP Test");
    QMPClient qmp(vm.connect(vm.qmpPath));
    auto events = qmp.events();
    qmp.connect(10s);
    EXPECT_EQ(qmp.queryStatus(), "prelaunch");

    // The emulator sends RESUME and STOP before the replies of cont and stop.
    qmp.execute("cont", std::nullopt, 10s);
    EXPECT_EQ(events.next(5s), (QMPEvent { "RESUME", std::nullopt }));
    EXPECT_EQ(qmp.queryStatus(), "running");
    qmp.execute("stop", std::nullopt, 10s);
    EXPECT_EQ(events.next(5s), (QMPEvent { "STOP", std::nullopt }));
    EXPECT_EQ(qmp.queryStatus(), "paused");

    expectCommandFailure(qmp, "no-such-command", std::nullopt, "CommandNotFound", "");
    expectCommandFailure(qmp, "eject", QMPValue::object({ { "id", "cdrom0" }, { "force", true } }), "DeviceNotFound",
        "Device 'cdrom0' not found");
    expectCommandFailure(qmp, "send-key", keysArgument({ "bogus" }, 10), "GenericError", "");

    // Every engine key name is a key the emulator knows; the hold time goes out as an integer.
    for (const auto& name : engineKeyNames)
        EXPECT_NO_THROW(qmp.execute("send-key", keysArgument({ name }, 10), 5s)) << name;
    EXPECT_NO_THROW(qmp.execute("send-key", keysArgument({ "ctrl", "alt", "shift", "meta_l", "delete" }, 100), 5s));

    qmp.execute("quit", std::nullopt, 10s);
    auto shutdown = events.next(10s);
    ASSERT_TRUE(shutdown);
    EXPECT_EQ(
        *shutdown, (QMPEvent { "SHUTDOWN", QMPValue::object({ { "guest", false }, { "reason", "host-qmp-quit" } }) }));
    // The connection reset after quit is the end of the stream.
    EXPECT_EQ(events.next(10s), std::nullopt);
    EXPECT_TRUE(events.ended());
    EXPECT_THROW(qmp.execute("stop", std::nullopt, 5s), QMPError);
    EXPECT_EQ(vm.waitForExit(20s), 0);
}

namespace {

// Collects what an RFB client reports, for a test thread to wait on.
struct DisplayWatcher {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, int>> sizes;
    std::vector<RFB::LEDState> lights;
    int frames = 0;
    bool closed = false;
    std::exception_ptr error;

    RFBClient::Callbacks callbacks()
    {
        RFBClient::Callbacks c;
        c.frame = [this](RFBFramebuffer&) { update([this] { ++frames; }); };
        c.resize = [this](int w, int h) { update([&] { sizes.emplace_back(w, h); }); };
        c.lights = [this](const RFB::LEDState& l) { update([&] { lights.push_back(l); }); };
        c.closed = [this](std::exception_ptr e) {
            update([&] {
                closed = true;
                error = e;
            });
        };
        return c;
    }
    template <typename F> void update(F f)
    {
        std::lock_guard guard(lock);
        f();
        changed.notify_all();
    }
    template <typename P> bool waitFor(std::chrono::seconds timeout, P predicate)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, timeout, predicate);
    }
};

bool hasNonBlackPixel(const RFBFramebuffer::Snapshot& snapshot)
{
    for (size_t i = 0; i + 3 < snapshot.pixels.size(); i += 4)
        if (snapshot.pixels[i] || snapshot.pixels[i + 1] || snapshot.pixels[i + 2])
            return true;
    return false;
}

// A binary PPM (P6) as the emulator's screendump writes it, as BGR triples per pixel.
struct PPM {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};
PPM readPPM(const std::filesystem::path& path)
{
    std::string bytes = FileIO::read(path);
    PPM ppm;
    int maxValue = 0, consumed = 0;
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &ppm.width, &ppm.height, &maxValue, &consumed) != 3
        || maxValue != 255)
        throw std::runtime_error("not a PPM");
    ppm.rgb.assign(bytes.begin() + consumed + 1, bytes.end());
    return ppm;
}

}

TEST(RealQEMU, RFBShowsTheFirmwareScreen)
{
    if (peerMissing())
        GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
    Emulator vm("Display Test");
    QMPClient qmp(vm.connect(vm.qmpPath));
    qmp.connect(10s);

    DisplayWatcher watcher;
    RFBClient rfb(vm.connect(vm.vncPath), watcher.callbacks());
    rfb.start();
    ASSERT_TRUE(watcher.waitFor(10s, [&] { return watcher.frames >= 1 || watcher.closed; }));
    ASSERT_FALSE(watcher.closed);
    EXPECT_EQ(rfb.desktopName(), "QEMU (Display Test)");
    EXPECT_EQ(watcher.sizes.front(), (std::pair { 640, 480 }));
    ASSERT_TRUE(watcher.waitFor(10s, [&] { return rfb.extendedKeys() && rfb.desktopResize(); }));
    // The server reports the guest keyboard's lights as the encodings are set: all off so far.
    ASSERT_TRUE(watcher.waitFor(10s, [&] { return !watcher.lights.empty(); }));
    EXPECT_EQ(watcher.lights.front(), RFB::LEDState {});
    ASSERT_EQ(rfb.screens().size(), 1u);
    EXPECT_EQ(rfb.screens().front().id, 0u);

    // The firmware switches the virtio display to its own mode and draws on it.
    qmp.execute("cont", std::nullopt, 10s);
    auto framebuffer = rfb.framebuffer();
    bool drawn = watcher.waitFor(45s, [&] {
        return watcher.closed
            || (framebuffer->width() == 1280 && framebuffer->height() == 800
                && hasNonBlackPixel(framebuffer->snapshot()));
    });
    ASSERT_TRUE(drawn && !watcher.closed) << "no firmware frame; engine log:\n" << vm.log();
    EXPECT_EQ(watcher.sizes.back(), (std::pair { 1280, 800 }));

    // With the CPUs stopped the screen settles; the emulator's own screendump must match our copy.
    qmp.execute("stop", std::nullopt, 10s);
    std::this_thread::sleep_for(1500ms);
    auto dump = vm.folder.path() / "screen.ppm";
    qmp.execute("screendump", QMPValue::object({ { "filename", dump.string() } }), 10s);
    std::this_thread::sleep_for(500ms);
    PPM ppm = readPPM(dump);
    auto snapshot = framebuffer->snapshot();
    ASSERT_EQ(ppm.width, snapshot.width);
    ASSERT_EQ(ppm.height, snapshot.height);
    size_t differing = 0;
    for (size_t p = 0; p < size_t(ppm.width) * size_t(ppm.height); ++p) {
        const uint8_t* ours = snapshot.pixels.data() + p * 4;
        const uint8_t* theirs = ppm.rgb.data() + p * 3;
        if (ours[2] != theirs[0] || ours[1] != theirs[1] || ours[0] != theirs[2])
            ++differing;
    }
    EXPECT_EQ(differing, 0u);
    RFBFrameMirror mirror;
    framebuffer->copy(mirror);
    EXPECT_EQ(mirror.pixel(640, 400), framebuffer->pixel(640, 400));

    // The firmware's keyboard driver lights Num Lock when it is pressed, and the server says so.
    qmp.execute("cont", std::nullopt, 10s);
    auto numLock = QEMUKeyMap::key(71);
    ASSERT_TRUE(numLock);
    rfb.sendKey(true, numLock->keysym, numLock->scancode);
    rfb.sendKey(false, numLock->keysym, numLock->scancode);
    EXPECT_TRUE(watcher.waitFor(30s, [&] { return watcher.lights.size() > 1 || watcher.closed; }))
        << "no lights after Num Lock; engine log:\n"
        << vm.log();
    EXPECT_EQ(rfb.lights(), (RFB::LEDState { false, true, false }));

    // Every key of the key map goes out as an extended key event the server accepts.
    for (int code = 0; code < 128; ++code) {
        if (auto key = QEMUKeyMap::key(uint16_t(code))) {
            rfb.sendKey(true, key->keysym, key->scancode);
            rfb.sendKey(false, key->keysym, key->scancode);
        }
    }
    rfb.sendPointer({ RFB::Buttons::left }, 10, 10);
    rfb.sendPointer({}, 10, 10);
    EXPECT_NO_THROW(qmp.queryStatus());
    EXPECT_FALSE(watcher.waitFor(1s, [&] { return watcher.closed; }));

    rfb.stop();
    ASSERT_TRUE(watcher.waitFor(5s, [&] { return watcher.closed; }));
    EXPECT_EQ(watcher.error, nullptr);
    qmp.execute("quit", std::nullopt, 10s);
    EXPECT_EQ(vm.waitForExit(20s), 0);
}

namespace {

// Starts a plan with its output in a log file; the child is killed when this goes away.
struct Child {
    std::shared_ptr<ChildProcess> process;
    Child(const QEMULaunchPlan& plan, const std::filesystem::path& log)
    {
        auto output = PeerProgram::openForWriting(log, true, 0600);
        SpawnOptions options;
        options.output = output.get();
        options.error = output.get();
        process = ChildProcess::spawn(plan.commandLine(), options);
    }
    ~Child()
    {
        process->kill();
        process->waitForExit();
    }
    std::optional<int> waitForExit(std::chrono::seconds timeout) { return exitWithin(*process, timeout); }
};

}

TEST(RealQEMU, BuiltCommandLinesRunOnDebiansPrograms)
{
    const char* swtpm = "/usr/bin/swtpm";
    if (peerMissing() || !std::filesystem::exists("/usr/bin/qemu-img") || !std::filesystem::exists(swtpm))
        GTEST_SKIP() << "qemu-system-x86, qemu-utils, swtpm or OVMF is not installed";
    TemporaryFolder folder;
    // An engine folder assembled from the system's packages, with the secure-boot firmware.
    auto root = folder.path() / "Engine";
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "share/qemu");
    std::filesystem::create_symlink(emulatorBinary, root / "bin/qemu-system-x86_64");
    std::filesystem::create_symlink("/usr/bin/qemu-system-aarch64", root / "bin/qemu-system-aarch64");
    std::filesystem::create_symlink("/usr/bin/qemu-img", root / "bin/qemu-img");
    std::filesystem::create_symlink(swtpm, root / "bin/swtpm");
    std::filesystem::create_symlink(realFirmwareCode, root / "share/qemu/edk2-x86_64-code.fd");
    std::filesystem::create_symlink(
        "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd", root / "share/qemu/edk2-x86_64-secure-code.fd");
    std::filesystem::create_symlink("/usr/share/AAVMF/AAVMF_CODE.fd", root / "share/qemu/edk2-aarch64-code.fd");

    struct Case {
        GuestOS guest;
        CPUArch arch;
        const char* program;
        const char* vars;
        std::set<std::string> devices;
    } cases[] = {
        // IDE discs, virtio disk, secure boot, TPM on the ISA bus.
        { GuestOS::linux, CPUArch::x86_64, emulatorBinary, realFirmwareVars,
            { "disk0", "cd0", "cd1", "pflash0", "pflash1" } },
        // NVMe disk, discs on their own USB mass-storage adapters, ramfb, a system-bus TPM.
        { GuestOS::windows, CPUArch::arm64, "/usr/bin/qemu-system-aarch64", "/usr/share/AAVMF/AAVMF_VARS.fd",
            { "disk0", "cd0", "cd1", "pflash0", "pflash1" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.arch)));
        if (!std::filesystem::exists(c.vars) || !std::filesystem::exists(c.program)) {
            ADD_FAILURE() << "the emulator or firmware for " << toString(c.arch) << " is not installed";
            continue;
        }
        auto bundle = folder.path() / ("VM, " + std::string(toString(c.arch)) + ".quillmoor");
        std::filesystem::create_directories(bundle / "TPM");
        std::filesystem::copy_file(c.vars, bundle / "NVRAM.fd");
        FileIO::writeAtomically(bundle / "installer.iso", std::string(1 << 20, '\0'));
        auto log = bundle / "Engine.log";

        // A disk of 2 GB is 2 x 10^9 bytes.
        Child create(QEMUCommandBuilder::diskCreatePlan(root, bundle / "Disk.qcow2", 2), log);
        ASSERT_EQ(create.waitForExit(20s), 0) << FileIO::read(log);
        auto info = bundle / "info.json";
        Child inspect({ root / "bin/qemu-img", { "info", "--output=json", (bundle / "Disk.qcow2").string() } }, info);
        ASSERT_EQ(inspect.waitForExit(20s), 0);
        EXPECT_EQ(JsonCoding::parse(FileIO::read(info)).at("virtual-size"), 2000000000);

        // A free port on the loopback address for the forward.
        FileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
        int port = ntohs(address.sin_port);
        probe.reset();

        QEMUMachineConfig config = QEMUMachineConfig::forSpec({ "Builder, Test", c.guest, c.arch, 2, 256, 2 });
        config.installMedia = "installer.iso";
        if (c.guest == GuestOS::windows)
            config.unattendMedia = (bundle / "installer.iso").string();
        else
            config.driversMedia = (bundle / "installer.iso").string();
        config.portForwards = { { port, 22, QEMUPortTransport::tcp } };
        QEMURuntimePaths runtime = QEMURuntimePaths::in(folder.path());
        std::filesystem::create_directory(runtime.directory);
        std::filesystem::create_directory_symlink(bundle / "TPM", runtime.tpmStatePath());
        // Emulated, as on a host without KVM, so the run is the same on every machine (KVM
        // without SMM support also refuses q35,smm=on).
        QEMUCommandBuilder builder(config, bundle, root, runtime, CPUArch::x86_64, true, { "", "none" });

        Child tpm(builder.tpmPlan(), log);
        ASSERT_NO_THROW(UnixSocketConnection::connect(runtime.tpmSocketPath(), 5s, 50ms, [] { return true; }));
        Child vm(builder.systemPlan(), log);
        auto connection = UnixSocketConnection::connect(
            runtime.qmpSocketPath(), 15s, 50ms, [&] { return vm.process->isRunning(); });
        QMPClient qmp(connection);
        ASSERT_NO_THROW(qmp.connect(10s)) << FileIO::read(log);
        EXPECT_EQ(qmp.queryStatus(), "prelaunch");
        std::set<std::string> devices;
        QMPValue blocks = qmp.execute("query-block", std::nullopt, 10s);
        for (const auto& device : *blocks.array()) {
            // The disk is a node of its own (-blockdev): its device has no name, its node has.
            std::string name = *device.member("device")->string();
            if (name.empty())
                name = *device.member("inserted")->member("node-name")->string();
            devices.insert(name);
        }
        std::set<std::string> expected = c.devices;
        if (c.guest == GuestOS::windows) {
            expected.erase("cd1");
            expected.insert("cd2");
        }
        EXPECT_EQ(devices, expected);
        EXPECT_EQ(qmp.execute("query-tpm", std::nullopt, 10s).array()->size(), 1u);
        // The disc commands address the installer's device by its identifier.
        EXPECT_NO_THROW(qmp.execute("eject", QMPValue::object({ { "id", "cdrom0" }, { "force", true } }), 10s));
        EXPECT_NO_THROW(qmp.execute("blockdev-change-medium",
            QMPValue::object({ { "id", "cdrom0" }, { "filename", (bundle / "installer.iso").string() },
                { "format", "raw" }, { "read-only-mode", "read-only" } }),
            10s));
        // The forward listens on the loopback address.
        FileDescriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

        qmp.execute("quit", std::nullopt, 10s);
        EXPECT_EQ(vm.waitForExit(20s), 0) << FileIO::read(log);
        // The TPM emulator ends with its client.
        EXPECT_EQ(tpm.waitForExit(10s), 0);
        EXPECT_TRUE(std::filesystem::exists(bundle / "TPM/tpm2-00.permall"));
    }
}
