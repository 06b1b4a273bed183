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
#include "Quillmoor/VMWindow/CaptureService.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Downloads/DownloadsTestServer.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/NewVM/NewVMModel.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/VMEditors/SharedFoldersEditing.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    std::string trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    qm::CloudImageCatalog catalogServing(const std::string& image, const std::string& list)
    {
        return qm::CloudImageCatalog::decode(R"({"schemaVersion":1,"images":[
          {"id":"debian-12","distributionID":"debian","name":"Debian","version":"12","shortVersion":"12","summary":"s",
           "imageURL":")"
            + image + R"(","checksumURL":")" + list + R"(",
           "recommended":{"cpuCount":2,"memoryMB":1024,"diskGB":4},"adminGroup":"sudo","guestPackages":[],
           "desktopPackages":[],"desktopMemoryMB":4096,"writesNetworkConfig":true,"arch":"x86_64"}],"recipes":[]})");
    }

    // Seconds from `since` to the first login that runs `hostname`, tried every second, so good to
    // about a second; none after five minutes.
    template <typename Remote>
    std::optional<double> secondsToLogin(Remote& remote, std::chrono::steady_clock::time_point since)
    {
        auto deadline = std::chrono::steady_clock::now() + 300s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto tried = std::chrono::steady_clock::now();
            auto hello = remote("hostname");
            if (hello && hello->status == 0 && trimmed(hello->output) == "tarn-box")
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
            auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
                1s - (std::chrono::steady_clock::now() - tried));
            tarnwell::runEventsUntil([] { return false; }, std::max(rest, 0ms));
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

    TEST(RealGuestSession, QuickLinuxGuestThroughTheApplication)
    {
        for (const char* tool : { "qemu-img", "ssh", "ssh-keygen", "mmdebstrap" })
            if (!qm::PeerProgram::exists(tool))
                GTEST_SKIP() << tool << " is not installed";
        if (!qm::haveFirmwareEmulator() || qm::Host::architecture() != "x86_64")
            GTEST_SKIP() << "the guest image is an x86-64 one for qemu-system-x86 and OVMF";
        qm::NginxServer server;
        if (!server.running())
            GTEST_SKIP() << "nginx is not installed";
        // The image the guest-image fixture built and cached, found before the test moves its home,
        // and a zlib-compressed copy of it (cached beside it) that the download path reads.
        auto built
            = qm::PeerProgram::run({ "bash", (qm::fixturesDir().parent_path() / "scripts" / "guest-image").string() });
        ASSERT_TRUE(built);
        if (built->status != 0 && built->output.find("needs root here") != std::string::npos)
            GTEST_SKIP() << "no guest image: only root builds one, and scripts/test hands it to the account";
        ASSERT_EQ(built->status, 0) << built->output;
        fs::path image = trimmed(built->output.substr(built->output.rfind('\n', built->output.size() - 2) + 1));
        auto zlibImage = fs::path(image).replace_extension(".zlib.qcow2");
        if (!fs::exists(zlibImage)) {
            auto partial = zlibImage.string() + "." + qm::UUID::random().text() + ".partial";
            auto recompressed = qm::PeerProgram::run(
                { "qemu-img", "convert", "-c", "-O", "qcow2", "-o", "compression_type=zlib", image.string(), partial });
            ASSERT_TRUE(recompressed && recompressed->status == 0) << (recompressed ? recompressed->output : "");
            fs::rename(partial, zlibImage);
        }
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto captures = folder.path() / "Captures";
        fs::create_directories(captures);
        qm::Preferences::standard().setValue(CaptureService::folderKey, captures.string());
        qm::Preferences::standard().setValue(CaptureService::recordsSoundKey, true);

        auto served = server.file("debian-12-genericcloud-amd64.qcow2");
        std::error_code linkError;
        fs::create_hard_link(zlibImage, served, linkError);
        if (linkError)
            fs::copy_file(zlibImage, served);
        qm::FileIO::writeAtomically(server.file("SHA256SUMS"),
            qm::SHA256Hasher::hash(std::string_view(qm::FileIO::read(served, 1ll << 30))) + "  "
                + served.filename().string() + "\n");
        auto key = folder.path() / "id_ed25519";
        auto keygen = qm::PeerProgram::run({ "ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string() });
        ASSERT_TRUE(keygen && keygen->status == 0);
        std::string publicKey = trimmed(qm::FileIO::read(key.string() + ".pub"));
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
        qm::NewVMModel::Environment environment;
        environment.catalog = {};
        environment.cloudImages
            = catalogServing(server.url("/files/" + served.filename().string()), server.url("/files/SHA256SUMS"));
        environment.windowsAvailability = [] { return qm::WindowsGuestAvailability::unavailable; };
        environment.screen = [] { return std::optional<qm::ScreenFrame>(); };
        environment.account = [&] {
            qm::QuickLinuxSetup setup;
            setup.username = "anna";
            setup.sshKeys = { publicKey };
            return setup;
        };
        environment.timeZone = [] { return std::optional<std::string>("Etc/UTC"); };
        qm::NewVMModel assistant(qm::NewVMRequest { qm::UUID::random(), qm::GuestOS::linux, true }, model.host(),
            model.volume(), environment);
        assistant.modifyDraft([](qm::NewVMDraft& draft) { draft.step = qm::NewVMDraft::Step::configure; });
        assistant.chooseCloudImage("debian-12", std::nullopt);
        assistant.modifyDraft([](qm::NewVMDraft& draft) {
            draft.spec.name = "Tarn Box";
            draft.nameEdited = true;
        });
        assistant.modifyQuickLinux([&](qm::QuickLinuxSetup& setup) { setup.setPassword(password); });
        ASSERT_TRUE(assistant.quickLinuxReady());
        // Where the time from "Create" to the emulator's start goes: the download with its check and
        // the conversion, and the application's own steps around them.
        using Clock = std::chrono::steady_clock;
        std::map<std::string, Clock::time_point> stamps;
        auto stamp = [&](const std::string& what) { stamps.try_emplace(what, Clock::now()); };
        stamp("create");
        auto item = assistant.create(model);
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
        auto booted = std::chrono::steady_clock::now();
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
        auto remote = [&](const std::string& command, const std::string& input = {}) {
            return qm::PeerProgram::run(
                { "ssh", "-i", key.string(), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
                    "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10", "-o",
                    "LogLevel=ERROR", "-p", std::to_string(endpoint->port), "-l", "anna", "--", endpoint->host,
                    command },
                input);
        };
        auto loggedIn = secondsToLogin(remote, booted);
        ASSERT_TRUE(loggedIn) << "no SSH";
        std::printf("boot to SSH through the application: %.1f s after the emulator started\n", *loggedIn);
        std::fflush(stdout);
        // QUILLMOOR_BOOT_RECORD names a folder: what bench/boot-by-hand needs to boot the same image
        // with the same command line by hand, and a second boot through the application.
        const char* recording = std::getenv("QUILLMOOR_BOOT_RECORD");
        fs::path record = recording ? fs::path(recording) : fs::path();
        if (recording) {
            fs::create_directories(record);
            auto command = emulatorCommandLine(item->bundle().disk());
            ASSERT_TRUE(command) << "no emulator runs the VM's disk";
            qm::FileIO::writeAtomically(record / "cmdline", *command);
            fs::copy_file(
                item->bundle().url() / "CloudInit.iso", record / "CloudInit.iso", fs::copy_options::overwrite_existing);
            fs::copy_file(key, record / "id_ed25519", fs::copy_options::overwrite_existing);
            std::error_code linked;
            fs::remove(record / "image.qcow2");
            fs::create_hard_link(zlibImage, record / "image.qcow2", linked);
            if (linked)
                fs::copy_file(zlibImage, record / "image.qcow2");
            qm::FileIO::writeAtomically(
                record / "disk-bytes", std::to_string(fs::file_size(item->bundle().disk())) + "\n");
            qm::FileIO::writeAtomically(record / "app-first", std::to_string(*loggedIn) + "\n");
        }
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
        // thread serves while the tool waits.
        auto asked = std::async(std::launch::async, [] {
            return qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "ip", "Tarn Box" });
        });
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return asked.wait_for(0s) == std::future_status::ready; }, 60s));
        auto ip = asked.get();
        EXPECT_EQ(ip.status, 0) << ip.output;
        EXPECT_EQ(trimmed(ip.output), "10.0.2.15");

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

        model.perform(qm::VMAction::shutDown, item);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return item->runner()->state() == qm::VMState::stopped; }, 120s));

        if (recording) {
            ASSERT_TRUE(SessionTesting::startsAndRuns(model, item, 120s));
            // Each run forwards a port of its own.
            endpoint = item->runner()->displayMachine()->sshEndpoint();
            ASSERT_TRUE(endpoint);
            auto again = secondsToLogin(remote, std::chrono::steady_clock::now());
            ASSERT_TRUE(again) << "no SSH on the second boot";
            std::printf("second boot to SSH through the application: %.1f s\n", *again);
            std::fflush(stdout);
            qm::FileIO::writeAtomically(record / "app-second", std::to_string(*again) + "\n");
            model.perform(qm::VMAction::shutDown, item);
            EXPECT_TRUE(
                tarnwell::runEventsUntil([&] { return item->runner()->state() == qm::VMState::stopped; }, 120s));
        }
    }

}
}
