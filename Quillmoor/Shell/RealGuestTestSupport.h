#pragma once

// What the tests that boot the Debian guest image through the whole application share: the image
// the guest-image fixture built, served by nginx on loopback as a distribution's catalogue, a VM
// made from it by the quick Linux path, and the command-line tool run as a script runs it while
// the test's main thread serves the application.
#include "Platform/Core/FileIO.h"
#include "Platform/Crypto/SHA256Hasher.h"
#include "Platform/Host/Host.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/Fixtures.h"
#include "Platform/Testing/PeerProgram.h"
#include "Quillmoor/VMSettings/VMSettingsView.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Downloads/DownloadsTestServer.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "QuillmoorKit/NewVM/NewVMModel.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillmoor::GuestTesting {

using Clock = std::chrono::steady_clock;

inline std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Why a guest test can't run here (a peer missing, another architecture), or none.
inline std::optional<std::string> missingGuestPeer()
{
    for (const char* tool : { "qemu-img", "ssh", "ssh-keygen", "mmdebstrap" })
        if (!qm::PeerProgram::exists(tool))
            return std::string(tool) + " is not installed";
    if (!qm::haveFirmwareEmulator() || qm::Host::architecture() != "x86_64")
        return "the guest image is an x86-64 one for qemu-system-x86 and OVMF";
    if (::access("/usr/sbin/nginx", X_OK) != 0)
        return "nginx is not installed";
    return std::nullopt;
}

// The image the guest-image fixture built and cached (found before the test moves its home), or
// why there is none: `skipped` where a peer is missing or only root could have built it, `failed`
// otherwise.
struct GuestImage {
    std::filesystem::path path;
    std::string skipped, failed;
};
inline GuestImage builtGuestImage()
{
    if (auto missing = missingGuestPeer())
        return { {}, *missing, {} };
    auto built
        = qm::PeerProgram::run({ "bash", (qm::fixturesDir().parent_path() / "scripts" / "guest-image").string() });
    if (!built)
        return { {}, {}, "scripts/guest-image didn't run" };
    if (built->status != 0 && built->output.find("needs root here") != std::string::npos)
        return { {}, "no guest image: only root builds one, and scripts/test hands it to the account", {} };
    if (built->status != 0)
        return { {}, {}, built->output };
    return { trimmed(built->output.substr(built->output.rfind('\n', built->output.size() - 2) + 1)), {}, {} };
}

// The guest image on nginx, with a checksum list beside it, as a distribution's mirror has it.
class ServedGuestImage {
public:
    explicit ServedGuestImage(const std::filesystem::path& image)
    {
        m_served = m_server.file("debian-12-genericcloud-amd64.qcow2");
        std::error_code linkError;
        std::filesystem::create_hard_link(image, m_served, linkError);
        if (linkError)
            std::filesystem::copy_file(image, m_served);
        qm::FileIO::writeAtomically(m_server.file("SHA256SUMS"),
            qm::SHA256Hasher::hash(std::string_view(qm::FileIO::read(m_served, 1ll << 30))) + "  "
                + m_served.filename().string() + "\n");
    }
    const std::filesystem::path& file() const { return m_served; }

    // One processor, as the framework guest test has it: it shares the host with the rest of the
    // suite.
    qm::CloudImageCatalog catalog() const
    {
        return qm::CloudImageCatalog::decode(R"({"schemaVersion":1,"images":[
          {"id":"debian-12","distributionID":"debian","name":"Debian","version":"12","shortVersion":"12","summary":"s",
           "imageURL":")"
            + m_server.url("/files/" + m_served.filename().string()) + R"(","checksumURL":")"
            + m_server.url("/files/SHA256SUMS") + R"(",
           "recommended":{"cpuCount":1,"memoryMB":1024,"diskGB":4},"adminGroup":"sudo","guestPackages":[],
           "desktopPackages":[],"desktopMemoryMB":4096,"writesNetworkConfig":true,"arch":"x86_64"}],"recipes":[]})");
    }

private:
    qm::NginxServer m_server;
    std::filesystem::path m_served;
};

// A new ed25519 key pair at `key` for anna's logins; its public line, or none.
inline std::optional<std::string> loginKey(const std::filesystem::path& key)
{
    auto keygen = qm::PeerProgram::run({ "ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string() });
    if (!keygen || keygen->status != 0)
        return std::nullopt;
    return trimmed(qm::FileIO::read(key.string() + ".pub"));
}

// The new-VM assistant's surroundings for the quick Linux path from `image`: anna with `publicKey`,
// in `timeZone`.
inline qm::NewVMModel::Environment quickLinuxEnvironment(
    const ServedGuestImage& image, const std::string& publicKey, const std::string& timeZone)
{
    qm::NewVMModel::Environment environment;
    environment.catalog = {};
    environment.cloudImages = image.catalog();
    environment.windowsAvailability = [] { return qm::WindowsGuestAvailability::unavailable; };
    environment.screen = [] { return std::optional<qm::ScreenFrame>(); };
    environment.account = [publicKey] {
        qm::QuickLinuxSetup setup;
        setup.username = "anna";
        setup.sshKeys = { publicKey };
        return setup;
    };
    environment.timeZone = [timeZone] { return std::optional<std::string>(timeZone); };
    return environment;
}

// A VM called `name` made by the quick Linux path as the new-VM sheet drives it, with `password`
// where one is given (else the key alone); it downloads, then starts by itself. None when the
// assistant wasn't ready.
inline std::shared_ptr<qm::VMItem> makeQuickLinux(qm::AppModel& model, const qm::NewVMModel::Environment& environment,
    const std::string& name, const std::optional<std::string>& password = std::nullopt)
{
    qm::NewVMModel assistant(
        qm::NewVMRequest { qm::UUID::random(), qm::GuestOS::linux, true }, model.host(), model.volume(), environment);
    assistant.modifyDraft([](qm::NewVMDraft& draft) { draft.step = qm::NewVMDraft::Step::configure; });
    assistant.chooseCloudImage("debian-12", std::nullopt);
    assistant.modifyDraft([&](qm::NewVMDraft& draft) {
        draft.spec.name = name;
        draft.nameEdited = true;
    });
    if (password)
        assistant.modifyQuickLinux([&](qm::QuickLinuxSetup& setup) { setup.setPassword(*password); });
    if (!assistant.quickLinuxReady())
        return nullptr;
    return assistant.create(model);
}

// The command-line tool run with `words`, while the main thread serves the application it asks.
// It runs in the session the test keeps to (`SessionTesting::startProgramsIn`): where that
// application doesn't answer, it finds no desktop to open another one on.
inline qm::ProgramOutput throughTool(std::vector<std::string> words, const std::string& input = {})
{
    words.insert(words.begin(), QUILLMOOR_TOOL_PATH);
    auto asked = std::async(std::launch::async, [&] { return qm::runProgramWithInput(words, input); });
    tarnwell::runEventsUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(300));
    return asked.get();
}

// `quillmoor ssh` to the VM `name` as anna, by the test's key, running `command`, as a script
// calls it: no terminal to ask on and no host-key option of its own.
inline std::vector<std::string> sshWords(
    const std::string& name, const std::filesystem::path& key, const std::string& command)
{
    return { "ssh", "anna@" + name, "--", "-i", key.string(), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
        "ConnectTimeout=10", "-o", "LogLevel=ERROR", command };
}

// Whether ssh refused the guest's host key: waiting doesn't mend that.
inline bool refusedHostKey(const qm::ProgramOutput& answer)
{
    return answer.output.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos
        || answer.output.find("Host key verification failed.") != std::string::npos;
}

// Plain ssh as anna to the guest on the loopback port `port`, taking whatever host key it shows:
// what the test reads of the guest beside the tool's own checks.
inline std::optional<qm::PeerProgram::Result> sshAt(
    const std::filesystem::path& key, uint16_t port, const std::string& command, const std::string& input = {})
{
    return qm::PeerProgram::run(
        { "ssh", "-i", key.string(), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
            "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10", "-o",
            "LogLevel=ERROR", "-p", std::to_string(port), "-l", "anna", "--", "127.0.0.1", command },
        input);
}

// Whether ssh's known_hosts `file` has an entry for `host`, hashed or not.
inline bool knowsHost(const std::filesystem::path& file, const std::string& host)
{
    auto found = qm::PeerProgram::run({ "ssh-keygen", "-F", host, "-f", file.string() });
    return found && found->status == 0 && !found->output.empty();
}

// The known_hosts file ssh keeps by default for the account, which doesn't follow $HOME.
inline std::filesystem::path accountKnownHosts()
{
    const passwd* account = ::getpwuid(::getuid());
    return std::filesystem::path(account && account->pw_dir ? account->pw_dir : "/nonexistent") / ".ssh"
        / "known_hosts";
}

// The loopback port the VM's SSH is forwarded to while it runs; 0 when there is none.
inline uint16_t forwardedPort(const qm::VMItem& item)
{
    auto machine = item.runner()->displayMachine();
    auto endpoint = machine ? machine->sshEndpoint() : std::nullopt;
    return endpoint ? endpoint->port : 0;
}

// `quillmoor ssh` to `name` running `command`, tried every two seconds until it succeeds, for
// ten minutes at most (an emulated guest's boot beside many busy processors); a refused host key
// ends it at once.
inline qm::ProgramOutput onceAnswered(const std::string& name, const std::filesystem::path& key,
    const std::string& command, const std::string& input = {})
{
    qm::ProgramOutput answer;
    for (auto deadline = Clock::now() + std::chrono::seconds(600); Clock::now() < deadline;) {
        auto tried = Clock::now();
        answer = throughTool(sshWords(name, key, command), input);
        if (answer.status == 0 || refusedHostKey(answer))
            break;
        tarnwell::runEventsUntil(
            [&] { return Clock::now() >= tried + std::chrono::seconds(2); }, std::chrono::seconds(2));
    }
    return answer;
}

// A VM that is to answer `quillmoor ssh` with `hostname`, and how it did.
struct Answering {
    std::string name, hostname;
    // Seconds from the wait's start to the answer, once cloud-init was done with the boot.
    std::optional<double> seconds = std::nullopt;
    qm::ProgramOutput last = {};
};

// Waits until each VM answers `quillmoor ssh` with its host name, once cloud-init is done with
// the boot (which a shutdown would otherwise cut short), trying each every two seconds on a
// thread of its own while the main thread serves the application; ten minutes at most, and a
// refused host key ends a VM's wait at once. Prints each VM's time under `round`; true when all
// answered.
inline bool eachAnswers(std::vector<Answering>& vms, const std::filesystem::path& key, const std::string& round)
{
    auto since = Clock::now();
    std::vector<std::future<void>> logins;
    for (auto& vm : vms)
        logins.push_back(std::async(std::launch::async, [&vm, key, since] {
            auto words = sshWords(vm.name, key, "cloud-init status --wait >/dev/null; hostname");
            words.insert(words.begin(), QUILLMOOR_TOOL_PATH);
            for (auto deadline = Clock::now() + std::chrono::seconds(600); Clock::now() < deadline;) {
                auto tried = Clock::now();
                vm.last = qm::runProgramWithInput(words);
                if (vm.last.status == 0 && trimmed(vm.last.output) == vm.hostname) {
                    vm.seconds = std::chrono::duration<double>(Clock::now() - since).count();
                    return;
                }
                if (refusedHostKey(vm.last))
                    return;
                std::this_thread::sleep_until(tried + std::chrono::seconds(2));
            }
        }));
    tarnwell::runEventsUntil(
        [&] {
            return std::all_of(logins.begin(), logins.end(),
                [](auto& login) { return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        },
        std::chrono::seconds(620));
    bool all = true;
    for (size_t k = 0; k < vms.size(); ++k) {
        logins[k].get();
        if (vms[k].seconds)
            std::printf("%s: %s answered quillmoor ssh, its boot done, %.1f s after the wait began\n", round.c_str(),
                vms[k].name.c_str(), *vms[k].seconds);
        else
            std::printf("%s: %s didn't answer quillmoor ssh as %s (exit %d): %s\n", round.c_str(), vms[k].name.c_str(),
                vms[k].hostname.c_str(), vms[k].last.status, vms[k].last.output.c_str());
        all = all && vms[k].seconds;
    }
    std::fflush(stdout);
    return all;
}

// Gives the VM a new card as a person does in its settings window: Regenerate, then Save.
// The new address, or none when the window didn't save it.
inline std::optional<std::string> regenerateCard(const std::shared_ptr<qm::VMItem>& item)
{
    auto* settings = VMSettingsWindowManager::shared().show(item);
    if (!settings)
        return std::nullopt;
    auto* page = settings->view()->page(qm::VMSettingsSection::network);
    auto* cell = page ? page->findChild<QWidget*>(QStringLiteral("macAddress")) : nullptr;
    QAbstractButton* regenerate = nullptr;
    for (auto* button : cell ? cell->findChildren<QAbstractButton*>() : QList<QAbstractButton*> {})
        if (button->text() == QStringLiteral("Regenerate"))
            regenerate = button;
    if (!regenerate) {
        ADD_FAILURE() << "no Regenerate button in the Network section";
        settings->closeWithoutAsking();
        return std::nullopt;
    }
    auto before = item->config()->network.macAddress;
    regenerate->click();
    settings->view()->saveButton()->click();
    bool saved = tarnwell::runEventsUntil(
        [&] { return item->config() && item->config()->network.macAddress != before; }, std::chrono::seconds(10));
    if (settings->model()->saveError())
        ADD_FAILURE() << *settings->model()->saveError();
    settings->closeWithoutAsking();
    return saved ? std::optional(item->config()->network.macAddress) : std::nullopt;
}

}
