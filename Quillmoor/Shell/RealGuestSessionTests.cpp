// The whole path through the application as main() puts it together: a quick Linux VM made from the
// local Debian guest image (served by nginx on loopback, as a distribution's mirror would), started
// on the framework engine, seen in its window, reached by its agent and its OpenSSH, sharing two
// folders, captured and recorded with sound, and stopped. One boot, under TCG where KVM can't run
// guests. It runs as whoever runs the tests, as a person runs the application: scripts/test, run as
// root, runs it as its unprivileged account, to which root hands the guest image it built (the one
// step here that needs root).
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Crypto/SHA256Hasher.h"
#include "Platform/Host/Host.h"
#include "Platform/Testing/Fixtures.h"
#include "Platform/Testing/MediaProbe.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/InspectorView.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "Quillmoor/Shell/RealGuestTestSupport.h"
#include "Quillmoor/VMSettings/VMSettingsView.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "Quillmoor/VMWindow/CaptureService.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"
#include "QuillmoorKit/Downloads/DownloadsTestServer.h"
#include "QuillmoorKit/Engine/QEMUEngine.h"
#include "QuillmoorKit/Engine/QMPClient.h"
#include "QuillmoorKit/Engine/UnixSocketConnection.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachine.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachineCommand.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/NewVM/NewVMModel.h"
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/VMEditors/SharedFoldersEditing.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    using GuestTesting::accountKnownHosts;
    using GuestTesting::Clock;
    using GuestTesting::forwardedPort;
    using GuestTesting::knowsHost;
    using GuestTesting::onceAnswered;
    using GuestTesting::sshWords;
    using GuestTesting::throughTool;
    using GuestTesting::trimmed;

    // Whether an SSH server greets on the loopback port within ten seconds, as ssh's ConnectTimeout
    // waits (an emulated guest's server takes a while to answer). The emulator's forwarding accepts
    // before the guest listens and closes once the guest refuses, so a connection alone proves
    // nothing; it holds the connection while the guest doesn't answer at all, trying the guest again
    // meanwhile. One connection at a time: a burst of them would crowd an emulated guest's server.
    bool greets(uint16_t port)
    {
        qm::FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!fd.isOpen() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        pollfd ready { fd.get(), POLLIN, 0 };
        char greeting[4] = {};
        return ::poll(&ready, 1, 10'000) == 1 && ::recv(fd.get(), greeting, sizeof greeting, MSG_WAITALL) == 4
            && std::string_view(greeting, 4) == "SSH-";
    }

    // Seconds from `since` to the first login that runs `hostname` on the port `port` holds (0 while
    // unknown), tried every 0.1 s: a greeting first, then the login. Both sides of the boot pair are
    // timed by this; it runs on a thread of its own so the main thread serves the application
    // meanwhile. None after ten minutes, which a boot beside many busy processors needs.
    template <typename Remote>
    std::optional<double> secondsToLogin(Remote& remote, const std::atomic<uint16_t>& port, Clock::time_point since)
    {
        auto deadline = Clock::now() + 600s;
        while (Clock::now() < deadline) {
            auto tried = Clock::now();
            if (uint16_t known = port.load(); known && greets(known)) {
                auto hello = remote(known, "hostname");
                if (hello && hello->status == 0 && trimmed(hello->output) == "tarn-box")
                    return std::chrono::duration<double>(Clock::now() - since).count();
            }
            std::this_thread::sleep_until(tried + 100ms);
        }
        return std::nullopt;
    }

    // The command line, NUL-separated as the kernel keeps it, of the emulator that has `disk` open.
    std::optional<std::string> emulatorCommandLine(const fs::path& disk)
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            std::string command;
            try {
                command = qm::FileIO::read(entry.path() / "cmdline", 1 << 20);
            } catch (const std::exception&) {
                continue; // gone, or not a process
            }
            if (command.starts_with("/usr/bin/qemu-system") && command.find(disk.string()) != std::string::npos)
                return command;
        }
        return std::nullopt;
    }

    // Runs the login timing on a thread of its own while the main thread serves the application,
    // asking `portNow` on the main thread for the forwarded port until it names one.
    template <typename Remote>
    std::optional<double> timedLogin(Remote& remote, Clock::time_point since, const std::function<uint16_t()>& portNow)
    {
        std::atomic<uint16_t> port { 0 };
        auto login = std::async(std::launch::async, [&] { return secondsToLogin(remote, port, since); });
        tarnwell::runEventsUntil(
            [&] {
                if (!port.load())
                    port = portNow();
                return login.wait_for(0s) == std::future_status::ready;
            },
            310s);
        return login.get();
    }

    uint16_t freeLoopbackPort()
    {
        qm::FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!fd.isOpen() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no free loopback port");
        return ntohs(address.sin_port);
    }

    void replaceAll(std::string& text, const std::string& from, const std::string& to)
    {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }

    // Where the guest's boot went, from the guest itself once its start-up is over: systemd's
    // total, and the slowest units, which the SSH server waits on.
    template <typename Remote> std::string guestReport(Remote& remote, uint16_t port)
    {
        auto report = remote(port,
            "systemctl is-system-running --wait >/dev/null; systemd-analyze time | head -n 1;"
            " systemd-analyze blame --no-pager | head -n 4 | tr -s ' ' | paste -sd ,");
        return report ? trimmed(report->output) : std::string("(no report)");
    }

    // The words of a command line kept NUL-separated, as the kernel keeps it.
    std::vector<std::string> words(const std::string& commandLine)
    {
        std::vector<std::string> all;
        for (size_t from = 0, end; (end = commandLine.find('\0', from)) != std::string::npos; from = end + 1)
            all.push_back(commandLine.substr(from, end - from));
        return all;
    }

    // The VM booted by hand, between the application's boots of it: the emulator the application
    // ran in its last boot, exec'd with the same words but for `-S` (the application starts the
    // processors over QMP), on the VM's own bundle as the application left it, in a run folder and
    // on a forwarded port of its own. Every host end the application gives the emulator is given
    // here too: its shared folders are served before the clock starts, as the engine's are (an
    // empty folder each), QMP is held from the start, and each console, agent and serial socket has
    // a reader from the start that takes what the guest writes.
    class ByHandBoot {
    public:
        explicit ByHandBoot(fs::path folder)
            : m_folder(std::move(folder))
        {
            fs::create_directories(m_folder);
        }

        // Boots once to SSH with `commandLine`; seconds from the exec, or none.
        template <typename Remote> std::optional<double> boot(Remote& remote, int round, const std::string& commandLine)
        {
            std::string runFolder;
            for (auto& word : words(commandLine))
                if (auto at = word.find("/qmp.sock"); at != std::string::npos)
                    runFolder = word.substr(word.rfind(':', at) + 1, at - word.rfind(':', at) - 1);
            if (runFolder.empty())
                throw std::runtime_error("no QMP socket in the emulator's command line");
            auto run = m_folder / ("run" + std::to_string(round));
            if (::mkdir(run.c_str(), 0700) != 0)
                throw std::runtime_error("couldn't make " + run.string());
            const uint16_t port = freeLoopbackPort();
            std::vector<std::string> command;
            std::vector<std::string> shareSockets, hostEnds;
            for (auto word : words(commandLine)) {
                if (word == "-S")
                    continue;
                replaceAll(word, runFolder, run.string());
                if (auto at = word.find("hostfwd=tcp:127.0.0.1:"); at != std::string::npos) {
                    auto from = at + std::string_view("hostfwd=tcp:127.0.0.1:").size();
                    word.replace(from, word.find('-', from) - from, std::to_string(port));
                }
                if (word.starts_with("socket,id=")) {
                    auto at = word.find(",path=");
                    auto path = at == std::string::npos ? std::string()
                                                        : word.substr(at + 6, word.find(',', at + 6) - at - 6);
                    if (word.starts_with("socket,id=fs"))
                        shareSockets.push_back(path);
                    else if (word.find(",server=on") != std::string::npos)
                        hostEnds.push_back(path);
                }
                command.push_back(word);
            }
            qm::FileDescriptor log(
                ::open((run / "machine.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
            const qm::FrameworkMachineHost host;
            std::vector<std::shared_ptr<qm::ChildProcess>> daemons;
            for (size_t k = 0; k < shareSockets.size(); ++k) {
                auto served = run / ("fs" + std::to_string(k));
                fs::create_directories(served);
                qm::QEMULaunchPlan plan { host.unshare,
                    { "--user", "--map-root-user", "--mount", "--propagation", "private", "--", host.shell.string(),
                        "-c", "\"$1\" -t tmpfs -o mode=0700 by-hand /var && shift && exec \"$@\"", "by-hand",
                        host.mount.string(), host.virtiofsd.string(), "--socket-path=" + shareSockets[k], "-o",
                        "source=" + served.string(), "-o", "cache=auto", "-o", "sandbox=namespace" } };
                plan.keepsGroups = true;
                daemons.push_back(qm::QEMUEngine::launch(plan, qm::EngineStore::defaultLauncher(), run, log.get()));
                qm::QEMUEngine::waitForSocket(shareSockets[k], *daemons.back(), 10s);
            }
            qm::SpawnOptions options;
            options.output = log.get();
            options.error = log.get();
            auto exec = Clock::now();
            auto emulator = qm::ChildProcess::spawn(command, options);
            auto alive = [&] { return emulator->isRunning(); };
            std::vector<std::shared_ptr<qm::UnixSocketConnection>> ends;
            std::vector<std::thread> readers;
            for (auto& path : hostEnds) {
                ends.push_back(qm::UnixSocketConnection::connect(path, 10s, 5ms, alive));
                readers.emplace_back([end = ends.back()] {
                    std::array<uint8_t, 4096> bytes;
                    try {
                        while (end->read(bytes) > 0) { }
                    } catch (const std::exception&) {
                    }
                });
            }
            qm::QMPClient qmp(qm::UnixSocketConnection::connect((run / "qmp.sock").string(), 10s, 5ms, alive));
            qmp.connect(10s);
            auto seconds = timedLogin(remote, exec, [&] { return port; });
            if (seconds)
                m_guestReport = guestReport(remote, port);
            // A clean shutdown, so the next boot finds the disk as after the application's.
            try {
                qmp.execute("system_powerdown", std::nullopt, 10s);
            } catch (const std::exception&) {
            }
            if (!qm::QEMUEngine::waitForExit(*emulator, 120s))
                emulator->kill();
            emulator->waitForExit();
            for (auto& end : ends)
                end->close();
            for (auto& reader : readers)
                reader.join();
            for (auto& daemon : daemons) {
                daemon->terminate();
                daemon->waitForExit();
            }
            return seconds;
        }

        const std::string& lastGuestReport() const { return m_guestReport; }

    private:
        fs::path m_folder;
        std::string m_guestReport;
    };

    // The desktop's key code (evdev's plus 8) of a character on a US layout, and whether it is
    // typed with Shift; digits on the keypad where asked.
    std::pair<uint32_t, bool> desktopKey(char c, bool keypad = false)
    {
        static const std::pair<std::string_view, uint32_t> rows[]
            = { { "1234567890-", 2 }, { "qwertyuiop", 16 }, { "asdfghjkl", 30 }, { "zxcvbnm", 44 } };
        static const uint32_t keypadDigits[] = { 82, 79, 80, 81, 75, 76, 77, 71, 72, 73 };
        if (keypad && c >= '0' && c <= '9')
            return { keypadDigits[c - '0'] + 8, false };
        if (c == '\n')
            return { 28 + 8, false };
        if (c == ' ')
            return { 57 + 8, false };
        char lower = char(std::tolower(static_cast<unsigned char>(c)));
        for (auto& [keys, first] : rows)
            if (auto at = keys.find(lower); at != std::string_view::npos)
                return { first + uint32_t(at) + 8, lower != c };
        throw std::invalid_argument(std::string("no key for ") + c);
    }

    // The desktop's modifier state for its lock keys, which its key events carry.
    constexpr uint32_t capsLockState = 0x02, numLockState = 0x10;
    // The desktop's Caps Lock key.
    constexpr uint32_t capsLockKey = 58 + 8;

    // Presses and lets go of one key as the desktop delivers it, with the lock state it had before
    // the press and after it.
    void tapKey(QWidget* view, uint32_t code, uint32_t locks, uint32_t locksAfter)
    {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, code, 0, locks);
        QCoreApplication::sendEvent(view, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, code, 0, locksAfter);
        QCoreApplication::sendEvent(view, &release);
    }

    // Types `text` into the guest's view as the desktop delivers a person's key presses, one key
    // at a time: an emulated guest empties its input queue slower than a burst would fill it.
    // `locks` is the desktop's lock state the events carry; digits go on the keypad where asked.
    void typeInto(QWidget* view, const std::string& text, uint32_t locks = 0, bool keypad = false)
    {
        auto key = [&](QEvent::Type type, uint32_t code) {
            QKeyEvent event(type, 0, Qt::NoModifier, code, 0, locks);
            QCoreApplication::sendEvent(view, &event);
        };
        constexpr uint32_t shift = 50;
        for (char c : text) {
            auto [code, shifted] = desktopKey(c, keypad);
            if (shifted)
                key(QEvent::KeyPress, shift);
            key(QEvent::KeyPress, code);
            key(QEvent::KeyRelease, code);
            if (shifted)
                key(QEvent::KeyRelease, shift);
            tarnwell::runEventsUntil([] { return false; }, 100ms);
        }
    }

    // The event device ("eventN") of the input device named `name` in /proc/bus/input/devices.
    std::string eventDevice(const std::string& devices, const std::string& name)
    {
        auto at = devices.find("N: Name=\"" + name + "\"");
        if (at == std::string::npos)
            return {};
        auto end = devices.find("\n\n", at);
        auto handlers = devices.find("H: Handlers=", at);
        if (handlers == std::string::npos || handlers > end)
            return {};
        auto from = devices.find("event", handlers);
        if (from == std::string::npos || from > devices.find('\n', handlers))
            return {};
        return devices.substr(from, devices.find_first_of(" \n", from) - from);
    }

    // The password field of anna's entry in `name`'s /etc/shadow, once cloud-init is done with the
    // boot; none when it can't be read.
    std::string storedPassword(const std::string& name, const fs::path& key)
    {
        auto entry
            = onceAnswered(name, key, "cloud-init status --wait >/dev/null; sudo -n grep '^anna:' /etc/shadow").output;
        auto from = entry.find("anna:");
        if (from == std::string::npos)
            return "(none: " + entry + ")";
        from += 5;
        return entry.substr(from, entry.find(':', from) - from);
    }

    // With "Tarn Box" and "Key Box" stopped: clones the first, exports it and imports the archive,
    // clones the second, all with the tool, and gives "Key Box" a new card in its settings; then
    // starts the five with the tool and waits until each answers `quillmoor ssh` under its own
    // host name. The five in the order of `copiesRound`; none when a step failed.
    const std::vector<GuestTesting::Answering> copiesRound { { "Tarn Box", "tarn-box" },
        { "Tarn Box copy", "tarn-box-copy" }, { "Tarn Box 2", "tarn-box-2" }, { "Key Box", "named-in-the-guest" },
        { "Key Box copy", "key-box-copy" } };
    std::vector<std::shared_ptr<qm::VMItem>> startCopiesBeside(
        qm::AppModel& model, const fs::path& folder, const fs::path& key, std::string& newCard)
    {
        auto cloned = throughTool({ "clone", "Tarn Box" });
        EXPECT_EQ(cloned.status, 0) << cloned.output;
        auto archive = folder / "Tarn Box.quillmoorarchive";
        auto exported = throughTool({ "export", "Tarn Box", archive.string() });
        EXPECT_EQ(exported.status, 0) << exported.output;
        auto imported = throughTool({ "import", archive.string() });
        EXPECT_EQ(imported.status, 0) << imported.output;
        auto keyCloned = throughTool({ "clone", "Key Box" });
        EXPECT_EQ(keyCloned.status, 0) << keyCloned.output;
        const auto& vms = copiesRound;
        std::vector<std::shared_ptr<qm::VMItem>> items;
        std::set<std::string> cards, ids;
        for (auto& vm : vms) {
            auto list = model.itemList();
            auto found = std::find_if(list.begin(), list.end(), [&](auto& item) { return item->name() == vm.name; });
            if (found == list.end() || !(*found)->config()) {
                ADD_FAILURE() << vm.name << " isn't in the library";
                return {};
            }
            items.push_back(*found);
        }
        auto regenerated = GuestTesting::regenerateCard(items[3]);
        if (!regenerated) {
            ADD_FAILURE() << "Key Box's settings didn't save a new card";
            return {};
        }
        newCard = *regenerated;
        for (auto& item : items) {
            cards.insert(item->config()->network.macAddress);
            ids.insert(item->config()->id.text());
        }
        EXPECT_EQ(cards.size(), vms.size()) << "a copy has the original's card";
        EXPECT_EQ(ids.size(), vms.size()) << "a copy has the original's id";
        for (auto& vm : vms) {
            auto started = throughTool({ "start", vm.name, "--headless" });
            if (started.status != 0) {
                ADD_FAILURE() << vm.name << ": " << started.output;
                return {};
            }
        }
        // The five boot at once; each login is tried on a thread of its own.
        auto answering = vms;
        bool answered = GuestTesting::eachAnswers(answering, key, "the copies' round");
        for (auto& vm : answering)
            if (!vm.seconds)
                ADD_FAILURE() << vm.name << " never answered quillmoor ssh";
        return answered ? items : std::vector<std::shared_ptr<qm::VMItem>> {};
    }

    double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    TEST(RealGuestSession, QuickLinuxGuestThroughTheApplication)
    {
        auto image = GuestTesting::builtGuestImage();
        if (!image.skipped.empty())
            GTEST_SKIP() << image.skipped;
        ASSERT_TRUE(image.failed.empty()) << image.failed;
        GuestTesting::ServedGuestImage served(image.path);
        qm::TemporaryFolder folder;
        // The tool and everything else the test starts share this home and its runtime folder, with
        // no desktop of whoever runs the test.
        SessionTesting::startProgramsIn(folder.path() / "home");
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto captures = folder.path() / "Captures";
        fs::create_directories(captures);
        qm::Preferences::standard().setValue(CaptureService::folderKey, captures.string());
        qm::Preferences::standard().setValue(CaptureService::recordsSoundKey, true);

        auto key = folder.path() / "id_ed25519";
        auto publicKey = GuestTesting::loginKey(key);
        ASSERT_TRUE(publicKey);
        std::string password = "pw-" + qm::UUID::random().text().substr(0, 8);

        registerEngines();
        AppDelegate delegate;
        AppSession session(delegate, true);
        auto& model = session.model();
        session.startServices();
        // The control socket too, for the command-line tool.
        startControl(delegate);
        session.showLibrary();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return model.ready.isDone(); }, 30s));

        // The quick Linux path, as the new-VM sheet drives it, from the catalogue nginx serves.
        auto environment = GuestTesting::quickLinuxEnvironment(served, *publicKey, "Etc/UTC");
        // Where the time from "Create" to the emulator's start goes: the download with its check and
        // the conversion, and the application's own steps around them.
        std::map<std::string, Clock::time_point> stamps;
        auto stamp = [&](const std::string& what) { stamps.try_emplace(what, Clock::now()); };
        stamp("create");
        auto item = GuestTesting::makeQuickLinux(model, environment, "Tarn Box", password);
        ASSERT_TRUE(item);
        auto phases = model.installs()->phases.subscribe([&](const std::map<qm::UUID, qm::InstallPhase>& all) {
            auto found = all.find(item->id());
            if (found == all.end()) {
                if (stamps.contains("download"))
                    stamp("converted");
            } else if (found->second.kind == qm::InstallPhase::Kind::downloading) {
                stamp("download");
            } else if (found->second.kind == qm::InstallPhase::Kind::installing) {
                stamp("convert");
            }
        });
        auto states = item->runner()->observe([&] {
            if (item->runner()->state() == qm::VMState::starting)
                stamp("starting");
            else if (item->runner()->state() == qm::VMState::running)
                stamp("running");
        });
        // Two shared folders through the editor's operations while it downloads, the second one
        // read-only.
        auto shared = folder.path() / "Shared";
        auto reference = folder.path() / "Reference";
        fs::create_directories(shared);
        fs::create_directories(reference);
        qm::FileIO::writeAtomically(shared / "from-host.txt", "written on the host\n");
        qm::FileIO::writeAtomically(reference / "notes.txt", "for reading only\n");
        qm::SharedFoldersEditing::addSharedFolders(*item, { shared, reference });
        ASSERT_TRUE(item->config());
        ASSERT_EQ(item->config()->sharedFolders.size(), 2u);
        qm::SharedFoldersEditing::updateSharedFolders(
            *item, qm::SharedFoldersEditing::settingReadOnly(true, item->config()->sharedFolders[1].id));

        // Made, it starts by itself on the framework engine.
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return item->runner()->state() == qm::VMState::running || item->runner()->problem(); }, 420s))
            << "it didn't start after its download";
        ASSERT_EQ(item->runner()->state(), qm::VMState::running)
            << (item->runner()->problem() ? item->runner()->problem()->message() : std::string());
        phases.reset();
        states.reset();
        auto seconds = [&](const char* from, const char* to) {
            return stamps.contains(from) && stamps.contains(to)
                ? std::chrono::duration<double>(stamps[to] - stamps[from]).count()
                : -1.0;
        };
        std::printf("from Create: %.2f s to the download, %.1f s downloading and checking, %.1f s converting, "
                    "%.2f s to the emulator's start and %.2f s more to running\n",
            seconds("create", "download"), seconds("download", "convert"), seconds("convert", "converted"),
            seconds("converted", "starting"), seconds("starting", "running"));
        EXPECT_FALSE(item->config()->pendingInstall);
        auto machine = item->runner()->displayMachine();
        ASSERT_NE(machine, nullptr) << "the framework engine runs it";
        // A second VM, made with the key alone, comes up meanwhile: a copy of it and a new card for
        // it leave alone the password its person sets in the guest later.
        auto keyBox = GuestTesting::makeQuickLinux(model, environment, "Key Box");
        ASSERT_TRUE(keyBox);

        // Its window shows the guest's screen and takes a key.
        auto* window = SessionTesting::shownWindow(model, item);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                auto* view = window->guestView();
                return view && view->frameSize() != QSize(640, 480)
                    && SessionTesting::nonBlackPixels(view->currentImage()) > 20;
            },
            300s))
            << "the window stayed black";
        auto* view = window->guestView();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
        QCoreApplication::sendEvent(view, &down);
        EXPECT_EQ(view->pressedKeys(), (std::set<uint16_t> { 0 }));
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
        QCoreApplication::sendEvent(view, &up);
        EXPECT_TRUE(view->pressedKeys().empty());

        // OpenSSH by key on the forwarded loopback port, once cloud-init is done.
        auto endpoint = machine->sshEndpoint();
        ASSERT_TRUE(endpoint);
        auto remoteAt = [&](uint16_t port, const std::string& command, const std::string& input = {}) {
            return GuestTesting::sshAt(key, port, command, input);
        };
        auto remote = [&](const std::string& command, const std::string& input = {}) {
            return remoteAt(endpoint->port, command, input);
        };
        ASSERT_EQ(endpoint->host, "127.0.0.1");
        // From the start it made by itself once the disk was ready.
        auto loggedIn = timedLogin(remoteAt, stamps.at("starting"), [&] { return endpoint->port; });
        ASSERT_TRUE(loggedIn) << "no SSH";
        std::printf("first boot to SSH through the application: %.1f s after its start\n", *loggedIn);
        std::fflush(stdout);
        // QUILLMOOR_BOOT_PAIRS=N: after this boot, N rounds of a later boot through the application
        // beside the same boot by hand (bench/boot-by-hand runs this).
        const char* pairsAsked = std::getenv("QUILLMOOR_BOOT_PAIRS");
        const int pairs = pairsAsked ? std::atoi(pairsAsked) : 0;
        auto settled = remote("cloud-init status --wait >/dev/null; hostname");
        bool reached = settled && settled->status == 0;
        ASSERT_TRUE(reached) << "no SSH";

        // The agent, which the application reaches by itself, reports the guest's address.
        auto& agents = qm::LinuxAgentServices::shared();
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return agents.address(item->id()).has_value(); }, 120s));
        EXPECT_EQ(agents.address(item->id()).value_or("(none)"), "10.0.2.15");
        // The inspector shows the guest's own address, and where ssh reaches it: on user-mode
        // networking, the loopback port forwarded to it, as what it is.
        model.setSelection(item->id());
        auto* inspector = delegate.libraryWindow()->inspector();
        auto forwarded = QString::fromStdString(endpoint->host + ":" + std::to_string(endpoint->port));
        auto rowShows = [&](const QString& name, const QString& text) {
            auto* row = inspector->findChild<QWidget*>(name);
            if (!row || !row->isVisibleTo(inspector))
                return false;
            for (auto* label : row->findChildren<QLabel*>())
                if (label->text() == text)
                    return true;
            return false;
        };
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] {
                return rowShows(QStringLiteral("addressRow"), QStringLiteral("10.0.2.15"))
                    && rowShows(QStringLiteral("forwardedSSHRow"), forwarded);
            },
            30s))
            << "the inspector doesn't show 10.0.2.15 and " << forwarded.toStdString();
        // `quillmoor ip` asks the running application over its control socket, which the main
        // thread serves while the tool waits; with no desktop, it can open no other one.
        auto asked = std::async(std::launch::async, [] {
            return qm::runProgramWithInput(
                { "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", QUILLMOOR_TOOL_PATH, "ip", "Tarn Box" });
        });
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return asked.wait_for(0s) == std::future_status::ready; }, 60s));
        auto ip = asked.get();
        EXPECT_EQ(ip.status, 0) << ip.output;
        EXPECT_EQ(trimmed(ip.output),
            "10.0.2.15 is the VM's address on its own NAT network. From this computer, reach the VM through "
                + forwarded.toStdString() + " (SSH).");

        // Both folders under the one mount by their names; the read-only one refuses even root.
        auto share = remote("cat /mnt/host/Shared/from-host.txt /mnt/host/Reference/notes.txt");
        ASSERT_TRUE(share);
        EXPECT_NE(share->output.find("written on the host"), std::string::npos) << share->output;
        EXPECT_NE(share->output.find("for reading only"), std::string::npos) << share->output;
        auto refused = remote("sudo -S -p '' sh -c 'echo x > /mnt/host/Reference/from-guest.txt'", password + "\n");
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->status, 0) << refused->output;
        EXPECT_NE(refused->output.find("Read-only file system"), std::string::npos) << refused->output;
        EXPECT_FALSE(fs::exists(reference / "from-guest.txt"));
        // What the guest writes in the other is the user's own on the host.
        auto wrote
            = remote("sudo -S -p '' sh -c 'echo from the guest > /mnt/host/Shared/from-guest.txt'", password + "\n");
        ASSERT_TRUE(wrote);
        EXPECT_EQ(wrote->status, 0) << wrote->output;
        struct stat written { };
        ASSERT_EQ(::stat((shared / "from-guest.txt").c_str(), &written), 0);
        EXPECT_EQ(written.st_uid, ::getuid());
        EXPECT_EQ(written.st_gid, ::getgid());
        EXPECT_EQ(qm::FileIO::read(shared / "from-guest.txt"), "from the guest\n");

        // What a person types in the window reaches the guest, whose kernel has no USB: the name
        // and the password typed at tty1's login prompt open a session there. The console's
        // screen text shows the prompt (with cloud-init's lines after it); the password goes once
        // login asks for it, as login drops what was typed ahead.
        auto asRoot = [&](const std::string& command) { return remote("sudo -S -p '' " + command, password + "\n"); };
        auto screenText = [&] {
            auto screen = asRoot("cat /dev/vcs1 | tr -s ' '");
            return screen ? trimmed(screen->output) : std::string();
        };
        std::string console;
        auto screenShows = [&](const std::function<bool()>& shows) {
            return tarnwell::runEventsUntil(
                [&] {
                    console = screenText();
                    return shows();
                },
                90s);
        };
        ASSERT_TRUE(screenShows([&] { return console.find(" login: ") != std::string::npos; }))
            << "no login prompt on tty1: " << console;
        typeInto(view, "anna\n");
        ASSERT_TRUE(screenShows([&] { return console.find(" anna Password:") != std::string::npos; }))
            << "the name typed in the window never reached tty1: " << console;
        tarnwell::runEventsUntil([] { return false; }, 1s);
        typeInto(view, password + "\n");
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] {
                auto who = remote("who | grep -q '^anna *tty1 '");
                return who && who->status == 0;
            },
            90s))
            << "the password typed in the window opened no session on tty1: " << screenText();

        // The lock keys follow the host's. tty1's Num Lock is off, as consoles boot; with the host's
        // on, keypad digits arrive as digits, not as moves. Caps Lock pressed once in the window
        // still gives capitals, and pressed again lets them go. The guest's lights come from the
        // display's LED reports.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return view->guestLocks().has_value(); }, 30s))
            << "the display never reported the guest's lights";
        EXPECT_EQ(view->guestLocks(), (qm::LockKeys { false, false })) << "tty1 started with a lock on";
        ASSERT_TRUE(screenShows([&] { return console.find("anna@") != std::string::npos; }))
            << "no shell prompt on tty1: " << console;
        typeInto(view, "echo ", numLockState);
        typeInto(view, "2064", numLockState, true);
        typeInto(view, " ", numLockState);
        tapKey(view, capsLockKey, numLockState, numLockState | capsLockState);
        typeInto(view, "tarn", numLockState | capsLockState);
        tapKey(view, capsLockKey, numLockState | capsLockState, numLockState);
        typeInto(view, " ok", numLockState);
        typeInto(view, "1\n", numLockState, true);
        EXPECT_TRUE(screenShows([&] { return console.find("echo 2064 TARN ok1 2064 TARN ok1") != std::string::npos; }))
            << "the keypad or Caps Lock didn't follow the host on tty1: " << console;
        EXPECT_EQ(view->guestLocks(), (qm::LockKeys { false, true }));

        // A click, a drag and a turn of the wheel in the window arrive on the guest's virtio tablet,
        // where they were made on the guest's screen.
        auto inputDevices = remote("cat /proc/bus/input/devices");
        ASSERT_TRUE(inputDevices);
        auto tablet = eventDevice(inputDevices->output, "QEMU Virtio Tablet");
        ASSERT_FALSE(tablet.empty()) << inputDevices->output;
        auto recording = asRoot(
            "sh -c '(timeout 120 cat /dev/input/" + tablet + " > /tmp/tablet) </dev/null >/dev/null 2>&1 & sleep 1'");
        ASSERT_TRUE(recording && recording->status == 0);
        auto screen = view->imageRect();
        QPointF from = screen.topLeft() + QPointF(screen.width() / 4, screen.height() / 4);
        QPointF to = screen.topLeft() + QPointF(screen.width() * 3 / 4, screen.height() * 3 / 4);
        auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent event(type, at, view->mapToGlobal(at), button, held, Qt::NoModifier);
            QCoreApplication::sendEvent(view, &event);
            tarnwell::runEventsUntil([] { return false; }, 200ms);
        };
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        QWheelEvent wheel(to, view->mapToGlobal(to), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &wheel);
        // Each event as "type code value"; the tablet's axes run from 0 to 32767 across the screen.
        std::set<std::string> events;
        std::vector<int> xs, ys;
        auto arrived
            = [&] { return events.contains("1 272 1") && events.contains("1 272 0") && events.contains("2 8 1"); };
        tarnwell::runEventsUntil(
            [&] {
                auto read = remote("python3 -c 'import struct; d = open(\"/tmp/tablet\", \"rb\").read()\n"
                                   "for k in range(0, len(d) - 23, 24): print(*struct.unpack(\"qqHHi\", d[k:k + "
                                   "24])[2:])'");
                if (!read || read->status != 0)
                    return false;
                events.clear();
                xs.clear();
                ys.clear();
                std::istringstream lines(read->output);
                for (int type, code, value; lines >> type >> code >> value;) {
                    events.insert(std::to_string(type) + " " + std::to_string(code) + " " + std::to_string(value));
                    if (type == 3)
                        (code == 0 ? xs : ys).push_back(value);
                }
                return arrived();
            },
            60s);
        EXPECT_TRUE(arrived()) << "the tablet had: " << ::testing::PrintToString(events);
        auto near = [](const std::vector<int>& values, int expected) {
            return std::any_of(values.begin(), values.end(), [&](int v) { return std::abs(v - expected) < 600; });
        };
        EXPECT_TRUE(near(xs, 32767 / 4) && near(xs, 32767 * 3 / 4)) << ::testing::PrintToString(xs);
        EXPECT_TRUE(near(ys, 32767 / 4) && near(ys, 32767 * 3 / 4)) << ::testing::PrintToString(ys);

        // A screenshot, then a three-second recording with sound.
        auto* service = VMWindowDeviceItems::captureService()();
        ASSERT_NE(service, nullptr);
        service->takeScreenshot(item);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return SessionTesting::filesIn(captures, ".png").size() == 1 && !service->isCapturing(item->id()); },
            30s));
        service->startRecording(item);
        ASSERT_TRUE(service->isRecording(item->id()));
        tarnwell::runEventsUntil([] { return false; }, 3s);
        service->stopRecording(item);
        ASSERT_TRUE(
            tarnwell::runEventsUntil([&] { return SessionTesting::filesIn(captures, ".mov").size() == 1; }, 60s));
        if (auto info = qm::probeMedia(SessionTesting::filesIn(captures, ".mov")[0])) {
            auto& streams = (*info)["streams"];
            ASSERT_EQ(streams.size(), 2u) << info->dump();
            EXPECT_EQ(streams[1]["codec_type"], "audio");
            EXPECT_GT(std::stod(streams[1].value("duration", std::string("0"))), 2.5) << info->dump();
        }

        // `quillmoor ssh` learns the VM's host key at the first contact, under the name its first
        // boot gave its keys in Quillmoor's own file, so that its later boots on other ports are
        // checked against it.
        auto knownHosts = qm::GuestHostKeys::defaultURL();
        std::vector<uint16_t> toolPorts { endpoint->port };
        auto firstContact = throughTool(sshWords("Tarn Box", key, "hostname"));
        EXPECT_EQ(firstContact.status, 0) << firstContact.output;
        EXPECT_EQ(trimmed(firstContact.output), "tarn-box");
        const auto tarnBoxAlias = item->runner()->runningConfig()->hostKeyAlias().value();
        // Its guest has shown it booted its seed (its agent greeted, ssh learnt its key): the disk
        // keeps that name.
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return item->config()->hostKeyAlias() == tarnBoxAlias; }, 30s));
        EXPECT_TRUE(knowsHost(knownHosts, tarnBoxAlias));

        model.perform(qm::VMAction::shutDown, item);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return item->runner()->state() == qm::VMState::stopped; }, 120s));

        // The VM made with the key alone has a locked password, as made; its person gives it one.
        EXPECT_TRUE(storedPassword("Key Box", key).starts_with("!")) << "a password where none was given";
        auto chpasswd = onceAnswered("Key Box", key, "sudo -n chpasswd", "anna:" + password + "\n");
        EXPECT_EQ(chpasswd.status, 0) << chpasswd.output;
        const auto keyBoxPassword = storedPassword("Key Box", key);
        EXPECT_TRUE(keyBoxPassword.starts_with("$")) << keyBoxPassword;
        toolPorts.push_back(forwardedPort(*keyBox));
        // Its person also names it; a new card leaves the name and the guest's host key as they are.
        const std::string keyBoxFacts = "hostname; ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub";
        auto renamed = onceAnswered("Key Box", key, "sudo -n hostnamectl set-hostname named-in-the-guest");
        EXPECT_EQ(renamed.status, 0) << renamed.output;
        const auto keyBoxBefore = onceAnswered("Key Box", key, keyBoxFacts).output;
        EXPECT_NE(keyBoxBefore.find("named-in-the-guest\n256 SHA256:"), std::string::npos) << keyBoxBefore;
        model.perform(qm::VMAction::shutDown, keyBox);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return keyBox->runner()->state() == qm::VMState::stopped; }, 180s))
            << "Key Box is still " << toString(keyBox->runner()->state());

        // Copies are VMs of their own: a clone and an import of the VM's archive come up on cards
        // of their own beside the original, each answering `quillmoor ssh`, and so does the
        // original; so do a clone of the VM made with the key alone and that VM on the new card
        // its settings gave it.
        std::string newCard;
        auto copies = startCopiesBeside(model, folder.path(), key, newCard);
        ASSERT_EQ(copies.size(), copiesRound.size());
        auto remoteOn = [&](const std::string& name, const std::string& command, const std::string& input = {}) {
            return throughTool(sshWords(name, key, command), input);
        };
        // Each folder under the one mount in the clone, which kept them, as in the original,
        // booted again: there by the rule the seed left.
        for (const char* name : { "Tarn Box", "Tarn Box copy" }) {
            auto shares = remoteOn(name, "cat /mnt/host/Shared/from-host.txt /mnt/host/Reference/notes.txt");
            EXPECT_EQ(shares.status, 0) << name << ": " << shares.output;
            EXPECT_NE(shares.output.find("written on the host"), std::string::npos) << name << ": " << shares.output;
            EXPECT_NE(shares.output.find("for reading only"), std::string::npos) << name << ": " << shares.output;
        }
        auto wanted = remoteOn("Tarn Box", "systemctl show -p WantedBy --value mnt-host.mount");
        EXPECT_NE(wanted.output.find(".device"), std::string::npos)
            << "the file system device didn't bring the mount: " << wanted.output;
        // The import has no shared folders (imports leave them out): no mount was tried, on the
        // boot or in cloud-init's run for the new instance, and none failed.
        EXPECT_TRUE(copies[2]->config()->sharedFolders.empty());
        auto failed
            = remoteOn("Tarn Box 2", "systemctl --failed --plain --no-legend; systemctl is-active mnt-host.mount");
        EXPECT_EQ(failed.output.find("mnt-host"), std::string::npos) << failed.output;
        EXPECT_NE(failed.output.find("inactive"), std::string::npos) << failed.output;
        auto said = remoteOn("Tarn Box 2",
            "sudo -S -p '' sh -c 'cat /dev/vcs1 | tr -s \" \"; echo; cat /var/log/cloud-init-output.log; journalctl -b "
            "-p warning --no-pager'",
            password + "\n");
        EXPECT_EQ(said.status, 0) << said.output;
        EXPECT_EQ(said.output.find("/mnt/host"), std::string::npos) << said.output;
        EXPECT_EQ(said.output.find("mnt-host"), std::string::npos) << said.output;
        // The copy's and the new card's new instances of cloud-init applied the account again, and
        // left the password set in the guest as it was.
        for (const char* name : { "Key Box", "Key Box copy" })
            EXPECT_EQ(storedPassword(name, key), keyBoxPassword) << name;
        auto card = remoteOn("Key Box", "cat /sys/class/net/*/address");
        EXPECT_NE(card.output.find(newCard), std::string::npos) << newCard << " isn't among " << card.output;
        EXPECT_EQ(remoteOn("Key Box", keyBoxFacts).output, keyBoxBefore) << "on the new card " << newCard;
        // Each boot's early steps ran without a failure: a later boot of the instance whose ssh
        // module had made the keys, as the original's, and the first of a new instance, as a copy's.
        for (const auto& vm : copiesRound) {
            auto early = remoteOn(vm.name,
                "sudo -S -p '' grep -h 'Running module bootcmd' /var/log/cloud-init.log && "
                "ls /var/lib/cloud/instance/sem/config_ssh",
                password + "\n");
            EXPECT_EQ(early.status, 0) << vm.name << ": " << early.output;
            EXPECT_EQ(early.output.find("failed"), std::string::npos) << vm.name << ": " << early.output;
        }
        // Tarn Box and Key Box answered on their second boot against the key their first one gave,
        // the copies each under a key of its own. A key that then changes behind Quillmoor's back
        // (here the clone's entry holds another one) is refused, not learnt again.
        for (auto& copy : copies) {
            toolPorts.push_back(forwardedPort(*copy));
            EXPECT_TRUE(knowsHost(knownHosts, copy->runner()->runningConfig()->hostKeyAlias().value())) << copy->name();
        }
        auto otherKey = folder.path() / "other_host_key";
        auto otherKeygen
            = qm::PeerProgram::run({ "ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", otherKey.string() });
        ASSERT_TRUE(otherKeygen && otherKeygen->status == 0);
        // The clone's entry replaced by hand, ssh's own way.
        auto cloneAlias = copies[1]->runner()->runningConfig()->hostKeyAlias().value();
        auto forgotten = qm::PeerProgram::run({ "ssh-keygen", "-R", cloneAlias, "-f", knownHosts.string() });
        ASSERT_TRUE(forgotten && forgotten->status == 0) << (forgotten ? forgotten->output : "");
        std::istringstream otherPublic(qm::FileIO::read(otherKey.string() + ".pub"));
        std::string keyType, keyText;
        otherPublic >> keyType >> keyText;
        qm::FileIO::writeAtomically(
            knownHosts, qm::FileIO::read(knownHosts) + cloneAlias + " " + keyType + " " + keyText + "\n", 0600);
        auto changed = remoteOn("Tarn Box copy", "hostname");
        EXPECT_EQ(changed.status, 255) << changed.output;
        EXPECT_NE(changed.output.find("Host key verification failed."), std::string::npos) << changed.output;
        // None of it went to the account's own known_hosts under a loopback port.
        for (auto port : toolPorts)
            EXPECT_FALSE(knowsHost(accountKnownHosts(), "[127.0.0.1]:" + std::to_string(port))) << port;
        for (auto& copy : copies)
            model.perform(qm::VMAction::shutDown, copy);
        auto stopped = [](auto& copy) { return copy->runner()->state() == qm::VMState::stopped; };
        tarnwell::runEventsUntil([&] { return std::all_of(copies.begin(), copies.end(), stopped); }, 180s);
        for (auto& copy : copies)
            EXPECT_TRUE(stopped(copy)) << copy->name() << " is still " << toString(copy->runner()->state());
        // A stop while the guest is still starting and can't act on its power button: the tool
        // waits while the guest is asked again, and says it shut down once the guest could. The
        // stop is asked some 30 s before this VM's boot reaches ssh, as a boot of its own alone
        // measured it, so that however fast this host boots it, the guest can act within the wait.
        // The import, as the clone's entry now holds another key.
        auto soloStart = throughTool({ "start", "Tarn Box 2", "--headless" });
        ASSERT_EQ(soloStart.status, 0) << soloStart.output;
        auto soloSince = Clock::now();
        auto soloHello = onceAnswered("Tarn Box 2", key, "hostname");
        EXPECT_EQ(soloHello.status, 0) << soloHello.output;
        auto soloBoot = Clock::now() - soloSince;
        auto soloStop = throughTool({ "stop", "Tarn Box 2" });
        EXPECT_EQ(soloStop.status, 0) << soloStop.output;
        ASSERT_TRUE(stopped(copies[2])) << "Tarn Box 2 is still " << toString(copies[2]->runner()->state());
        auto quickStart = throughTool({ "start", "Tarn Box 2", "--headless" });
        ASSERT_EQ(quickStart.status, 0) << quickStart.output;
        auto askAt = Clock::now() + std::max<Clock::duration>(soloBoot - 30s, 0s);
        tarnwell::runEventsUntil([&] { return Clock::now() >= askAt; }, 600s);
        auto stopAsked = Clock::now();
        auto quickStop = throughTool({ "stop", "Tarn Box 2" });
        EXPECT_EQ(quickStop.status, 0) << quickStop.output;
        EXPECT_NE(quickStop.output.find("Shut down “Tarn Box 2”."), std::string::npos) << quickStop.output;
        EXPECT_TRUE(stopped(copies[2])) << "Tarn Box 2 is still " << toString(copies[2]->runner()->state());
        std::printf("a stop while starting (boot alone %.1f s): %s after %.1f s\n",
            std::chrono::duration<double>(soloBoot).count(), quickStop.status == 0 ? "shut down" : "failed",
            std::chrono::duration<double>(Clock::now() - stopAsked).count());
        std::fflush(stdout);
        if (!stopped(copies[2]))
            throughTool({ "stop", "Tarn Box 2", "--force" });
        // A run without saving changes is the original on a throwaway copy of its disk, with the
        // original's card and seed.
        auto throwaway = throughTool({ "start", "Tarn Box", "--disposable" });
        ASSERT_EQ(throwaway.status, 0) << throwaway.output;
        auto runs = qm::DisposableRuns::shared();
        ASSERT_TRUE(runs && runs->items().size() == 1u);
        auto disposable = runs->items().front();
        auto throwawayLogin = timedLogin(remoteAt, Clock::now(), [&]() -> uint16_t {
            auto running = disposable->runner()->displayMachine();
            auto forwarded = running ? running->sshEndpoint() : std::nullopt;
            return forwarded ? forwarded->port : 0;
        });
        EXPECT_TRUE(throwawayLogin) << "the run without saving changes never answered ssh";
        if (throwawayLogin)
            std::printf("the run without saving changes answered ssh after %.1f s\n", *throwawayLogin);
        // The tool reaches that run by the VM's own name: list, ssh and stop.
        auto listed = throughTool({ "list" });
        EXPECT_NE(listed.output.find("running without saving changes"), std::string::npos) << listed.output;
        auto throwawayName = remoteOn("Tarn Box", "hostname");
        EXPECT_EQ(throwawayName.status, 0) << throwawayName.output;
        EXPECT_NE(throwawayName.output.find("tarn-box"), std::string::npos) << throwawayName.output;
        auto throwawayStop = throughTool({ "stop", "Tarn Box" });
        EXPECT_EQ(throwawayStop.status, 0) << throwawayStop.output;
        if (throwawayStop.status != 0)
            model.perform(qm::VMAction::shutDown, disposable);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return runs->items().empty(); }, 180s));

        if (pairs > 0) {
            ByHandBoot byHand(folder.path() / "ByHand");
            std::vector<double> app, hand, running;
            // The command line of the application's last boot, which the next boot by hand runs.
            std::optional<std::string> commandLine;
            std::string appReport;
            auto throughApp = [&] {
                // The click on Start.
                auto clicked = Clock::now();
                model.perform(qm::VMAction::start, item);
                auto seconds = timedLogin(remoteAt, clicked, [&]() -> uint16_t {
                    if (item->runner()->state() != qm::VMState::running || !item->runner()->displayMachine())
                        return 0;
                    if (running.size() == app.size())
                        running.push_back(std::chrono::duration<double>(Clock::now() - clicked).count());
                    auto forwarded = item->runner()->displayMachine()->sshEndpoint();
                    return forwarded ? forwarded->port : 0;
                });
                if (seconds) {
                    commandLine = emulatorCommandLine(item->bundle().disk());
                    appReport = guestReport(remoteAt, item->runner()->displayMachine()->sshEndpoint()->port);
                }
                model.perform(qm::VMAction::shutDown, item);
                EXPECT_TRUE(
                    tarnwell::runEventsUntil([&] { return item->runner()->state() == qm::VMState::stopped; }, 120s));
                return seconds;
            };
            for (int round = 0; round < pairs; ++round) {
                std::optional<double> ours, theirs;
                if (round % 2 == 0) {
                    ours = throughApp();
                    ASSERT_TRUE(ours && commandLine) << "no SSH in round " << round + 1;
                    theirs = byHand.boot(remoteAt, round, *commandLine);
                } else {
                    theirs = byHand.boot(remoteAt, round, *commandLine);
                    ours = throughApp();
                }
                ASSERT_TRUE(ours && theirs) << "no SSH in round " << round + 1;
                app.push_back(*ours);
                hand.push_back(*theirs);
                std::printf("round %d: boot to SSH through the application %.2f s (running after %.2f s), by hand "
                            "%.2f s\n",
                    round + 1, *ours, running.back(), *theirs);
                auto indented = [](std::string text) {
                    replaceAll(text, "\n", "\n    ");
                    return "    " + text;
                };
                std::printf("  the guest, booted through the application:\n%s\n  by hand:\n%s\n",
                    indented(appReport).c_str(), indented(byHand.lastGuestReport()).c_str());
                std::fflush(stdout);
            }
            // Each round's own ratio too: the two sides of a round ran minutes apart at most, so a
            // busier stretch of the machine weighs on both alike.
            std::vector<double> ratios;
            for (size_t k = 0; k < app.size(); ++k)
                ratios.push_back(app[k] / hand[k]);
            auto framework = std::dynamic_pointer_cast<qm::FrameworkMachine>(machine);
            std::printf("boot to SSH (%s, %d rounds): median through the application %.2f s (%.2f..%.2f; running "
                        "after %.2f s), by hand %.2f s (%.2f..%.2f); application/by hand: median of the rounds' "
                        "ratios %.3fx (%.3f..%.3f), of the medians %.3fx\n",
                framework ? framework->accelerator().c_str() : "?", pairs, median(app),
                *std::min_element(app.begin(), app.end()), *std::max_element(app.begin(), app.end()), median(running),
                median(hand), *std::min_element(hand.begin(), hand.end()), *std::max_element(hand.begin(), hand.end()),
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), median(app) / median(hand));
            std::fflush(stdout);
        }
    }

}
}
