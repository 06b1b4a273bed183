#include "Quillmoor/Samples/NewVMSnapshots.h"

#include "Quillmoor/NewVM/ConfigureStep.h"
#include "Quillmoor/NewVM/IntelLinuxSetupSheet.h"
#include "Quillmoor/NewVM/NewFromTemplatePrompt.h"
#include "Quillmoor/NewVM/NewVMSheet.h"
#include "Quillmoor/NewVM/WelcomeSheet.h"
#include "Quillmoor/NewVM/WindowsFlowSheet.h"
#include "Quillmoor/Samples/SampleFolder.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"

#include <QLineEdit>
#include <memory>

namespace quillmoor {

namespace {

    using qm::GuestOS;

    std::unique_ptr<qm::NewVMModel> model(qm::NewVMRequest request, std::optional<int64_t> freeBytes = 412'000'000'000)
    {
        qm::NewVMModel::Environment env;
        env.windowsAvailability = [] { return qm::WindowsGuestAvailability::needsEngine; };
        env.screen = [] { return std::optional<qm::ScreenFrame>(); };
        env.account = [] {
            qm::QuickLinuxSetup setup;
            setup.username = "ana";
            setup.sshKeys = { "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHkq ana@workstation",
                "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 ana@laptop" };
            return setup;
        };
        env.timeZone = [] { return std::optional<std::string>(); };
        env.agentPayload = [] { return std::optional<qm::LinuxAgentPayload>(); };
        env.isCached = [](const std::string&) { return false; };
        return std::make_unique<qm::NewVMModel>(request, qm::HostInfo { 8, 16384, qm::CPUArch::x86_64, {} },
            qm::LibraryVolumeInfo { "Data", {}, freeBytes }, std::move(env));
    }

    QWidget* sheet(std::unique_ptr<qm::NewVMModel> assistant, const std::function<void(NewVMSheet&)>& adjust = {})
    {
        auto* view = new NewVMSheet(std::move(assistant), {});
        view->setWindowFlags(Qt::Widget);
        if (adjust)
            adjust(*view);
        return view;
    }

    // A store of the samples' own: these sheets set the engine up as they open, and that stays in
    // a scratch folder, never in the engine of whoever renders them.
    qm::EngineStore& engineStore()
    {
        static auto store = [] {
            qm::EngineStore::Options options;
            options.root = sampleFolder("quillmoor-snapshot-newvm-engine") / "Engine";
            options.launcher = std::nullopt;
            return qm::EngineStore::make(std::move(options));
        }();
        return *store;
    }

    void toConfigure(qm::NewVMModel& m)
    {
        m.modifyDraft([](qm::NewVMDraft& d) { d.step = qm::NewVMDraft::Step::configure; });
    }

}

std::vector<Snapshot> newVMSnapshots()
{
    auto w = NewVMSheet::fixedSize.width(), h = NewVMSheet::fixedSize.height();
    auto title = QStringLiteral("New VM");
    std::vector<Snapshot> shots {
        { QStringLiteral("NewVMGuest"), title, w, h, [] { return sheet(model({})); }, { "nord" } },
        { QStringLiteral("NewVMLinux"), title, w, h,
            [] {
                return sheet(model({ qm::UUID::random(), GuestOS::linux, false }));
            },
            { "paper" } },
        { QStringLiteral("NewVMQuickLinux"), title, w, h,
            [] {
                auto m = model({ qm::UUID::random(), GuestOS::linux, true });
                return sheet(std::move(m));
            },
            {} },
        { QStringLiteral("NewVMLinuxFile"), title, w, h,
            [] {
                auto m = model({ qm::UUID::random(), GuestOS::linux, false });
                m->setISOFile("/home/ana/Downloads/archlinux-2026.12.01-x86_64.iso");
                m->setLinuxChoice(qm::NewVMModel::LinuxChoice::of(qm::NewVMModel::LinuxChoice::Kind::isoFile));
                m->applyLinuxChoice();
                return sheet(std::move(m));
            },
            {} },
        { QStringLiteral("NewVMOther"), title, w, h,
            [] {
                return sheet(model({ qm::UUID::random(), GuestOS::other, false }));
            },
            {} },
        { QStringLiteral("NewVMOtherForeign"), title, w, h,
            [] {
                auto m = model({ qm::UUID::random(), GuestOS::other, false });
                m->useOtherFile("/home/ana/Downloads/FreeBSD-14.1-RELEASE-arm64-aarch64-disc1.iso");
                return sheet(std::move(m));
            },
            {} },
        { QStringLiteral("NewVMConfigure"), title, w, h,
            [] {
                auto m = model({ qm::UUID::random(), GuestOS::linux, false });
                toConfigure(*m);
                return sheet(std::move(m));
            },
            { "rose-pine" } },
        { QStringLiteral("NewVMConfigureQuickLinux"), title, w, h,
            [] {
                auto m = model({ qm::UUID::random(), GuestOS::linux, true });
                toConfigure(*m);
                return sheet(std::move(m));
            },
            {} },
        // No keys in ~/.ssh and no password yet: the line under the field says what Create waits for.
        { QStringLiteral("NewVMConfigureNoLogin"), title, w, h,
            [] {
                auto m = model({ qm::UUID::random(), GuestOS::linux, true });
                toConfigure(*m);
                m->modifyQuickLinux([](qm::QuickLinuxSetup& s) { s.sshKeys.clear(); });
                return sheet(std::move(m));
            },
            { "midnight" } },
        { QStringLiteral("NewVMConfigureErrors"), title, w, h,
            [] {
                auto m = model({ qm::UUID::random(), GuestOS::linux, true }, 21'000'000'000);
                toConfigure(*m);
                m->modifyDraft([](qm::NewVMDraft& d) {
                    d.spec.cpuCount = 12;
                    d.spec.memoryMB = 15360;
                });
                m->modifyQuickLinux([](qm::QuickLinuxSetup& s) {
                    s.username = "Root";
                    s.useSSHKeys = false;
                });
                return sheet(std::move(m));
            },
            {} },
        { QStringLiteral("NewVMConfigureOther"), title, w, h,
            [] {
                auto m = model({ qm::UUID::random(), GuestOS::other, false });
                m->useOtherFile("/home/ana/Downloads/install76.img");
                toConfigure(*m);
                return sheet(std::move(m), [](NewVMSheet& s) {
                    if (auto* step = dynamic_cast<ConfigureStep*>(s.stepView()))
                        step->setShowsAdvanced(true);
                });
            },
            {} },
        { QStringLiteral("NewVMWindows"), QStringLiteral("New Windows VM"), 480, 520,
            [] {
                qm::HostInfo host { 8, 16384, qm::CPUArch::x86_64, {} };
                auto* view = new WindowsFlowSheet(
                    qm::WindowsVMSetup::suggested(host, 400, "Ana Lima"), host,
                    [](const std::string& name) { return std::filesystem::path("/tmp") / name; }, {}, engineStore());
                view->setWindowFlags(Qt::Widget);
                return view;
            },
            {} },
        { QStringLiteral("IntelLinuxSetup"), QStringLiteral("New x86-64 Linux VM"), 440, 340,
            [] {
                auto* view = new IntelLinuxSetupSheet(
                    { 8, 16384, qm::CPUArch::x86_64, {} },
                    [](const std::string& name) { return std::filesystem::path("/tmp") / name; }, {}, engineStore());
                view->setWindowFlags(Qt::Widget);
                view->setISO("/home/ana/Downloads/debian-13.1.0-amd64-netinst.iso");
                return view;
            },
            {} },
        { QStringLiteral("NewFromTemplate"), QStringLiteral("New from Template"), 360, 250,
            [] {
                auto* view = new NewFromTemplatePrompt("Work Template", { "Work" }, true, {});
                view->setWindowFlags(Qt::Widget);
                return view;
            },
            {} },
        { QStringLiteral("NewFromTemplateTaken"), QStringLiteral("New from Template"), 360, 250,
            [] {
                auto* view = new NewFromTemplatePrompt("Work Template", { "Work" }, true, {});
                view->setWindowFlags(Qt::Widget);
                view->nameField()->setText(QStringLiteral("work"));
                return view;
            },
            {} },
        { QStringLiteral("Welcome"), QStringLiteral("Welcome to Quillmoor"), WelcomeSheet::fixedSize.width(),
            WelcomeSheet::fixedSize.height(),
            [] {
                auto* view = new WelcomeSheet({}, {});
                view->setWindowFlags(Qt::Widget);
                return view;
            },
            { "nord" } },
    };
    // Each sheet as tall as it makes itself for its step.
    for (auto& shot : shots)
        if (shot.name.startsWith(QStringLiteral("NewVM")) && shot.width == w && shot.height == h) {
            std::unique_ptr<QWidget> probe(shot.make());
            if (auto* fitted = dynamic_cast<NewVMSheet*>(probe.get())) {
                fitted->setAttribute(Qt::WA_DontShowOnScreen);
                fitted->show();
                shot.height = fitted->height();
            }
        }
    return shots;
}

}
