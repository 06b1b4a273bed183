// From a start request to the first QMP "running" and to the first non-black frame: the engine
// (records, checks, code verification, launch, QMP) against the same emulator command line started
// by hand and driven with a bare QMP client. Same machine, same run, runs interleaved.
//
// The first start in a new process (code verification included, with the record of what it proved
// that an earlier launch left, as the application keeps one in the user's cache folder) is reported
// apart from the later starts; both run in at least 7 rounds alternating which side goes first, the
// first starts each in a new process of this program.
//
//   EngineStartBench [rounds]     (default 7; each round boots the firmware twice under TCG, for
//                                 first and for later starts)
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Engine/QEMUCommandBuilder.h"
#include "QuillmoorKit/Engine/QEMUEngine.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/Engine/QMPClient.h"
#include "QuillmoorKit/Engine/RFBClient.h"
#include "QuillmoorKit/EngineInstallation/LinuxEngineCodeVerifier.h"
#include "bench/BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qm;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct AcceptingVerifier final : QEMUEngineCodeVerifier {
    void verifyCode(const fs::path&, const std::optional<std::string>&) override { }
    void verifyDetachedSignature(const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::string&) override
    {
    }
};

struct Timing {
    double running = 0; // seconds from the request to "running"
    double frame = 0; // seconds from the request to the first non-black frame
};

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits on an RFB connection for a frame with any pixel that is not black.
double firstNonBlackFrame(const std::string& socket, Clock::time_point start, std::chrono::seconds timeout)
{
    std::mutex lock;
    std::condition_variable changed;
    bool drawn = false, closed = false;
    RFBClient::Callbacks callbacks;
    callbacks.frame = [&](RFBFramebuffer& framebuffer) {
        auto snapshot = framebuffer.snapshot();
        bool any = false;
        for (size_t i = 0; i + 3 < snapshot.pixels.size() && !any; i += 4)
            any = snapshot.pixels[i] || snapshot.pixels[i + 1] || snapshot.pixels[i + 2];
        // The emulator's own "display not initialized" text comes first, at the initial
        // 640x480; the firmware's screen has the mode it set.
        any = any && !(snapshot.width == 640 && snapshot.height == 480);
        if (any) {
            std::lock_guard guard(lock);
            drawn = true;
            changed.notify_all();
        }
    };
    callbacks.closed = [&](std::exception_ptr) {
        std::lock_guard guard(lock);
        closed = true;
        changed.notify_all();
    };
    auto stream = UnixSocketConnection::connect(socket, 10s, 5ms, [] { return true; });
    RFBClient client(stream, callbacks);
    client.start();
    std::unique_lock guard(lock);
    changed.wait_for(guard, timeout, [&] { return drawn || closed; });
    double seconds = since(start);
    guard.unlock();
    client.stop();
    if (!drawn)
        throw std::runtime_error("no non-black frame");
    return seconds;
}

struct Bench {
    fs::path folder;
    fs::path root, bundle, runs, temporary;
    QEMUMachineConfig config;
    std::shared_ptr<QEMUEngineCodeVerifier> verifier;
    const char* verifierName = "the Debian package verifier";
    fs::path recordFile;

    // `record`: the verifier's record of what it proved; by default one of this run's own.
    explicit Bench(std::optional<fs::path> record = std::nullopt)
    {
        std::string pattern = (fs::temp_directory_path() / "qlm-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        root = folder / "Engine";
        bundle = folder / "Bench.quillmoor";
        runs = folder / "EngineRuns";
        temporary = folder / "t";
        for (const auto& f : { root / "bin", root / "share/qemu", root / "LICENSES", bundle, temporary })
            fs::create_directories(f);
        FileIO::writeAtomically(root / "LICENSES/COPYING", "GPL-2.0\n");
        fs::create_symlink("/usr/bin/qemu-system-x86_64", root / "bin/qemu-system-x86_64");
        fs::create_symlink("/usr/bin/qemu-img", root / "bin/qemu-img");
        fs::create_symlink("/usr/share/OVMF/OVMF_CODE_4M.fd", root / "share/qemu/edk2-x86_64-code.fd");
        fs::create_symlink("/usr/share/OVMF/OVMF_VARS_4M.fd", root / "share/qemu/edk2-i386-vars.fd");
        qm::bench::run({ "/usr/bin/qemu-img", "create", "-q", "-f", "qcow2", (bundle / "Disk.qcow2").string(), "1G" });
        QEMUVMFactory::prepareNVRAM(bundle, CPUArch::x86_64, root);
        config.name = "Bench";
        config.guest = GuestOS::linux;
        config.arch = CPUArch::x86_64;
        config.cpuCount = 1;
        config.memoryMB = 512;
        config.macAddress = "52:54:00:12:34:56";
        config.wantsTPM = false;
        config.audio = QEMUAudioMode::off;
        // The trial uses a verifier of its own: the engine's must not know the programs' digests
        // before the first start but for what the record tells it, as after an earlier launch.
        recordFile = record.value_or(folder / "EngineChecks.json");
        try {
            LinuxEngineCodeVerifier trial(std::make_shared<DebianPackageDatabase>(), {}, recordFile);
            for (const auto& program : QEMUEngineInstallation { root, "bench" }.executableURLs(config.arch, false))
                trial.verifyCode(program, QEMUEngineVerification::defaultTeamIdentifier());
            verifier = std::make_shared<LinuxEngineCodeVerifier>(
                std::make_shared<DebianPackageDatabase>(), LinuxEngineCodeVerifier::Hooks {}, recordFile);
        } catch (const std::exception& e) {
            std::printf(
                "note: %s refuses this engine (%s); using a verifier that accepts all\n", verifierName, e.what());
            verifier = std::make_shared<AcceptingVerifier>();
            verifierName = "no verification";
        }
    }
    ~Bench()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::shared_ptr<QEMUEngine> engine()
    {
        return QEMUEngine::make(bundle, config, QEMUEngineInstallation { root, "bench" }, CPUArch::x86_64, verifier,
            QEMUOrphanReaper { runs, std::make_shared<SystemProcessProbe>(), static_cast<int32_t>(::getpid()) },
            QEMUHostProfile { "", "none" }, temporary);
    }

    Timing ours()
    {
        auto engine = this->engine();
        auto states = engine->stateChanges();
        auto start = Clock::now();
        engine->start();
        Timing timing;
        timing.running = since(start);
        timing.frame = firstNonBlackFrame(engine->display().path, start, 60s);
        engine->forceStop();
        while (auto state = states.next(10s))
            if (*state == EngineRunState::stopped())
                break;
        return timing;
    }

    // The emulator with the very same arguments, started directly and driven by a bare client.
    Timing byHand()
    {
        QEMURuntimePaths runtime = QEMURuntimePaths::in(temporary);
        ::mkdir(runtime.directory.c_str(), 0700);
        QEMUCommandBuilder builder(
            config, bundle, root, runtime, CPUArch::x86_64, false, QEMUHostProfile { "", "none" });
        QEMULaunchPlan plan = builder.systemPlan();
        auto log = qm::PeerProgram::openForWriting(folder / "byhand.log", false, 0600);
        qm::SpawnOptions options;
        options.output = log.get();
        options.error = log.get();

        auto start = Clock::now();
        auto emulator = qm::ChildProcess::spawn(plan.commandLine(), options);
        Timing timing;
        {
            // Polled as often as the engine polls its own socket, so neither side waits out a coarser try.
            QMPClient qmp(UnixSocketConnection::connect(
                runtime.qmpSocketPath(), 15s, QEMUEngine::socketPollInterval, [&] { return emulator->isRunning(); }));
            qmp.connect(10s);
            qmp.execute("cont", std::nullopt, 10s);
            timing.running = since(start);
            timing.frame = firstNonBlackFrame(runtime.vncSocketPath(), start, 60s);
            qmp.execute("quit", std::nullopt, 10s);
        }
        emulator->waitForExit();
        std::error_code ignored;
        fs::remove_all(runtime.directory, ignored);
        return timing;
    }
};

// Both sides' times over the rounds.
struct Series {
    std::vector<double> running, frame;
    void add(const Timing& timing)
    {
        running.push_back(timing.running);
        frame.push_back(timing.frame);
    }
};

void reportPairs(const char* what, const char* verifierName, const Series& ours, const Series& hand, int rounds)
{
    for (size_t i = 0; i < ours.running.size(); ++i)
        std::printf("  round %zu: running %.3f s (by hand %.3f s), first frame %.3f s (by hand %.3f s)\n", i + 1,
            ours.running[i], hand.running[i], ours.frame[i], hand.frame[i]);
    std::printf("%s (x86-64 q35 + OVMF under TCG, %s):\n", what, verifierName);
    qm::bench::report("  to QMP running", "by hand", qm::bench::summarize(ours.running, hand.running), 0, rounds);
    qm::bench::report("  to first non-black frame", "by hand", qm::bench::summarize(ours.frame, hand.frame), 0, rounds);
}

const char* const firstStartOption = "--first-start";

// One start of `side` ("ours" or "by-hand") as the first in a process of its own.
Timing firstStartInNewProcess(
    const fs::path& program, const fs::path& output, const std::string& side, const fs::path& record)
{
    qm::bench::run({ program.string(), firstStartOption, side, record.string() }, output.string());
    const std::string text = FileIO::read(output);
    const size_t lastLine = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
    Timing timing;
    qm::bench::require(std::sscanf(text.c_str() + (lastLine == std::string::npos ? 0 : lastLine + 1), "%lf %lf",
                           &timing.running, &timing.frame)
            == 2,
        "a first start's times");
    return timing;
}

}

int main(int argc, char** argv)
{
    if (!fs::exists("/usr/bin/qemu-system-x86_64") || !fs::exists("/usr/share/OVMF/OVMF_CODE_4M.fd")) {
        std::printf("skipped: qemu-system-x86 and ovmf are needed\n");
        return 0;
    }
    try {
        if (argc > 3 && std::string(argv[1]) == firstStartOption) {
            Bench bench { fs::path(argv[3]) };
            const Timing timing = std::string(argv[2]) == "ours" ? bench.ours() : bench.byHand();
            std::printf("%.6f %.6f\n", timing.running, timing.frame);
            return 0;
        }
        const int rounds = std::max(7, argc > 1 ? std::atoi(argv[1]) : 7);
        Bench bench;
        // The first start in a process verifies the emulator's code, finding in the record what the
        // trial proved (as a launch finds what an earlier one did); later ones know it. Each first
        // start runs in a new process of this program; the page cache is warm for both sides, as the
        // trial verification read the programs.
        const fs::path program = fs::read_symlink("/proc/self/exe"), output = bench.folder / "first-start.out";
        Series firstOurs, firstHand;
        qm::bench::alternate(
            rounds, [&](int) { firstOurs.add(firstStartInNewProcess(program, output, "ours", bench.recordFile)); },
            [&](int) { firstHand.add(firstStartInNewProcess(program, output, "by-hand", bench.recordFile)); });
        reportPairs("first start in a new process", bench.verifierName, firstOurs, firstHand, rounds);

        // Later starts in this process, after one untimed start of each side.
        bench.ours();
        bench.byHand();
        Series laterOurs, laterHand;
        qm::bench::alternate(
            rounds, [&](int) { laterOurs.add(bench.ours()); }, [&](int) { laterHand.add(bench.byHand()); });
        reportPairs("later starts", bench.verifierName, laterOurs, laterHand, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "EngineStartBench failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
