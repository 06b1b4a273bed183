// The engine run. Tests named RealQEMU.* start Debian's QEMU (x86-64 q35 with OVMF, under TCG) from
// an engine folder of symbolic links to the system's programs.
#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/DiskImages/DiskImageError.h"
#include "QuillmoorKit/Engine/QEMUEngine.h"
#include "QuillmoorKit/Engine/QEMUEngineError.h"
#include "QuillmoorKit/Engine/QEMUEngineLog.h"

#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <linux/kvm.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qm;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace qm {
static void PrintTo(const EngineRunState& state, std::ostream* out)
{
    static const char* names[]
        = { "stopped", "starting", "running", "paused", "saving", "restoring", "stopping", "error" };
    *out << names[int(state.kind())];
    if (state.kind() == EngineRunState::Case::error)
        *out << "(" << state.message() << ")";
}
}

namespace {

const fs::path systemEmulator = "/usr/bin/qemu-system-x86_64";
const fs::path imageTool = "/usr/bin/qemu-img";
const fs::path tpmEmulator = "/usr/bin/swtpm";
const fs::path firmwareCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";
const fs::path firmwareVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";

bool qemuMissing()
{
    return !fs::exists(systemEmulator) || !fs::exists(imageTool) || !fs::exists(firmwareCode)
        || !fs::exists(firmwareVars);
}

struct AcceptingVerifier final : QEMUEngineCodeVerifier {
    std::vector<fs::path> checked;
    void verifyCode(const fs::path& file, const std::optional<std::string>&) override { checked.push_back(file); }
    void verifyDetachedSignature(const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::string&) override
    {
    }
};

struct RefusingVerifier final : QEMUEngineCodeVerifier {
    void verifyCode(const fs::path& file, const std::optional<std::string>&) override
    {
        throw QEMUEngineVerificationError::untrusted(file.filename().string(), "not signed");
    }
    void verifyDetachedSignature(const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::string&) override
    {
    }
};

// An engine folder, a VM bundle, a run-record folder and a short temporary folder, all in one
// private folder that goes away with the test.
struct TestEngine {
    TemporaryFolder folder;
    fs::path root = folder.path() / "Engine";
    fs::path bundle = folder.path() / "Test VM.quillmoor";
    fs::path runs = folder.path() / "EngineRuns";
    fs::path temporary = folder.path() / "t";
    QEMUMachineConfig config;

    struct Options {
        bool tpm = false;
        bool launcher = false;
        bool realDisk = true;
    };

    explicit TestEngine(Options options)
    {
        fs::create_directories(root / "bin");
        fs::create_directories(root / "share/qemu");
        fs::create_directories(root / "LICENSES");
        fs::create_directories(bundle);
        fs::create_directories(temporary);
        FileIO::writeAtomically(root / "LICENSES/COPYING", "GPL-2.0\n");
        fs::create_symlink(systemEmulator, root / "bin/qemu-system-x86_64");
        fs::create_symlink(imageTool, root / "bin/qemu-img");
        fs::create_symlink(firmwareCode, root / "share/qemu/edk2-x86_64-code.fd");
        fs::create_symlink(firmwareVars, root / "share/qemu/edk2-i386-vars.fd");
        if (options.tpm)
            fs::create_symlink(tpmEmulator, root / "bin/swtpm");
        if (options.launcher) {
#ifdef QLM_LAUNCH_PATH
            fs::copy_file(QLM_LAUNCH_PATH, root / "bin/qlm-launch");
#else
            // A stand-in with the launcher's contract: pid, "--", program, arguments; the program
            // replaces it under the same process id.
            FileIO::writeAtomically(root / "bin/qlm-launch", "#!/bin/sh\nshift 2\nexec \"$@\"\n", 0755);
#endif
        }
        if (options.realDisk) {
            std::string disk = (bundle / "Disk.qcow2").string();
            run({ imageTool.string(), "create", "-q", "-f", "qcow2", disk, "1G" });
        } else {
            FileIO::writeAtomically(bundle / "Disk.qcow2", "");
        }
        config.name = "Engine Test";
        config.guest = GuestOS::linux;
        config.arch = CPUArch::x86_64;
        config.cpuCount = 1;
        config.memoryMB = 512;
        config.macAddress = "52:54:00:12:34:56";
        config.wantsTPM = options.tpm;
        config.audio = QEMUAudioMode::off;
        config.guestAgent = false;
    }

    std::shared_ptr<QEMUEngine> engine(
        std::shared_ptr<QEMUEngineCodeVerifier> verifier = std::make_shared<AcceptingVerifier>())
    {
        return engine(config, temporary, std::move(verifier));
    }
    std::shared_ptr<QEMUEngine> engine(const QEMUMachineConfig& settings, const fs::path& temporaryFolder,
        std::shared_ptr<QEMUEngineCodeVerifier> verifier)
    {
        // Under TCG: this machine's KVM can't run the secure-boot firmware, and tests must not
        // depend on it.
        return QEMUEngine::make(bundle, settings, QEMUEngineInstallation { root, "test" }, CPUArch::x86_64,
            std::move(verifier),
            QEMUOrphanReaper { runs, std::make_shared<SystemProcessProbe>(), static_cast<int32_t>(::getpid()) },
            QEMUHostProfile { "", "none" }, temporaryFolder);
    }

    std::vector<fs::path> runFolders() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(temporary))
            found.push_back(entry.path());
        return found;
    }

    static int run(const std::vector<std::string>& arguments)
    {
        SpawnOptions options;
        options.output = STDOUT_FILENO;
        options.error = STDERR_FILENO;
        return ChildProcess::spawn(arguments, options)->waitForExit();
    }
};

// Every state the stream delivers within the time-out, until `last` arrives.
std::vector<EngineRunState> statesUntil(
    AsyncStream<EngineRunState>& stream, const EngineRunState& last, std::chrono::seconds timeout = 30s)
{
    std::vector<EngineRunState> seen;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto state = stream.next(100ms);
        if (!state)
            continue;
        seen.push_back(*state);
        if (*state == last)
            break;
    }
    return seen;
}

std::vector<EngineRunState> pending(AsyncStream<EngineRunState>& stream)
{
    std::vector<EngineRunState> seen;
    while (auto state = stream.next(0ms))
        seen.push_back(*state);
    return seen;
}

template <typename F> void expectEngineError(F f, QEMUEngineErrorKind kind, const std::string& text)
{
    try {
        f();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const QEMUEngineError& e) {
        EXPECT_EQ(e.kind(), kind) << e.text();
        EXPECT_EQ(e.text(), text);
    }
}

using S = EngineRunState;

}

// MARK: Without an emulator

TEST(QEMUEngine, RefusalsComeBeforeStartingAndChangeNothing)
{
    TestEngine setup({ .realDisk = false });
    struct Case {
        const char* what;
        std::function<void(TestEngine&, QEMUMachineConfig&)> change;
        QEMUEngineErrorKind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        { "engine incomplete", [](TestEngine& s, auto&) { fs::remove(s.root / "bin/qemu-img"); },
            QEMUEngineErrorKind::engineMissing, "The Quillmoor Engine isn't installed." },
        { "no Arm emulator", [](TestEngine&, auto& c) { c.arch = CPUArch::arm64; }, QEMUEngineErrorKind::launchFailed,
            "The engine couldn't start. This version of the engine can't run Arm virtual machines." },
        { "no disk", [](TestEngine& s, auto&) { fs::remove(s.bundle / "Disk.qcow2"); },
            QEMUEngineErrorKind::diskMissing, "This virtual machine's disk is missing." },
    };
    for (const auto& c : cases) {
        TestEngine s({ .realDisk = false });
        QEMUMachineConfig config = s.config;
        c.change(s, config);
        auto engine = s.engine(config, s.temporary, std::make_shared<AcceptingVerifier>());
        auto states = engine->stateChanges();
        expectEngineError([&] { engine->start(); }, c.kind, c.text);
        EXPECT_EQ(pending(states), std::vector<S> { S::stopped() }) << c.what;
        EXPECT_TRUE(s.runFolders().empty()) << c.what;
    }
}

TEST(QEMUEngine, FailuresAfterStartingTearDownAndPublishTheMessage)
{
    const std::string untrusted = QEMUEngineVerificationError::untrusted("qemu-system-x86_64", "").text();
    const std::string noVerifier = QEMUEngineVerificationError::noVerifier().text();
    struct Case {
        const char* what;
        std::shared_ptr<QEMUEngineCodeVerifier> verifier;
        bool longTemporaryFolder;
        std::optional<std::string> previousLog;
        std::string message;
    };
    const std::vector<Case> cases = {
        { "refused", std::make_shared<RefusingVerifier>(), false, std::nullopt, untrusted },
        { "no verifier", nullptr, false, std::nullopt, noVerifier },
        { "socket paths too long", std::make_shared<AcceptingVerifier>(), true, std::nullopt,
            "The temporary folder path is too long." },
        // Before the log is rotated, the previous run's log explains first.
        { "previous log", std::make_shared<RefusingVerifier>(), false,
            "qemu-system-x86_64: -drive if=none: Could not open 'x.iso': No such file or directory\n",
            "A disk or installer image for this virtual machine couldn't be opened." },
    };
    // A registration without a verifier, so that "no verifier" holds whatever other tests did.
    QEMUEngineVerification::registerVerifier(nullptr, std::nullopt);
    for (const auto& c : cases) {
        TestEngine s({ .realDisk = false });
        fs::path temporary = s.temporary;
        if (c.longTemporaryFolder) {
            temporary = s.temporary / std::string(120, 'x');
            fs::create_directories(temporary);
        }
        if (c.previousLog)
            FileIO::writeAtomically(s.bundle / "Engine.log", *c.previousLog);
        auto engine = s.engine(s.config, temporary, c.verifier);
        auto states = engine->stateChanges();
        try {
            engine->start();
            ADD_FAILURE() << c.what << " started";
        } catch (const QEMUEngineError& e) {
            EXPECT_EQ(e.kind(), QEMUEngineErrorKind::launchFailed) << c.what;
            EXPECT_EQ(e.reason(), c.message) << c.what;
            EXPECT_EQ(e.text(), "The engine couldn't start. " + c.message) << c.what;
        }
        EXPECT_EQ(pending(states), (std::vector<S> { S::stopped(), S::starting(), S::error(c.message) })) << c.what;
        EXPECT_EQ(engine->display(), EngineDisplay::none());
        EXPECT_TRUE(QEMURunRecord::loadAll(s.runs).empty()) << c.what;
        std::error_code ignored;
        EXPECT_TRUE(fs::is_empty(temporary, ignored)) << c.what;
        EXPECT_EQ(fs::exists(s.bundle / "Engine.log"), c.previousLog.has_value()) << c.what;
    }
}

TEST(QEMUEngine, OperationsWithoutARunAreRefused)
{
    TestEngine setup({ .realDisk = false });
    auto engine = setup.engine();
    const std::string text = "This virtual machine isn't running.";
    expectEngineError([&] { engine->requestStop(); }, QEMUEngineErrorKind::notRunning, text);
    expectEngineError([&] { engine->forceStop(); }, QEMUEngineErrorKind::notRunning, text);
    expectEngineError([&] { engine->pause(); }, QEMUEngineErrorKind::notRunning, text);
    expectEngineError([&] { engine->resume(); }, QEMUEngineErrorKind::notRunning, text);
    expectEngineError([&] { engine->sendKeys({ "ret" }, 100); }, QEMUEngineErrorKind::notRunning, text);
    expectEngineError([&] { engine->setInstallerMedium(std::nullopt); }, QEMUEngineErrorKind::notRunning, text);
    engine->handleExit(1); // nothing to end
    engine->teardown();
    engine->teardown();
    EXPECT_EQ(engine->state(), S::stopped());
    EXPECT_EQ(engine->kind(), VMEngine::qemuEmulated);
    EXPECT_EQ(engine->logURL(), setup.bundle / "Engine.log");
    EXPECT_EQ(engine->previousLogURL(), setup.bundle / "Engine.previous.log");
}

TEST(QEMUEngine, KindIsWhatReallyRuns)
{
    TestEngine setup({ .realDisk = false });
    auto make = [&](CPUArch arch, std::string accelerator) {
        QEMUMachineConfig config = setup.config;
        config.arch = arch;
        return QEMUEngine::make(setup.bundle, config, QEMUEngineInstallation { setup.root, "test" }, CPUArch::x86_64,
            nullptr, QEMUOrphanReaper { setup.runs, std::make_shared<SystemProcessProbe>(), 1 },
            QEMUHostProfile { accelerator, "none" }, setup.temporary)
            ->kind();
    };
    EXPECT_EQ(make(CPUArch::x86_64, "kvm"), VMEngine::qemuAccelerated);
    EXPECT_EQ(make(CPUArch::x86_64, ""), VMEngine::qemuEmulated);
    EXPECT_EQ(make(CPUArch::arm64, "kvm"), VMEngine::qemuEmulated);

    // Secure-boot firmware needs system-management mode, which this machine's KVM lacks: such a
    // guest runs emulated, and says so.
    FileDescriptor kvm(::open("/dev/kvm", O_RDWR | O_CLOEXEC));
    if (kvm.isOpen() && ::ioctl(kvm.get(), KVM_CHECK_EXTENSION, KVM_CAP_X86_SMM) > 0)
        GTEST_SKIP() << "this machine's KVM offers system-management mode";
    fs::create_symlink("/usr/share/OVMF/OVMF_CODE_4M.secboot.fd", setup.root / "share/qemu/edk2-x86_64-secure-code.fd");
    EXPECT_EQ(make(CPUArch::x86_64, "kvm"), VMEngine::qemuEmulated);
}

TEST(QEMUEngine, EventsMoveTheStateByTheTable)
{
    struct Case {
        const char* event;
        S state;
        bool stopRequested;
        std::optional<S> expected;
    };
    const std::vector<Case> cases = {
        { "STOP", S::running(), false, S::paused() },
        { "STOP", S::running(), true, std::nullopt },
        { "STOP", S::starting(), false, std::nullopt },
        { "STOP", S::stopping(), false, std::nullopt },
        { "STOP", S::error("x"), false, S::paused() },
        { "RESUME", S::paused(), false, S::running() },
        { "RESUME", S::paused(), true, S::running() },
        { "RESUME", S::starting(), false, std::nullopt },
        { "RESUME", S::stopping(), false, std::nullopt },
        { "SHUTDOWN", S::running(), false, S::stopping() },
        { "SHUTDOWN", S::starting(), true, S::stopping() },
        { "POWERDOWN", S::running(), false, std::nullopt },
        { "DEVICE_TRAY_MOVED", S::paused(), false, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QEMUEngine::nextState(c.event, c.state, c.stopRequested), c.expected)
            << c.event << " " << int(c.state.kind()) << " " << c.stopRequested;
}

TEST(QEMUEngine, LaunchedProgramsWriteToTheLogFromTheBundle)
{
    for (bool launcher : { false, true }) {
        TestEngine setup({ .launcher = launcher, .realDisk = false });
        auto engine = setup.engine();
        FileDescriptor log = QEMUEngineLog::openForWriting(engine->logURL());
        std::promise<int32_t> exited;
        auto process = engine->launchProcess(
            { "/bin/sh", { "-c", "pwd; read line || echo no input; echo complaint >&2; exit 3" } }, log.get(),
            [&](int32_t status) { exited.set_value(status); });
        auto status = exited.get_future();
        ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(status.get(), 3);
        EXPECT_FALSE(process->isRunning());
        EXPECT_EQ(process->exitStatus(), 3);
        EXPECT_EQ(FileIO::read(engine->logURL()), setup.bundle.string() + "\nno input\ncomplaint\n") << launcher;
        process->terminate(); // ended and reaped: nothing is signalled
    }
    // Started directly, without a launcher (the test has the application's own beside it).
    TestEngine setup({ .realDisk = false });
    expectEngineError(
        [&] {
            QEMUEngine::launch({ setup.root / "bin/missing", {} }, std::nullopt, setup.bundle, 2);
        },
        QEMUEngineErrorKind::launchFailed, "The engine couldn't start. No such file or directory.");
}

TEST(QEMUEngine, WaitingForASocketEndsWithTheProcessOrTheTimeOut)
{
    TestEngine setup({ .realDisk = false });
    auto engine = setup.engine();
    FileDescriptor log = QEMUEngineLog::openForWriting(engine->logURL());
    std::string path = (setup.folder.path() / "made.sock").string();

    auto maker = engine->launchProcess({ "/bin/sh", { "-c", "sleep 0.2; : > '" + path + "'; sleep 5" } }, log.get());
    EXPECT_NO_THROW(QEMUEngine::waitForSocket(path, *maker, 5s));
    maker->kill();
    EXPECT_TRUE(QEMUEngine::waitForExit(*maker, 5s));
    EXPECT_EQ(maker->exitStatus(), 128 + SIGKILL);

    auto quitter = engine->launchProcess({ "/bin/sh", { "-c", "exit 1" } }, log.get());
    expectEngineError([&] { QEMUEngine::waitForSocket(path + ".none", *quitter, 5s); }, QEMUEngineErrorKind::exited,
        "The engine quit while starting.");

    auto sleeper = engine->launchProcess({ "/bin/sh", { "-c", "sleep 5" } }, log.get());
    expectEngineError([&] { QEMUEngine::waitForSocket(path + ".none", *sleeper, 0.2s); },
        QEMUEngineErrorKind::launchFailed, "The engine couldn't start. The engine didn't respond.");
    EXPECT_FALSE(QEMUEngine::waitForExit(*sleeper, 0.1s));
    sleeper->terminate();
    EXPECT_TRUE(QEMUEngine::waitForExit(*sleeper, 5s));
}

// A stand-in emulator that never opens its QMP socket: it notes that it runs, then waits.
void installHangingEmulator(TestEngine& setup, const fs::path& marker)
{
    fs::path program = setup.root / "bin/qemu-system-x86_64";
    fs::remove(program);
    FileIO::writeAtomically(program, "#!/bin/sh\n: > '" + marker.string() + "'\nexec sleep 60\n", 0755);
}

bool appears(const fs::path& path, std::chrono::seconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return fs::exists(path);
}

// A verifier that holds the start until it is let go.
struct HoldingVerifier final : QEMUEngineCodeVerifier {
    std::promise<void> entered;
    std::shared_future<void> letGo;
    bool told = false;
    void verifyCode(const fs::path&, const std::optional<std::string>&) override
    {
        if (!std::exchange(told, true))
            entered.set_value();
        letGo.wait();
    }
    void verifyDetachedSignature(const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::string&) override
    {
    }
};

// Force Stop works at any point of a start: the start ends at once, quietly, as stopped, and
// leaves nothing behind.
TEST(QEMUEngine, ForceStopEndsAStartAtAnyPoint)
{
    if (!fs::exists(imageTool))
        GTEST_SKIP() << "qemu-utils is not installed";
    for (bool beforeLaunch : { false, true }) {
        SCOPED_TRACE(beforeLaunch ? "while verifying" : "while waiting for the emulator");
        TestEngine setup({});
        fs::path marker = setup.folder.path() / "emulator-ran";
        installHangingEmulator(setup, marker);
        auto verifier = std::make_shared<HoldingVerifier>();
        std::promise<void> letGo;
        verifier->letGo = letGo.get_future().share();
        if (!beforeLaunch)
            letGo.set_value();
        auto engine = setup.engine(verifier);
        auto states = engine->stateChanges();
        auto started = std::async(std::launch::async, [&] { engine->start(); });
        if (beforeLaunch)
            ASSERT_EQ(verifier->entered.get_future().wait_for(10s), std::future_status::ready);
        else
            ASSERT_TRUE(appears(marker, 10s));

        auto began = std::chrono::steady_clock::now();
        auto stopped = std::async(std::launch::async, [&] { engine->forceStop(); });
        if (beforeLaunch) {
            // The stop waits for the start to give up, which it does at its next step.
            EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout);
            letGo.set_value();
        }
        ASSERT_EQ(stopped.wait_for(8s), std::future_status::ready);
        EXPECT_NO_THROW(stopped.get());
        EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
        ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
        EXPECT_NO_THROW(started.get());

        EXPECT_EQ(engine->state(), S::stopped());
        EXPECT_EQ(pending(states), (std::vector<S> { S::stopped(), S::starting(), S::stopping(), S::stopped() }));
        EXPECT_EQ(fs::exists(marker), !beforeLaunch);
        EXPECT_TRUE(QEMURunRecord::loadAll(setup.runs).empty());
        EXPECT_TRUE(setup.runFolders().empty());
        expectEngineError(
            [&] { engine->forceStop(); }, QEMUEngineErrorKind::notRunning, "This virtual machine isn't running.");
    }
}

// MARK: With Debian's QEMU

TEST(RealQEMU, EngineRunsPausesResumesAndStops)
{
    if (qemuMissing() || !fs::exists(tpmEmulator))
        GTEST_SKIP() << "qemu-system-x86, qemu-utils, ovmf or swtpm is not installed";
    TestEngine setup({ .tpm = true });
    auto verifier = std::make_shared<AcceptingVerifier>();
    auto engine = setup.engine(verifier);
    auto states = engine->stateChanges();

    engine->start();
    EXPECT_EQ(pending(states), (std::vector<S> { S::stopped(), S::starting(), S::running() }));
    EXPECT_EQ(
        verifier->checked, (std::vector<fs::path> { setup.root / "bin/swtpm", setup.root / "bin/qemu-system-x86_64" }));
    EXPECT_TRUE(fs::exists(setup.bundle / "NVRAM.fd"));
    EXPECT_TRUE(fs::is_symlink(setup.bundle / "TPM") || fs::is_directory(setup.bundle / "TPM"));

    // The run folder is private, and the screen is reachable through it.
    auto folders = setup.runFolders();
    ASSERT_EQ(folders.size(), 1u);
    struct stat info { };
    ASSERT_EQ(::stat(folders[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(engine->display(), EngineDisplay::rfbSocket((folders[0] / "vnc.sock").string()));
    EXPECT_TRUE(fs::exists(folders[0] / "vnc.sock"));
    EXPECT_EQ(fs::read_symlink(folders[0] / "tpm"), setup.bundle / "TPM");

    // The record names the TPM emulator and the emulator, as the process table shows them.
    auto records = QEMURunRecord::loadAll(setup.runs);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].children.size(), 2u);
    EXPECT_EQ(records[0].children[0].executable, (setup.root / "bin/swtpm").string());
    EXPECT_EQ(records[0].children[1].executable, (setup.root / "bin/qemu-system-x86_64").string());
    EXPECT_EQ(records[0].hostPID, ::getpid());
    EXPECT_EQ(records[0].hostToken, QEMURunRecord::currentHostToken());
    QEMUOrphanReaper reaper { setup.runs, std::make_shared<SystemProcessProbe>(), ::getpid() };
    EXPECT_EQ(reaper.verdict(records[0]), QEMUOrphanReaper::Verdict::owned());
    SystemProcessProbe probe;
    for (const auto& child : records[0].children) {
        EXPECT_TRUE(QEMUOrphanReaper::sameProgram(*probe.executablePath(child.pid), child.executable));
        EXPECT_EQ(probe.startTime(child.pid), child.startTime);
    }

    expectEngineError(
        [&] { engine->start(); }, QEMUEngineErrorKind::alreadyRunning, "This virtual machine is already running.");
    expectEngineError(
        [&] { engine->resume(); }, QEMUEngineErrorKind::notRunning, "This virtual machine isn't running.");
    expectEngineError(
        [&] { engine->sendKeys({}, 100); }, QEMUEngineErrorKind::notRunning, "This virtual machine isn't running.");
    EXPECT_NO_THROW(engine->sendKeys({ "ctrl", "alt", "delete" }, 5));
    // No disc drive in slot 1: the emulator's refusal reaches the caller, the state stays.
    EXPECT_THROW(engine->setMedium(QEMUDiscSlot::drivers, std::nullopt), QMPError);

    engine->pause();
    engine->resume();
    // The emulator's own STOP and RESUME events agree with what was published.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pending(states), (std::vector<S> { S::paused(), S::running() }));

    // Firmware without an operating system does not act on the power button: the request is
    // accepted and the VM runs on, as it does, until it is forced. From paused it resumes first.
    engine->pause();
    EXPECT_EQ(pending(states), std::vector<S> { S::paused() });
    engine->requestStop();
    auto asked = pending(states);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), S::running());
    EXPECT_EQ(states.next(2s), std::nullopt);
    EXPECT_EQ(engine->state(), S::running());

    engine->forceStop();
    EXPECT_EQ(statesUntil(states, S::stopped()), (std::vector<S> { S::stopping(), S::stopped() }));
    EXPECT_TRUE(setup.runFolders().empty());
    EXPECT_TRUE(QEMURunRecord::loadAll(setup.runs).empty());
    EXPECT_EQ(engine->display(), EngineDisplay::none());
    for (const auto& child : records[0].children)
        EXPECT_FALSE(probe.executablePath(child.pid)) << child.executable;
    EXPECT_TRUE(fs::exists(engine->logURL()));
    expectEngineError(
        [&] { engine->forceStop(); }, QEMUEngineErrorKind::notRunning, "This virtual machine isn't running.");
}

TEST(RealQEMU, EngineReportsTheEmulatorsExit)
{
    if (qemuMissing())
        GTEST_SKIP() << "qemu-system-x86, qemu-utils or ovmf is not installed";
    // Through the launcher: the record must still name the emulator, which runs under its id.
    TestEngine setup({ .launcher = true });
    auto engine = setup.engine();
    auto states = engine->stateChanges();
    EXPECT_EQ(states.next(0ms), S::stopped());
    struct Case {
        int signalNumber;
        // The guest was asked to shut down first, and ignored it (firmware does).
        bool asked;
        std::vector<S> after;
    };
    // On SIGTERM the emulator reports a shutdown and exits normally; SIGKILL is a crash, whether
    // or not the guest was asked to shut down. The same engine starts again after each.
    for (const Case& c : { Case { SIGTERM, false, { S::stopping(), S::stopped() } },
             Case { SIGKILL, false, { S::error("The virtual machine stopped unexpectedly.") } },
             Case { SIGKILL, true, { S::error("The virtual machine stopped unexpectedly.") } } }) {
        // Started from a thread that ends at once: the launcher ties the emulator to the life of
        // the thread that spawned it, which must not be the caller's.
        std::thread([&] { engine->start(); }).join();
        ASSERT_EQ(states.next(5s), S::starting());
        ASSERT_EQ(states.next(5s), S::running());
        EXPECT_EQ(states.next(500ms), std::nullopt);
        auto records = QEMURunRecord::loadAll(setup.runs);
        ASSERT_EQ(records.size(), 1u);
        ASSERT_EQ(records[0].children.size(), 1u);
        auto emulator = records[0].children[0];
        EXPECT_EQ(emulator.executable, (setup.root / "bin/qemu-system-x86_64").string());
        auto running = SystemProcessProbe().executablePath(emulator.pid);
        ASSERT_TRUE(running);
        EXPECT_TRUE(QEMUOrphanReaper::sameProgram(*running, systemEmulator.string())) << *running;
        if (c.asked) {
            engine->requestStop();
            EXPECT_EQ(states.next(500ms), std::nullopt);
        }
        ::kill(emulator.pid, c.signalNumber);
        EXPECT_EQ(statesUntil(states, c.after.back()), c.after) << c.signalNumber;
        EXPECT_TRUE(QEMURunRecord::loadAll(setup.runs).empty());
        EXPECT_TRUE(setup.runFolders().empty());
    }
}

TEST(RealQEMU, EngineStartFailureIsExplainedByTheLog)
{
    if (qemuMissing())
        GTEST_SKIP() << "qemu-system-x86, qemu-utils or ovmf is not installed";
    struct Case {
        const char* what;
        std::optional<std::string> installMedia;
        bool diskInUse;
        std::string message;
    };
    const std::vector<Case> cases = {
        { "installer image missing", "/nonexistent/Setup.iso", false,
            "A disk or installer image for this virtual machine couldn't be opened." },
        { "disk in use by another run", std::nullopt, true,
            "This virtual machine's disk is in use by another program." },
    };
    for (const auto& c : cases) {
        TestEngine setup({});
        std::shared_ptr<QEMUEngine> holder;
        if (c.diskInUse) {
            holder = setup.engine();
            holder->start();
        }
        setup.config.installMedia = c.installMedia;
        auto engine = setup.engine();
        auto states = engine->stateChanges();
        try {
            engine->start();
            ADD_FAILURE() << c.what << ": started";
        } catch (const QEMUEngineError& e) {
            EXPECT_EQ(e.kind(), QEMUEngineErrorKind::launchFailed) << c.what;
            EXPECT_EQ(e.text(), "The engine couldn't start. " + c.message) << c.what;
        }
        EXPECT_EQ(pending(states), (std::vector<S> { S::stopped(), S::starting(), S::error(c.message) }))
            << c.what << "\n"
            << FileIO::read(engine->logURL());
        if (holder) {
            // The failed start took nothing of the running one's.
            EXPECT_EQ(holder->state(), S::running());
            EXPECT_EQ(setup.runFolders().size(), 1u);
            EXPECT_EQ(QEMURunRecord::loadAll(setup.runs).size(), 1u);
            auto holderStates = holder->stateChanges();
            holder->forceStop();
            EXPECT_EQ(statesUntil(holderStates, S::stopped()).back(), S::stopped());
        }
        EXPECT_TRUE(setup.runFolders().empty()) << c.what;
        EXPECT_TRUE(QEMURunRecord::loadAll(setup.runs).empty()) << c.what;
    }
}

// A disk that names a file elsewhere on the host is refused before anything starts, and the
// host file is left as it was.
TEST(RealQEMU, EngineRefusesADiskThatNamesAnotherFile)
{
    if (qemuMissing())
        GTEST_SKIP() << "qemu-system-x86, qemu-utils or ovmf is not installed";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string text;
    };
    const std::vector<Case> cases = {
        { "backing file", { "-b", "HOST", "-F", "raw" }, "a backing file" },
        { "external data file", { "-o", "data_file=HOST" }, "an external data file" },
    };
    for (const auto& c : cases) {
        TestEngine setup({});
        fs::path host = setup.folder.path() / "host.raw";
        FileIO::writeAtomically(host, std::string(4096, 'h'));
        std::vector<std::string> arguments { imageTool.string(), "create", "-q", "-f", "qcow2" };
        for (auto option : c.options) {
            if (auto at = option.find("HOST"); at != std::string::npos)
                option.replace(at, 4, host.string());
            arguments.push_back(option);
        }
        arguments.push_back((setup.bundle / "Disk.qcow2").string());
        arguments.push_back("1M");
        fs::remove(setup.bundle / "Disk.qcow2");
        ASSERT_EQ(TestEngine::run(arguments), 0) << c.what;
        FileIO::writeAtomically(host, std::string(4096, 'h'));

        auto engine = setup.engine();
        auto states = engine->stateChanges();
        try {
            engine->start();
            ADD_FAILURE() << c.what << ": started";
            engine->forceStop();
        } catch (const DiskImageError& e) {
            EXPECT_EQ(e.kind(), DiskImageErrorKind::namesOtherFile) << c.what;
            EXPECT_EQ(e.payload(), c.text);
        }
        EXPECT_EQ(pending(states), std::vector<S> { S::stopped() }) << c.what;
        EXPECT_TRUE(setup.runFolders().empty()) << c.what;
        EXPECT_EQ(FileIO::read(host), std::string(4096, 'h')) << c.what;
    }
}

// An application that died left its emulator running: the next start ends it. Processes that
// merely share an id with a recorded child are spared (see QEMUOrphanReaperTests).
TEST(RealQEMU, NextStartEndsTheEmulatorOfADeadApplication)
{
    if (qemuMissing())
        GTEST_SKIP() << "qemu-system-x86, qemu-utils or ovmf is not installed";
    TestEngine setup({});
    auto crashed = setup.engine();
    auto crashedStates = crashed->stateChanges();
    crashed->start();
    auto records = QEMURunRecord::loadAll(setup.runs);
    ASSERT_EQ(records.size(), 1u);
    int32_t emulator = records[0].children[0].pid;

    // Rewrite the record as a dead application's: another instance's token, a pid that has ended.
    auto ended = ChildProcess::spawn({ "/bin/true" });
    ended->waitForExit();
    pid_t dead = ended->pid();
    QEMURunRecord orphaned = records[0];
    orphaned.hostPID = dead;
    orphaned.hostToken = "A DIFFERENT INSTANCE";
    QEMURunRecord::write(orphaned, setup.runs);

    // A second VM's start reaps it before it launches anything.
    fs::path second = setup.folder.path() / "Second.quillmoor";
    fs::create_directories(second);
    fs::copy_file(setup.bundle / "Disk.qcow2", second / "Disk.qcow2");
    auto next = QEMUEngine::make(second, setup.config, QEMUEngineInstallation { setup.root, "test" }, CPUArch::x86_64,
        std::make_shared<AcceptingVerifier>(),
        QEMUOrphanReaper { setup.runs, std::make_shared<SystemProcessProbe>(), static_cast<int32_t>(::getpid()) },
        QEMUHostProfile { "", "none" }, setup.temporary);
    next->start();
    EXPECT_FALSE(SystemProcessProbe().executablePath(emulator));
    auto left = QEMURunRecord::loadAll(setup.runs);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].id, orphaned.id);
    // The emulator ended normally on SIGTERM: its own engine saw a plain stop.
    EXPECT_EQ(statesUntil(crashedStates, S::stopped()).back(), S::stopped());
    next->forceStop();
}
