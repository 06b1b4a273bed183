// The whole path through the application as main() puts it together: a quick Linux VM made from the
// local Debian guest image (served by nginx on loopback, as a distribution's mirror would), started
// on the framework engine, seen in its window, reached by its agent and its OpenSSH, sharing two
// folders, captured and recorded with sound, and stopped. One boot, under TCG where KVM can't run
// guests.
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Crypto/SHA256Hasher.h"
#include "Platform/Host/Host.h"
#include "Platform/Testing/Fixtures.h"
#include "Platform/Testing/MediaProbe.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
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
#include <chrono>
#include <gtest/gtest.h>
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

    TEST(RealGuestSession, QuickLinuxGuestThroughTheApplication)
    {
        for (const char* tool : { "qemu-img", "ssh", "ssh-keygen", "mmdebstrap" })
            if (!qm::PeerProgram::exists(tool))
                GTEST_SKIP() << tool << " is not installed";
        if (::getuid() != 0)
            GTEST_SKIP() << "building the guest image and serving shared folders need root";
        if (!qm::haveFirmwareEmulator() || qm::Host::architecture() != "x86_64")
            GTEST_SKIP() << "the guest image is an x86-64 one for qemu-system-x86 and OVMF";
        qm::NginxServer server;
        if (!server.running())
            GTEST_SKIP() << "nginx is not installed";
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto captures = folder.path() / "Captures";
        fs::create_directories(captures);
        qm::Preferences::standard().setValue(CaptureService::folderKey, captures.string());
        qm::Preferences::standard().setValue(CaptureService::recordsSoundKey, true);

        // The image the guest-image fixture built (and cached), as a zlib-compressed copy the
        // download path reads, with its checksum list.
        auto built
            = qm::PeerProgram::run({ "bash", (qm::fixturesDir().parent_path() / "scripts" / "guest-image").string() });
        ASSERT_TRUE(built);
        ASSERT_EQ(built->status, 0) << built->output;
        fs::path image = trimmed(built->output.substr(built->output.rfind('\n', built->output.size() - 2) + 1));
        auto zlibImage = fs::path(image).replace_extension(".zlib.qcow2");
        if (!fs::exists(zlibImage)) {
            auto partial = zlibImage.string() + ".partial";
            auto recompressed = qm::PeerProgram::run(
                { "qemu-img", "convert", "-c", "-O", "qcow2", "-o", "compression_type=zlib", image.string(), partial });
            ASSERT_TRUE(recompressed && recompressed->status == 0) << (recompressed ? recompressed->output : "");
            fs::rename(partial, zlibImage);
        }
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
        auto item = assistant.create(model);
        ASSERT_TRUE(item);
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
        std::vector<std::string> ssh { "ssh", "-i", key.string(), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
            "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10", "-o",
            "LogLevel=ERROR", "-p", std::to_string(endpoint->port), "-l", "anna", "--", endpoint->host };
        auto remote = [&](const std::string& command, const std::string& input = {}) {
            auto argv = ssh;
            argv.push_back(command);
            return qm::PeerProgram::run(argv, input);
        };
        bool reached = false;
        auto deadline = std::chrono::steady_clock::now() + 300s;
        while (!reached && std::chrono::steady_clock::now() < deadline) {
            tarnwell::runEventsUntil([] { return false; }, 5s);
            auto hello = remote("cloud-init status --wait >/dev/null; hostname");
            reached = hello && hello->status == 0 && trimmed(hello->output) == "tarn-box";
        }
        ASSERT_TRUE(reached) << "no SSH";

        // The agent, which the application reaches by itself, reports the guest's address.
        auto& agents = qm::LinuxAgentServices::shared();
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return agents.address(item->id()).has_value(); }, 120s));
        EXPECT_EQ(agents.address(item->id()).value_or("(none)"), "10.0.2.15");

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
    }

}
}
