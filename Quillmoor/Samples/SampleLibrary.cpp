#include "Quillmoor/Samples/SampleLibrary.h"

#include "Platform/Concurrency/SerialQueue.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "QuillmoorKit/AppModel/AppModelTestSupport.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillmoor {

using namespace std::chrono_literals;

struct SampleLibrary::State {
    qm::TemporaryFolder folder;
    qm::testing::ManualTime time;
    qm::MemoryPreferences preferences;
    qm::testing::ScriptedPrompter prompter;
    qm::testing::RecordingWindows windows;
    qm::VMActivity activity { time.queue };
    qm::SerialQueue background { "app.tarnwell.quillmoor.sample.background" };
    // Measuring a library's disks, as in the application, doesn't hold up its reloads.
    qm::SerialQueue utility { "app.tarnwell.quillmoor.sample.utility" };
    qm::ImageCache cache { folder.path() / "Images" };
    qm::ImageDownloader downloader { cache, qm::HTTPTransport::make(), time.queue };
    std::shared_ptr<qm::InstallCoordinator> installs = qm::InstallCoordinator::make(
        { downloader, cache, qm::HTTPTransport::make(), time.queue, background, preferences });
    std::shared_ptr<qm::testing::SimulatedFactory> factory = std::make_shared<qm::testing::SimulatedFactory>(time);
    std::shared_ptr<qm::AppModel> model;
    // Counts the work other threads send to the queue, so a wait for it ends the moment some
    // arrives. Work the queue's own thread sends (timers re-armed) doesn't count: virtual time
    // would then run ahead of the real threads it waits for.
    std::thread::id owner = std::this_thread::get_id();
    std::mutex arrivalLock;
    std::condition_variable arrived;
    uint64_t arrivals = 0;

    State()
    {
        time.queue.setWakeHandler([this] {
            if (std::this_thread::get_id() == owner)
                return;
            std::lock_guard guard(arrivalLock);
            ++arrivals;
            arrived.notify_all();
        });
    }
    // Waits up to 1 ms for work sent from another thread since `seen`, rather than a fixed sleep
    // that would floor every settle at a millisecond a try.
    void awaitArrival(uint64_t seen)
    {
        std::unique_lock guard(arrivalLock);
        arrived.wait_for(guard, 1ms, [&] { return arrivals != seen; });
    }
    uint64_t arrivalCount()
    {
        std::lock_guard guard(arrivalLock);
        return arrivals;
    }
};

void writeSampleThumbnail(const std::filesystem::path& file, int hue)
{
    QImage image(640, 400, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 640, 400);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 210));
    sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 160, 120));
    painter.fillRect(image.rect(), sky);
    painter.fillRect(QRect(0, 0, 640, 22), QColor(30, 30, 34));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 250, 252, 235));
    painter.drawRoundedRect(QRectF(120, 80, 360, 220), 10, 10);
    painter.setBrush(QColor(225, 228, 235));
    painter.drawRoundedRect(QRectF(120, 80, 360, 26), 10, 10);
    painter.setBrush(QColor(60, 64, 72));
    for (int line = 0; line < 6; ++line)
        painter.drawRect(QRectF(140, 126 + line * 24, 200 + (line * 37) % 120, 8));
    painter.end();
    image.save(QString::fromStdString(file.string()), "PNG");
}

SampleLibrary::SampleLibrary(Contents contents, int count)
    : m_state(std::make_unique<State>())
{
    auto& s = *m_state;
    ShelfPainting::installThumbnailDecoder();
    auto library = s.folder.path() / "Library";
    std::filesystem::create_directories(library);
    qm::AppPreferences::setLibraryPath(s.preferences, library);
    auto now = std::chrono::time_point_cast<qm::Date::duration>(std::chrono::system_clock::now());
    s.time.date = now;

    auto make = [&](qm::GuestOS guest, const std::string& name, int cores, int64_t memoryMB, int64_t diskGB) {
        auto config = qm::testing::makeConfig(guest, name);
        config.spec.cpuCount = cores;
        config.spec.memoryMB = memoryMB;
        config.spec.diskGB = diskGB;
        config.network.macAddress = "52:54:00:3a:91:0c";
        config.createdAt = now - 72h;
        return config;
    };
    if (contents == Contents::sample) {
        auto work = make(qm::GuestOS::linux, "Work Desktop", 4, 8192, 64);
        work.osVersion = "Debian 12";
        work.tags = { "Work", "Dev" };
        work.appearance.tagColors["Work"] = qm::TagColor::green;
        work.notes = "Nightly builds run here.";
        auto workBundle = qm::VMBundle::create(work, library / "Work Desktop.quillmoor");
        writeSampleThumbnail(workBundle.thumbnail(), 210);

        auto build = make(qm::GuestOS::linux, "Build Server", 8, 16384, 128);
        build.osVersion = "Ubuntu 24.04";
        build.tags = { "Work" };
        build.appearance.tagColors["Work"] = qm::TagColor::green;
        build.appearance.icon = qm::VMIcon::symbol("hammer");
        auto buildBundle = qm::VMBundle::create(build, library / "Build Server.quillmoor");
        writeSampleThumbnail(buildBundle.thumbnail(), 30);
        qm::testing::touch(buildBundle.savedState(), "state");
        buildBundle.writeSavedStateInfo({ now - 2h, "sample", "15.0", std::nullopt });

        auto windows = make(qm::GuestOS::windows, "Windows 11", 4, 8192, 80);
        windows.isTemplate = true;
        windows.tags = { "Lab" };
        windows.appearance.tagColors["Lab"] = qm::TagColor::purple;
        qm::VMBundle::create(windows, library / "Windows 11.quillmoor");

        auto fedora = make(qm::GuestOS::linux, "Fedora Workstation", 2, 4096, 40);
        qm::PendingInstall pending;
        pending.source.title = "Fedora Workstation 41";
        pending.source.remoteURL = "https://downloads.example/fedora.iso";
        fedora.pendingInstall = pending;
        qm::VMBundle::create(fedora, library / "Fedora Workstation.quillmoor");
        // Held back so the launch starts no real download; the phase below stands in for one.
        s.installs->setPaused(fedora.id, true);

        auto alpine = make(qm::GuestOS::linux, "Alpine Edge", 1, 1024, 8);
        pending.source.title = "Alpine Linux 3.21";
        alpine.pendingInstall = pending;
        qm::VMBundle::create(alpine, library / "Alpine Edge.quillmoor");
        s.installs->setPaused(alpine.id, true);

        auto damaged = library / "Old Lab.quillmoor";
        std::filesystem::create_directories(damaged);
        qm::testing::touch(damaged / "Config.json", "{ \"id\": ");
    } else if (contents == Contents::many) {
        writeMany(library, count);
    }
    open(library, contents == Contents::sample);
}

SampleLibrary::SampleLibrary(const std::filesystem::path& library)
    : m_state(std::make_unique<State>())
{
    ShelfPainting::installThumbnailDecoder();
    m_state->time.date = std::chrono::time_point_cast<qm::Date::duration>(std::chrono::system_clock::now());
    open(library, false);
}

void SampleLibrary::writeMany(const std::filesystem::path& library, int count)
{
    std::filesystem::create_directories(library);
    for (int i = 0; i < count; ++i) {
        auto name = "VM " + std::to_string(i + 1);
        auto config = qm::testing::makeConfig(i % 3 ? qm::GuestOS::linux : qm::GuestOS::windows, name);
        config.spec.cpuCount = 2;
        config.spec.memoryMB = 4096;
        config.spec.diskGB = 40;
        qm::VMBundle::create(config, library / (name + ".quillmoor"));
    }
}

void SampleLibrary::open(const std::filesystem::path& library, bool sample)
{
    auto& s = *m_state;
    qm::AppPreferences::setLibraryPath(s.preferences, library);

    s.model = qm::AppModel::make({ .prompter = s.prompter,
        .windows = s.windows,
        .preferences = s.preferences,
        .queue = s.time.queue,
        .activity = s.activity,
        .installs = s.installs,
        .driverFactory = s.factory,
        .host = qm::HostInfo { 8, 16384, qm::CPUArch::x86_64, qm::OSVersion {} },
        .userInitiated = &s.background,
        .utility = &s.utility,
        .sleepCoordinator = nullptr,
        .watchFolders = false });
    s.model->now = [this] { return m_state->time.date; };
    s.model->volumeSupportsCloning = [](const std::filesystem::path&) { return std::optional<bool>(false); };
    s.model->availableCapacity = [](const std::filesystem::path&) { return std::optional<int64_t>(400'000'000'000); };
    s.model->services.engineNeededProblem = [](const qm::VMConfig&) { return std::optional<qm::VMProblem>(); };
    settle([this] { return m_state->model->ready.isDone(); });

    if (sample) {
        if (auto work = named("Work Desktop")) {
            s.model->start(work, false);
            settle([work] { return work->runner()->state() == qm::VMState::running; });
        }
        if (auto fedora = named("Fedora Workstation")) {
            // A download halfway, as the coordinator reports one.
            s.installs->setPaused(fedora->id(), false);
            s.installs->phases.modify([&](auto& phases) {
                phases[fedora->id()] = qm::InstallPhase::downloading({ 1'210'000'000, 2'300'000'000, 18'400'000, 59 });
            });
        }
        settle();
    }
    // Keeps the model's own work moving while windows show it.
    connect(&m_pump, &QTimer::timeout, this, [this] { m_state->time.advance(20ms); });
    m_pump.start(20);
}

SampleLibrary::~SampleLibrary()
{
    m_pump.stop();
    // Work still under way resumes on this queue; let it end before the queue goes.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // A task spawned but not yet begun counts only once it runs, so ready work is drained too.
    while ((m_state->model->runningTasks() > 0 || m_state->time.queue.hasReadyWork())
        && std::chrono::steady_clock::now() < deadline) {
        auto seen = m_state->arrivalCount();
        m_state->time.advance(10ms);
        m_state->awaitArrival(seen);
    }
}

const std::shared_ptr<qm::AppModel>& SampleLibrary::model() const
{
    return m_state->model;
}

qm::Preferences& SampleLibrary::preferences()
{
    return m_state->preferences;
}

qm::testing::ScriptedPrompter& SampleLibrary::prompter()
{
    return m_state->prompter;
}

std::filesystem::path SampleLibrary::folder() const
{
    return m_state->folder.path();
}

std::shared_ptr<qm::VMItem> SampleLibrary::named(const std::string& name) const
{
    for (const auto& item : m_state->model->itemList())
        if (item->name() == name)
            return item;
    return nullptr;
}

bool SampleLibrary::settle(const std::function<bool()>& condition)
{
    // A condition may wait on real work on other threads (an archive written, a disk copied),
    // which a busy machine slows many times over; an idle queue is seen at once or not at all.
    auto deadline = std::chrono::steady_clock::now() + (condition ? 60s : 5s);
    while (std::chrono::steady_clock::now() < deadline) {
        auto seen = m_state->arrivalCount();
        m_state->time.advance(10ms);
        if (condition && condition())
            return true;
        if (!condition && !m_state->time.queue.hasReadyWork() && m_state->model && m_state->model->runningTasks() == 0)
            return true;
        m_state->awaitArrival(seen);
    }
    return condition ? condition() : false;
}

}
