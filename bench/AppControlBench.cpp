// `list` of a library of 500 VMs against the running application (started offscreen in a private
// home, its own control server and dispatcher answering), against a bare echo server that sends
// the application's own reply bytes from a process of its own (this program started again), in
// interleaved rounds, with every VM stopped and again while one small firmware-only VM runs:
//  - the raw client, which reads the reply's bytes without decoding them, so the server's cost shows;
//  - the real `quillmoor list` tool, started anew for every request, its output checked equal.
//   AppControlBench [application] [tool] [requests per round] [rounds]
//   AppControlBench --echo-server <socket> <reply file>   (the echo server's own process)
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "bench/BenchSupport.h"
#include "bench/ControlBenchSupport.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <thread>

using namespace qm;

namespace {

constexpr int count = 500;

// The environment of a child living in `home`: its own data, settings, caches and runtime folder,
// no session bus, no screen.
std::vector<std::string> privateEnvironment(const std::filesystem::path& home, const std::filesystem::path& data)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_") && !text.starts_with("DBUS_SESSION_BUS_ADDRESS=")
            && !text.starts_with("QT_QPA_PLATFORM="))
            environment.emplace_back(text);
    }
    environment.push_back("HOME=" + home.string());
    environment.push_back("XDG_DATA_HOME=" + data.string());
    environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    environment.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    environment.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    return environment;
}

// Starts a command with exactly `environment` (env -i sets it, as the process facility hands on
// ours), its output and error into `output`.
std::shared_ptr<ChildProcess> spawn(
    const bench::Command& command, const std::vector<std::string>& environment, const std::string& output)
{
    bench::Command words { "/usr/bin/env", "-i" };
    words.insert(words.end(), environment.begin(), environment.end());
    words.insert(words.end(), command.begin(), command.end());
    auto log = PeerProgram::openForWriting(output);
    bench::require(log.isOpen(), output.c_str());
    SpawnOptions options;
    options.output = log.get();
    options.error = log.get();
    try {
        return ChildProcess::spawn(words, options);
    } catch (const std::system_error&) {
        bench::require(false, command[0].c_str());
        return nullptr;
    }
}

void runTool(const std::string& tool, const std::vector<std::string>& environment, const std::string& output)
{
    bench::require(spawn({ tool, "list" }, environment, output)->waitForExit() == 0, "quillmoor list");
}

// The CPU time a process has used so far, user and system, in seconds.
double cpuSeconds(pid_t pid)
{
    const std::string stat = FileIO::read("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// The echo server in a process of its own, as the application is: this program again, serving
// until it is terminated.
std::shared_ptr<ChildProcess> startEchoServer(const std::filesystem::path& socket, const std::string& reply,
    const std::filesystem::path& replyFile, const std::string& log)
{
    FileIO::writeAtomically(replyFile, reply);
    auto server = spawn({ std::filesystem::read_symlink("/proc/self/exe").string(), "--echo-server", socket.string(),
                            replyFile.string() },
        {}, log);
    std::vector<char> buffer(1 << 20);
    for (int attempt = 0;; ++attempt) {
        bench::require(attempt < 100, "the echo server answers within ten seconds");
        try {
            if (bench::rawRoundTrip(socket, "\n", buffer) == reply.size() + 1)
                return server;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int serveEcho(const std::filesystem::path& socket, const std::filesystem::path& replyFile)
{
    bench::EchoServer echo(socket, FileIO::read(replyFile));
    for (;;)
        ::pause();
}

// The VM that runs for the second measurement: one processor, a blank sparse disk, so the firmware
// finds nothing to boot and stays (as the application's real-emulator tests run one).
constexpr const char* runningName = "Firmware";

bool canRunFirmwareVM()
{
    return ::access("/usr/bin/qemu-system-x86_64", X_OK) == 0 && ::access("/usr/share/OVMF/OVMF_CODE_4M.fd", R_OK) == 0;
}

void makeFirmwareVM(const std::filesystem::path& library)
{
    auto spec = VMSpec::defaults(GuestOS::linux, CPUArch::x86_64);
    spec.name = runningName;
    spec.cpuCount = 1;
    spec.memoryMB = 1024;
    spec.diskGB = 16;
    VMConfig config(UUID::random(), spec, DisplaySettings { 1024, 768, 100, true });
    auto bundle = library / (spec.name + ".quillmoor");
    std::filesystem::create_directory(bundle);
    std::filesystem::create_directory(bundle / "Snapshots");
    FileIO::writeAtomically(bundle / "Config.json", config.jsonData());
    FileDescriptor disk(::open((bundle / "Disk.img").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    bench::require(disk.isOpen() && ::ftruncate(disk.get(), off_t(spec.diskGB) * 1'000'000'000) == 0, "Disk.img");
}

// The application's `list` reply once `name` is in the given state.
std::string replyOnceIn(
    const std::filesystem::path& socket, const std::string& request, const std::string& name, const std::string& state)
{
    std::vector<char> buffer(1 << 20);
    for (int attempt = 0;; ++attempt) {
        bench::require(attempt < 900, "the VM reaches its state within 90 seconds");
        std::string reply;
        try {
            bench::rawRoundTrip(socket, request, buffer, &reply);
            reply.pop_back();
            auto decoded = ControlCodec::decodeResponse(reply);
            for (auto& vm : decoded.vms.value_or(std::vector<VMSummary> {}))
                if (vm.name == name && vm.state == state)
                    return reply;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void makeLibrary(const std::filesystem::path& library)
{
    std::filesystem::create_directories(library);
    makeFirmwareVM(library);
    for (int i = 1; i < count; ++i) {
        auto spec = VMSpec::defaults(i % 4 ? GuestOS::linux : GuestOS::windows, CPUArch::x86_64);
        spec.name = (i % 4 ? "Ubuntu Server " : "Windows Desktop ") + std::to_string(i);
        VMConfig config(UUID::random(), spec, std::nullopt);
        config.osVersion = i % 4 ? "24.04" : "11";
        auto bundle = library / (spec.name + ".quillmoor");
        std::filesystem::create_directory(bundle);
        std::filesystem::create_directory(bundle / "Snapshots");
        FileIO::writeAtomically(bundle / "Config.json", config.jsonData());
    }
}

}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--echo-server")
        return serveEcho(argv[2], argv[3]);
#ifdef QUILLMOOR_APP_PATH
    const std::string application = argc > 1 ? argv[1] : QUILLMOOR_APP_PATH;
    const std::string tool = argc > 2 ? argv[2] : QUILLMOOR_TOOL_PATH;
#else
    bench::require(argc > 2, "the application's and the tool's paths");
    const std::string application = argv[1], tool = argv[2];
#endif
    const int requests = argc > 3 ? std::atoi(argv[3]) : 100;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 7;

    TemporaryFolder folder;
    const auto home = folder.path();
    for (const char* name : { "data", "config", "cache", "run", "echo" }) {
        std::filesystem::create_directory(home / name);
        std::filesystem::permissions(home / name, std::filesystem::perms::owner_all);
    }
    makeLibrary(home / "data/Quillmoor/Library");
    const auto appEnvironment = privateEnvironment(home, home / "data");
    const auto app = spawn({ application }, appEnvironment, (home / "app.log").string());

    // The application is ready once its reply lists the whole library.
    const auto appSocket = home / "data/Quillmoor/Control/control.sock";
    const std::string request = ControlCodec::encode(ControlRequest::make(ControlCommand::list)) + "\n";
    std::vector<char> buffer(1 << 20);
    std::string reply;
    for (int attempt = 0;; ++attempt) {
        bench::require(attempt < 600, "the application answers with the whole library within a minute");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reply.clear();
        try {
            bench::rawRoundTrip(appSocket, request, buffer, &reply);
            auto decoded = ControlCodec::decodeResponse(std::string_view(reply).substr(0, reply.size() - 1));
            if (decoded.vms && decoded.vms->size() == size_t(count))
                break;
        } catch (const std::exception&) {
        }
    }
    reply.pop_back();

    // The echo server sends the application's own bytes from where the tool looks for the socket.
    std::filesystem::create_directories(home / "echo/Quillmoor/Control");
    std::filesystem::permissions(home / "echo/Quillmoor/Control", std::filesystem::perms::owner_all);
    const auto echoSocket = home / "echo/Quillmoor/Control/control.sock";
    const auto echo = startEchoServer(echoSocket, reply, home / "reply.json", (home / "echo.log").string());
    const auto echoEnvironment = privateEnvironment(home, home / "echo");

    size_t oursBytes = 0, echoBytes = 0;
    // `requests` raw round trips to the application against as many to `peerSocket`.
    const auto rawPair = [&](const std::filesystem::path& peerSocket) {
        return bench::comparePair(
            rounds,
            [&] {
                for (int i = 0; i < requests; ++i)
                    oursBytes = bench::rawRoundTrip(appSocket, request, buffer);
            },
            [&] {
                for (int i = 0; i < requests; ++i)
                    echoBytes = bench::rawRoundTrip(peerSocket, request, buffer);
            });
    };
    const double cpuBefore = cpuSeconds(app->pid());
    const auto raw = rawPair(echoSocket);
    bench::require(oursBytes == echoBytes && echoBytes == reply.size() + 1, "both servers send the same reply");
    // The untimed and the timed rounds: the application's processor time per request, all its
    // threads together and whatever else it did meanwhile.
    const double cpuPerRequest = (cpuSeconds(app->pid()) - cpuBefore) / double((std::max(rounds, 7) + 1) * requests);

    const int toolRuns = std::max(requests / 5, 1);
    const auto oursOutput = (home / "ours.txt").string(), echoOutput = (home / "echo.txt").string();
    const auto viaTool = bench::comparePair(
        rounds,
        [&] {
            for (int i = 0; i < toolRuns; ++i)
                runTool(tool, appEnvironment, oursOutput);
        },
        [&] {
            for (int i = 0; i < toolRuns; ++i)
                runTool(tool, echoEnvironment, echoOutput);
        });
    const auto oursText = FileIO::read(oursOutput), echoText = FileIO::read(echoOutput);
    bench::require(oursText == echoText && oursText.find("Ubuntu Server 499") != std::string::npos,
        "the tool prints the same list from both servers");

    echo->terminate();
    echo->waitForExit();

    // The same raw round trips while one VM runs, so `list` reports a live VM's state.
    std::optional<bench::PairResult> whileRunning;
    std::string runningReply;
    if (canRunFirmwareVM()) {
        const auto startLog = (home / "start.txt").string();
        bench::require(
            spawn({ tool, "start", runningName, "--headless" }, appEnvironment, startLog)->waitForExit() == 0,
            "quillmoor start");
        runningReply = replyOnceIn(appSocket, request, runningName, "running");
        const auto runningSocket = home / "echo/running.sock";
        const auto runningEcho
            = startEchoServer(runningSocket, runningReply, home / "running.json", (home / "echo-running.log").string());
        whileRunning = rawPair(runningSocket);
        bench::require(oursBytes == echoBytes && echoBytes == runningReply.size() + 1,
            "both servers send the same reply while the VM runs");
        runningEcho->terminate();
        runningEcho->waitForExit();
        spawn({ tool, "stop", runningName, "--force" }, appEnvironment, startLog)->waitForExit();
        replyOnceIn(appSocket, request, runningName, "stopped");
    }

    app->terminate();
    app->waitForExit();

    std::printf("list of %d VMs from the running application, reply %zu bytes\n", count, reply.size());
    bench::report("raw client, round trip", "echo server", raw, 0, rounds);
    std::printf("  cost of the reply application/echo %.2fx (goal at most 1.5x); per request %.3f ms, echo %.3f ms\n",
        1 / raw.ratio, raw.oursSeconds * 1e3 / requests, raw.peerSeconds * 1e3 / requests);
    std::printf("  the application's processor time per request (all threads) %.3f ms\n", cpuPerRequest * 1e3);
    if (whileRunning) {
        bench::report("raw client, one VM running", "echo server", *whileRunning, 0, rounds);
        std::printf(
            "  cost of the reply application/echo %.2fx with one VM running (goal at most 1.5x); reply %zu bytes\n",
            1 / whileRunning->ratio, runningReply.size());
    } else {
        std::printf("  no figure with a VM running: qemu-system-x86_64 or OVMF is not installed\n");
    }
    bench::report("quillmoor list", "echo server", viaTool, 0, rounds);
    std::printf("  `quillmoor list` against the application takes %.2fx its time against the echo server (goal "
                "under 1.5x); per run %.3f ms, echo %.3f ms\n",
        1 / viaTool.ratio, viaTool.oursSeconds * 1e3 / toolRuns, viaTool.peerSeconds * 1e3 / toolRuns);
    return 0;
}
