// The first guest frame in the VM window against QEMU's own first frame on its display socket, for
// the same start of a framework VM (firmware only, under TCG), in the application's own session:
//  - QEMU's side: a bare RFB client (this file's, Raw only, every update asked for at once) on a
//    second connection to the VM's display socket, made as soon as the socket exists;
//  - the window's side: the VM window that the start opens, at the end of the first paint of its
//    display that shows the frame, with no cover over it.
// Both clocks start as Start is chosen. A "guest frame" is the firmware's own screen: not QEMU's
// 640 by 480 notice, and more than 20 pixels (of every fourth each way) not black. QEMU's notice is
// timed too, for what it shows of the window's way to the socket. Each round is a start and a
// forced stop; the first round is not counted.
//   VMWindowFrameBench [rounds]
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "bench/BenchSupport.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <atomic>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>

using namespace quillmoor;
using Clock = std::chrono::steady_clock;

namespace {

// Seconds from `start` to `at`, or a negative number for none.
struct Firsts {
    std::atomic<double> any { -1 }, guest { -1 };
};

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every fourth pixel each way of 32-bit pixels that isn't black.
int nonBlack(const uint8_t* pixels, int width, int height, size_t stride)
{
    int count = 0;
    for (int y = 0; y < height; y += 4)
        for (int x = 0; x < width; x += 4) {
            uint32_t pixel;
            std::memcpy(&pixel, pixels + size_t(y) * stride + size_t(x) * 4, 4);
            count += (pixel & 0xFFFFFF) != 0;
        }
    return count;
}

bool isGuestFrame(int width, int height, int nonBlackPixels)
{
    return nonBlackPixels > 20 && !(width == 640 && height == 480);
}

// A minimal RFB 3.8 client: no security, 32-bit true colour, Raw and the desktop size pseudo
// encoding; it asks for the next update as soon as one arrives.
class BareClient {
public:
    BareClient(std::filesystem::path runtime, std::set<std::filesystem::path> earlier, Clock::time_point start)
        : m_runtime(std::move(runtime))
        , m_earlier(std::move(earlier))
        , m_start(start)
        , m_thread([this] { run(); })
    {
    }
    ~BareClient()
    {
        m_stop = true;
        m_thread.join();
    }
    Firsts firsts;

private:
    void run()
    {
        try {
            auto fd = connectWhenThere();
            if (fd.isOpen())
                serve(fd.get());
        } catch (const std::exception&) {
            // The VM stopped under the client, or the round ended.
        }
    }

    qm::FileDescriptor connectWhenThere()
    {
        while (!m_stop) {
            std::error_code error;
            for (auto& entry : std::filesystem::directory_iterator(m_runtime, error)) {
                if (!entry.path().filename().string().starts_with("qlm-") || m_earlier.count(entry.path()))
                    continue;
                auto socket = entry.path() / "vnc.sock";
                if (!std::filesystem::exists(socket))
                    continue;
                try {
                    auto fd = qm::UnixSocket::create();
                    qm::UnixSocket::connect(fd.get(), socket.string());
                    return fd;
                } catch (const std::exception&) {
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return {};
    }

    void readExactly(int fd, void* into, size_t size)
    {
        auto* bytes = static_cast<uint8_t*>(into);
        while (size > 0) {
            pollfd ready { fd, POLLIN, 0 };
            if (m_stop)
                throw std::runtime_error("stopped");
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            ssize_t n = ::recv(fd, bytes, size, 0);
            if (n <= 0)
                throw std::runtime_error("closed");
            bytes += n;
            size -= size_t(n);
        }
    }
    uint32_t read32(int fd)
    {
        uint8_t b[4];
        readExactly(fd, b, 4);
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    uint16_t read16(int fd)
    {
        uint8_t b[2];
        readExactly(fd, b, 2);
        return uint16_t(b[0] << 8 | b[1]);
    }
    void send(int fd, std::initializer_list<uint8_t> bytes)
    {
        std::string message(bytes.begin(), bytes.end());
        qm::UnixSocket::writeAll(fd, message);
    }
    void requestUpdate(int fd, bool incremental)
    {
        send(fd,
            { 3, uint8_t(incremental), 0, 0, 0, 0, uint8_t(m_width >> 8), uint8_t(m_width), uint8_t(m_height >> 8),
                uint8_t(m_height) });
    }
    void resize(int width, int height)
    {
        m_width = width;
        m_height = height;
        m_pixels.assign(size_t(width) * size_t(height) * 4, 0);
    }

    void serve(int fd)
    {
        char version[12];
        readExactly(fd, version, 12);
        qm::UnixSocket::writeAll(fd, "RFB 003.008\n");
        uint8_t count;
        readExactly(fd, &count, 1);
        std::vector<uint8_t> types(count);
        readExactly(fd, types.data(), count);
        send(fd, { 1 });
        if (read32(fd) != 0)
            throw std::runtime_error("refused");
        send(fd, { 1 }); // shared: the window's own connection stays
        int width = read16(fd), height = read16(fd);
        uint8_t format[16];
        readExactly(fd, format, 16);
        std::string name(read32(fd), '\0');
        readExactly(fd, name.data(), name.size());
        resize(width, height);
        // 32 bits per pixel, depth 24, little-endian true colour, red at 16, green at 8, blue at 0.
        send(fd, { 0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0 });
        // Raw and DesktopSize (-223).
        send(fd, { 2, 0, 0, 2, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x21 });
        requestUpdate(fd, false);
        while (!m_stop && firsts.guest < 0) {
            uint8_t type;
            readExactly(fd, &type, 1);
            if (type == 2)
                continue; // bell
            if (type == 3) {
                uint8_t padding[3];
                readExactly(fd, padding, 3);
                std::string text(read32(fd), '\0');
                readExactly(fd, text.data(), text.size());
                continue;
            }
            if (type != 0)
                throw std::runtime_error("unexpected message");
            uint8_t padding;
            readExactly(fd, &padding, 1);
            int rects = read16(fd);
            bool resized = false;
            for (int i = 0; i < rects; ++i) {
                int x = read16(fd), y = read16(fd), w = read16(fd), h = read16(fd);
                auto encoding = int32_t(read32(fd));
                if (encoding == -223) {
                    resize(w, h);
                    resized = true;
                    continue;
                }
                if (encoding != 0 || x + w > m_width || y + h > m_height)
                    throw std::runtime_error("unexpected rectangle");
                for (int row = 0; row < h; ++row)
                    readExactly(
                        fd, m_pixels.data() + (size_t(y + row) * size_t(m_width) + size_t(x)) * 4, size_t(w) * 4);
            }
            // The update's last byte is in: this is when QEMU's frame has reached a client.
            double at = since(m_start);
            int shown = nonBlack(m_pixels.data(), m_width, m_height, size_t(m_width) * 4);
            if (shown > 20 && firsts.any < 0)
                firsts.any = at;
            if (isGuestFrame(m_width, m_height, shown))
                firsts.guest = at;
            requestUpdate(fd, !resized);
        }
    }

    std::filesystem::path m_runtime;
    std::set<std::filesystem::path> m_earlier;
    Clock::time_point m_start;
    std::atomic<bool> m_stop = false;
    int m_width = 0, m_height = 0;
    std::vector<uint8_t> m_pixels;
    std::thread m_thread;
};

// Sees every paint of a VM display and, once the paint is done, notes the first frames it showed
// with no cover over the display.
class PaintWatch : public QObject {
public:
    Clock::time_point start;
    Firsts firsts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* view = event->type() == QEvent::Paint ? qobject_cast<RFBDisplayView*>(watched) : nullptr;
        if (!view || firsts.guest >= 0)
            return false;
        // The paint itself, then the clock: what the view painted is its frame.
        watched->event(event);
        double at = since(start);
        if (view->window()->findChild<QWidget*>(QStringLiteral("coverTitle")))
            return true;
        auto frame = view->currentImage();
        if (frame.isNull())
            return true;
        int shown = nonBlack(frame.constBits(), frame.width(), frame.height(), size_t(frame.bytesPerLine()));
        if (shown > 20 && firsts.any < 0)
            firsts.any = at;
        if (isGuestFrame(frame.width(), frame.height(), shown))
            firsts.guest = at;
        return true;
    }
};

bool runEventsUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

std::set<std::filesystem::path> runFolders(const std::filesystem::path& runtime)
{
    std::set<std::filesystem::path> found;
    std::error_code error;
    for (auto& entry : std::filesystem::directory_iterator(runtime, error))
        found.insert(entry.path());
    return found;
}

}

int main(int argc, char** argv)
{
    const int rounds = std::max(argc > 1 ? std::atoi(argv[1]) : 7, 7);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qm::bench::require(
        ::access("/usr/bin/qemu-system-x86_64", X_OK) == 0 && ::access("/usr/share/OVMF/OVMF_CODE_4M.fd", R_OK) == 0,
        "qemu-system-x86 and OVMF are installed");
    // A home of its own, as the application's tests make one: data, settings, caches, run folder.
    qm::TemporaryFolder folder;
    const auto home = folder.path();
    const auto runtime = home / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    auto& preferences = qm::Preferences::standard();
    preferences.setValue(qm::WelcomeController::dismissedKey, true);
    auto library = qm::AppPreferences::libraryPath(preferences);
    std::filesystem::create_directories(library);
    // An installed Linux VM on a blank sparse disk: the firmware finds nothing to boot and stays.
    auto spec = qm::VMSpec::defaults(qm::GuestOS::linux, qm::CPUArch::x86_64);
    spec.name = "Firmware";
    spec.cpuCount = 1;
    spec.memoryMB = 1024;
    spec.diskGB = 16;
    qm::VMBundle::create(qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100, true }),
        library / "Firmware.quillmoor");

    registerEngines();
    AppDelegate delegate;
    AppSession session(delegate, true);
    auto& model = session.model();
    qm::bench::require(
        runEventsUntil([&] { return model.ready.isDone() && model.itemList().size() == 1; }, std::chrono::seconds(60)),
        "the library lists the VM");
    auto item = model.itemList().front();
    PaintWatch watch;
    application.installEventFilter(&watch);

    std::vector<double> qemuGuest, windowGuest, qemuAny, windowAny;
    for (int round = 0; round <= rounds; ++round) {
        watch.firsts.any = -1;
        watch.firsts.guest = -1;
        auto earlier = runFolders(runtime);
        auto start = Clock::now();
        watch.start = start;
        double qemu = -1, qemuNotice = -1;
        {
            BareClient client(runtime, earlier, start);
            model.perform(qm::VMAction::start, item);
            bool both = runEventsUntil(
                [&] {
                    return (client.firsts.guest >= 0 && watch.firsts.guest >= 0) || item->runner()->problem()
                        || item->runner()->state() == qm::VMState::error;
                },
                std::chrono::seconds(180));
            if (item->runner()->problem())
                std::fprintf(stderr, "problem: %s\n", item->runner()->problem()->message().c_str());
            qm::bench::require(both && client.firsts.guest >= 0 && watch.firsts.guest >= 0,
                "both see the firmware's screen within three minutes");
            qemu = client.firsts.guest;
            qemuNotice = client.firsts.any;
        }
        item->runner()->forceStop([](std::exception_ptr) {});
        qm::bench::require(
            runEventsUntil([&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(60)),
            "the VM stops");
        if (round == 0)
            continue; // the first start also verifies the emulator's files
        qemuGuest.push_back(qemu);
        windowGuest.push_back(watch.firsts.guest);
        qemuAny.push_back(qemuNotice);
        windowAny.push_back(watch.firsts.any);
        std::printf("  round %d: QEMU's frame %.3f s, the window's %.3f s (%.3fx); QEMU's notice %.3f s, in the "
                    "window %.3f s\n",
            round, qemu, watch.firsts.guest.load(), watch.firsts.guest / qemu, qemuNotice, watch.firsts.any.load());
    }
    application.removeEventFilter(&watch);
    model.windows().close(item, true);
    runEventsUntil([&] { return !model.windows().hasWindow(item->id()); }, std::chrono::seconds(10));

    auto guest = qm::bench::summarize(windowGuest, qemuGuest);
    std::printf("first guest frame of a framework VM, from Start, %d starts\n", rounds);
    qm::bench::report("first guest frame", "QEMU's socket", guest, 0, rounds);
    std::printf("  the window's first frame comes %.3fx after QEMU's (rounds %.3f..%.3f; goal at most 1.1x): "
                "median %.3f s against %.3f s, %.1f ms later\n",
        1 / guest.ratio, 1 / guest.highest, 1 / guest.lowest, guest.oursSeconds, guest.peerSeconds,
        (guest.oursSeconds - guest.peerSeconds) * 1e3);
    std::vector<double> later;
    for (size_t i = 0; i < windowAny.size(); ++i)
        if (windowAny[i] >= 0 && qemuAny[i] >= 0)
            later.push_back(windowAny[i] - qemuAny[i]);
    if (!later.empty())
        std::printf("  QEMU's own notice: median %.3f s on its socket, %.1f ms later in the window (the window "
                    "connects once the VM runs)\n",
            qm::bench::median(qemuAny), qm::bench::median(later) * 1e3);
    return 0;
}
