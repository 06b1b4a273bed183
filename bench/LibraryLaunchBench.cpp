// The application, started as main() starts it, on libraries of 10, 1,000 and 10,000 VM packages
// (each size in a private home of its own), in interleaved rounds whose order turns each round:
//  - visible: from the exec to the end of the first painted library window;
//  - settled: from the exec to the last moment the main thread was busy (half or more of a
//    2 ms interval, by its processor clock), once the model is ready and lists every package and
//    the main thread has stayed idle for 0.75 s after it;
//  - the processor time (user and system) of every thread of the process, and of the main thread,
//    when the launch is reported: its idle 0.75 s after settled included, so work left to other
//    threads then counts too;
//  - resident memory at settled, and the longest main-thread step after the window showed (how
//    long a ping posted to it every 2 ms waited), with how many steps took over 16 ms;
//  - the main thread's own processor time in each step, the longest and how many had over 16 ms:
//    a step also grows while the thread waits for a processor that other threads, or the host of a
//    virtual machine, hold.
// Goals at 10,000: settled within 1 s, all threads' processor time at most 0.6 s, at most 128 MiB
// resident, no step over 16 ms.
//   LibraryLaunchBench [rounds] [largest]
//   LibraryLaunchBench --child <VMs> <report file>   (one launch, in the environment it is given)
// LIBRARY_LAUNCH_TRACE=1 prints each busy 2 ms of the main thread (ms, processor us) and each step
// over 16 ms to stderr: from and to, and in it the main thread's processor time, its wait in a run
// queue (us), and the ticks the host held this machine's processors, all summed.
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Samples/SampleLibrary.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppIcon.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "Quillmoor/Shell/SingleInstance.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"
#include "bench/BenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <pthread.h>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Nanoseconds on the clock both processes share.
int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int64_t residentKiB()
{
    std::istringstream status(qm::FileIO::read("/proc/self/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stoll(line.substr(6));
    return 0;
}

// Nanoseconds of processor time, user and system, of every thread of the process so far.
int64_t processProcessorNanoseconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto nanoseconds = [](const timeval& time) { return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_usec * 1000; };
    return nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime);
}

// Watches the main thread from a thread of its own, every 2 ms: its processor time, and how long a
// ping posted to it waits (the rest of the step it is in). Also sees the library window's first
// paint.
class LaunchProbe : public QObject {
public:
    LaunchProbe()
        : m_main(::pthread_self())
    {
        qApp->installEventFilter(this);
        m_thread = std::thread([this] { watch(); });
    }
    ~LaunchProbe() override
    {
        m_stop = true;
        m_thread.join();
    }

    // Nanoseconds on the shared clock; all but `visible` read from the main thread after it.
    std::atomic<int64_t> visible = 0, lastWork = 0;
    int64_t longestStep = 0, longestWork = 0;
    int stepsOver16ms = 0, workOver16ms = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_painted && event->type() == QEvent::Paint)
            if (auto* widget = qobject_cast<QWidget*>(watched);
                widget && widget->window()->inherits("quillmoor::LibraryWindow"))
                m_painted = true;
        return false;
    }

private:
    void answer(int64_t sent, int64_t sentProcessor)
    {
        const int64_t now = nowNanoseconds();
        timespec processor {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &processor);
        const int64_t work = int64_t(processor.tv_sec) * 1'000'000'000 + processor.tv_nsec - sentProcessor;
        if (visible) {
            longestStep = std::max(longestStep, now - sent);
            stepsOver16ms += now - sent > 16'000'000;
            longestWork = std::max(longestWork, work);
            workOver16ms += work > 16'000'000;
            if (now - sent > 16'000'000 && m_trace)
                std::fprintf(stderr, "step %lld %lld work %lld queued %lld stolen %lld\n", (long long)(sent / 1000),
                    (long long)(now / 1000), (long long)(work / 1000),
                    (long long)((queuedTime() - m_sentQueued) / 1000), (long long)(stolenTicks() - m_sentStolen));
        } else if (m_painted) {
            visible = lastWork = now;
        }
        m_answered = true;
    }

    void watch()
    {
        clockid_t clock {};
        ::pthread_getcpuclockid(m_main, &clock);
        auto cpu = [clock] {
            timespec time {};
            ::clock_gettime(clock, &time);
            return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
        };
        int64_t before = cpu();
        while (!m_stop) {
            std::this_thread::sleep_for(2ms);
            const int64_t used = cpu(), now = nowNanoseconds();
            // Busy for half the interval or more: a frame of an animation is less.
            if (used - before >= 1'000'000 && visible) {
                lastWork = now;
                if (m_trace)
                    std::fprintf(
                        stderr, "busy %lld %lld\n", (long long)(now / 1000000), (long long)((used - before) / 1000));
            }
            before = used;
            if (m_answered.exchange(false)) {
                if (m_trace) {
                    m_sentQueued = queuedTime();
                    m_sentStolen = stolenTicks();
                }
                QMetaObject::invokeMethod(
                    this, [this, now, used] { answer(now, used); }, Qt::QueuedConnection);
            }
        }
    }

    // How long the main thread has waited in a run queue, in nanoseconds.
    static int64_t queuedTime()
    {
        std::istringstream in(qm::FileIO::read("/proc/self/task/" + std::to_string(::getpid()) + "/schedstat"));
        int64_t ran = 0, queued = 0;
        in >> ran >> queued;
        return queued;
    }
    // Ticks the host kept this machine's processors from running, all processors summed.
    static int64_t stolenTicks()
    {
        std::istringstream in(qm::FileIO::read("/proc/stat"));
        std::string cpu;
        int64_t field = 0, stolen = 0;
        in >> cpu;
        for (int i = 0; i < 8 && in >> field; ++i)
            stolen = field;
        return stolen;
    }

    pthread_t m_main;
    std::thread m_thread;
    std::atomic<bool> m_stop = false, m_answered = true;
    bool m_painted = false;
    const bool m_trace = std::getenv("LIBRARY_LAUNCH_TRACE") != nullptr;
    // The main thread's wait and the host's ticks when the ping went, for the trace.
    std::atomic<int64_t> m_sentQueued = 0, m_sentStolen = 0;
};

// main()'s steps, with the probe watching; writes what it saw to `reportFile` and ends.
int launch(int argc, char** argv, size_t count, const std::string& reportFile)
{
    QApplication app(argc, argv);
    LaunchProbe probe;
    QApplication::setApplicationName(QStringLiteral("Quillmoor"));
    QApplication::setOrganizationDomain(QStringLiteral("tarnwell.app"));
    QApplication::setDesktopFileName(QStringLiteral("quillmoor"));
    QApplication::setWindowIcon(quillmoor::appIcon());
    QApplication::setQuitOnLastWindowClosed(false);
    auto urls = quillmoor::AppDelegate::launchURLs({}, QDir::currentPath());
    quillmoor::SingleInstance instance(quillmoor::SingleInstance::defaultFolder());
    auto role = instance.claim(urls);
    qm::bench::require(role == quillmoor::SingleInstance::Role::primary, "the launch is the only instance");
    quillmoor::registerEngines();
    quillmoor::AppDelegate delegate;
    delegate.watchTerminationSignals();
    quillmoor::AppSession session(delegate, true);
    delegate.receiveHandOvers(instance);
    delegate.launch();
    session.startServices();
    quillmoor::startControl(delegate);
    session.showLibrary();

    const int64_t started = nowNanoseconds();
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto& model = session.model();
        const int64_t now = nowNanoseconds();
        const bool loaded = probe.visible && model.ready.isDone() && model.itemList().size() == count;
        if (!(loaded && now - probe.lastWork >= 750'000'000) && now - started < 60'000'000'000)
            return;
        timespec mainProcessor {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &mainProcessor);
        std::ofstream out(reportFile);
        out << "loaded " << loaded << "\nvisible " << probe.visible << "\nsettled " << probe.lastWork << "\nresident "
            << residentKiB() << "\nlongest " << probe.longestStep << "\nover16 " << probe.stepsOver16ms
            << "\nlongestwork " << probe.longestWork << "\nworkover16 " << probe.workOver16ms << "\nprocessor "
            << processProcessorNanoseconds() << "\nmainprocessor "
            << int64_t(mainProcessor.tv_sec) * 1'000'000'000 + mainProcessor.tv_nsec << "\n";
        out.close();
        std::fflush(nullptr);
        std::_Exit(0);
    });
    watch.start();
    return delegate.exec();
}

struct Launch {
    double visible = 0, settled = 0, residentMiB = 0, longestMs = 0, longestWorkMs = 0, processor = 0,
           mainProcessor = 0;
    int over16 = 0, workOver16 = 0;
};

Launch launchIn(const std::filesystem::path& home, int count, const std::filesystem::path& report)
{
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    std::filesystem::remove(report);
    const int64_t exec = nowNanoseconds();
    qm::SpawnOptions options;
    options.error = STDERR_FILENO;
    auto child = qm::ChildProcess::spawn(
        { std::filesystem::read_symlink("/proc/self/exe").string(), "--child", std::to_string(count), report.string() },
        options);
    qm::bench::require(child->waitForExit() == 0, "the application launches");
    std::map<std::string, int64_t> seen;
    std::istringstream lines(qm::FileIO::read(report));
    std::string key;
    int64_t value = 0;
    while (lines >> key >> value)
        seen[key] = value;
    qm::bench::require(seen["loaded"] == 1, "the application lists every package within a minute");
    return { (seen["visible"] - exec) / 1e9, (seen["settled"] - exec) / 1e9, seen["resident"] / 1024.0,
        seen["longest"] / 1e6, seen["longestwork"] / 1e6, seen["processor"] / 1e9, seen["mainprocessor"] / 1e9,
        int(seen["over16"]), int(seen["workover16"]) };
}

}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--child")
        return launch(argc, argv, std::stoul(argv[2]), argv[3]);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int largest = argc > 2 ? std::atoi(argv[2]) : 10000;
    // LIBRARY_LAUNCH_FOLDER keeps the homes, made once, for a profiler to start `--child` in.
    qm::TemporaryFolder temporary;
    const char* kept = std::getenv("LIBRARY_LAUNCH_FOLDER");
    struct {
        std::filesystem::path root;
        const std::filesystem::path& path() const { return root; }
    } folder { kept ? std::filesystem::path(kept) : temporary.path() };
    // One settings folder for every launch, the welcome dismissed, as on any launch after the first.
    const auto config = folder.path() / "config";
    std::filesystem::create_directories(config / "Quillmoor");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    {
        qm::FilePreferences preferences(config / "Quillmoor/Preferences.json");
        preferences.setValue(qm::WelcomeController::dismissedKey, true);
        preferences.flush();
    }
    std::vector<int> sizes;
    for (int count : { 10, 1000, 10000 })
        if (count <= largest) {
            sizes.push_back(count);
            const auto home = folder.path() / std::to_string(count);
            for (const char* name : { "data", "cache", "run" }) {
                std::filesystem::create_directories(home / name);
                std::filesystem::permissions(home / name, std::filesystem::perms::owner_all);
            }
            if (!std::filesystem::exists(home / "data/Quillmoor/Library"))
                quillmoor::SampleLibrary::writeMany(home / "data/Quillmoor/Library", count);
        }
    std::map<int, std::vector<Launch>> launches;
    for (int round = -1; round < rounds; ++round)
        for (size_t i = 0; i < sizes.size(); ++i) {
            // The first round warms the page cache and is not kept.
            const int count = sizes[(i + size_t(std::max(round, 0))) % sizes.size()];
            auto launched = launchIn(folder.path() / std::to_string(count), count, folder.path() / "report");
            if (round >= 0)
                launches[count].push_back(launched);
        }
    std::printf("application launch on a library of N VMs, median of %d rounds (slowest)\n", rounds);
    for (int count : sizes) {
        auto& runs = launches[count];
        auto pick = [&](auto field) {
            std::vector<double> values;
            for (auto& run : runs)
                values.push_back(double(field(run)));
            return std::pair(qm::bench::median(values), *std::max_element(values.begin(), values.end()));
        };
        auto [visible, visibleMax] = pick([](auto& r) { return r.visible; });
        auto [settled, settledMax] = pick([](auto& r) { return r.settled; });
        auto [processor, processorMax] = pick([](auto& r) { return r.processor; });
        auto [mainProcessor, mainProcessorMax] = pick([](auto& r) { return r.mainProcessor; });
        auto [resident, residentMax] = pick([](auto& r) { return r.residentMiB; });
        auto [longest, longestMax] = pick([](auto& r) { return r.longestMs; });
        auto [over, overMax] = pick([](auto& r) { return r.over16; });
        auto [work, workMax] = pick([](auto& r) { return r.longestWorkMs; });
        auto [workOver, workOverMax] = pick([](auto& r) { return r.workOver16; });
        std::printf("%6d VMs: visible %.2f s (%.2f), settled %.2f s (%.2f), processor time of all threads %.2f s "
                    "(%.2f), of the main thread %.2f s (%.2f), resident %.0f MiB (%.0f), longest "
                    "main-thread step %.1f ms (%.1f), steps over 16 ms %.0f (%.0f); its own processor time in a "
                    "step: longest %.1f ms (%.1f), over 16 ms %.0f (%.0f)\n",
            count, visible, visibleMax, settled, settledMax, processor, processorMax, mainProcessor, mainProcessorMax,
            resident, residentMax, longest, longestMax, over, overMax, work, workMax, workOver, workOverMax);
    }
    std::printf("goals at 10,000: settled within 1 s, all threads' processor time at most 0.6 s, at most 128 MiB "
                "resident in every run, no step over 16 ms\n");
    return 0;
}
