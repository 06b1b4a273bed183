/*
 * Builds sample VM windows from canned answers, with a driver behind them that does no work. A
 * stage name picks a host, which answers the window's questions, and an item whose config, problem
 * or runner is arranged to suit; both then go to the window. The runner gets its driver from a
 * factory, and that driver takes a start without ever reporting back, which holds the starting
 * stages still.
 */
#include "Quillmoor/Samples/VMWindowSamples.h"

#include "Platform/Core/Preferences.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/Runtime/VirtualMachineDriver.h"

#include <map>

namespace quillmoor {

void FixedWindowHost::perform(qm::VMAction action, const std::shared_ptr<qm::VMItem>& item)
{
    // Keeps the item's id rather than the item, so the record doesn't prolong the item's life.
    performed.emplace_back(action, item->id());
}

namespace {

    // A driver that starts and never gets there.
    struct StartingDriver : qm::VirtualMachineDriver {
        qm::VMState state() const override { return qm::VMState::starting; }
        void setOnStateChange(std::function<void(qm::VMState)>) override { }
        void setOnStop(std::function<void(qm::VMStopReason)>) override { }
        void setOnGuestSignal(std::function<void(const std::string&)>) override { }
        std::shared_ptr<qm::VirtualMachine> virtualMachine() const override { return nullptr; }
        std::shared_ptr<qm::QEMUSession> engineSession() const override { return nullptr; }
        std::optional<std::string> saveRestoreUnavailableReason() override { return std::nullopt; }
        std::optional<bool> hotPlugDiscSupport() const override { return std::nullopt; }
        // Drops the completion without calling it, so whoever waits on the start hears of neither
        // success nor failure.
        void start(qm::VMStartOptions, Completion) override { }
        void requestStop(Completion) override { }
        void forceStop(Completion) override { }
        void pause(Completion) override { }
        void resume(Completion) override { }
        void saveState(const std::filesystem::path&, Completion) override { }
        void restoreState(const std::filesystem::path&, Completion) override { }
    };

    struct StartingFactory : qm::VirtualMachineDriverFactory {
        std::shared_ptr<qm::VirtualMachineDriver> makeDriver(const qm::VMBundle&, const qm::VMConfig&) override
        {
            return std::make_shared<StartingDriver>();
        }
    };

    qm::UUID sampleID(int n)
    {
        // A UUID's text is 36 characters, plus one for the terminator. The number is padded to
        // twelve digits: 101 gives a last group of 000000000101.
        char text[37];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
        return *qm::UUID::parse(text);
    }

}

std::shared_ptr<qm::VMItem> sampleVMItem(const QString& name, bool installed)
{
    // Raised before use, so the first item gets 101 and later items in the same run get other ids.
    static int next = 100;
    auto id = sampleID(++next);
    qm::VMSpec spec;
    spec.name = name.toStdString();
    spec.guest = qm::GuestOS::linux;
    qm::VMConfig config(id, spec, qm::DisplaySettings { 1280, 800, 100, true });
    if (!installed)
        config.pendingInstall = qm::PendingInstall {};
    qm::LibraryEntry entry { qm::VMBundle("/nonexistent/" + spec.name + ".quillmoor"), config, std::nullopt };
    return qm::VMItem::make(id, entry, qm::VMRunner::make(std::make_shared<StartingFactory>()));
}

void startForever(const std::shared_ptr<qm::VMItem>& item)
{
    // The config is dereferenced, so the item must have one. The error callback is empty because
    // the start isn't expected to end.
    item->runner()->start(item->bundle(), *item->config(), {}, false, [](std::exception_ptr) {});
}

QWidget* sampleVMWindow(const QString& stage)
{
    // Static because the window returned outlives this call. Windows of the same stage share one
    // host, and adding a stage to a std::map leaves references to the other hosts valid.
    static std::map<QString, FixedWindowHost> hosts;
    static qm::MemoryPreferences preferences;
    auto& host = hosts[stage];
    // A stage that matches no test here or below, such as "stopped", keeps the host's defaults and
    // an idle item.
    if (stage == QLatin1String("installer"))
        host.stage = qm::InstallerSession::Stage::notInstalledYet;
    if (stage == QLatin1String("installing"))
        host.phase = qm::InstallPhase::installing(0.42);
    host.setupDiscs = stage == QLatin1String("setup");
    auto item = sampleVMItem(QStringLiteral("Work Desktop"), stage != QLatin1String("installing"));
    if (stage == QLatin1String("installing") || stage == QLatin1String("setup")) {
        // Changes a copy of the config and hands it back in a new entry, with the bundle
        // unchanged.
        auto config = *item->config();
        if (stage == QLatin1String("installing"))
            config.distributionID = "debian";
        else
            config.spec.guest = qm::GuestOS::windows;
        item->update(qm::LibraryEntry { item->bundle(), config, std::nullopt });
    }
    if (stage == QLatin1String("problem"))
        item->runner()->setProblem(qm::VMProblem("Couldn't Start the VM",
            "The disk image is in use by another program. Quit the other program and try again.",
            qm::VMProblem::Recovery::retry(),
            "Error Domain=VZErrorDomain Code=2 \"The storage device attachment is invalid.\""));
    if (stage == QLatin1String("recovery"))
        host.recoveryStarts.set({ item->id() });
    if (stage == QLatin1String("starting") || stage == QLatin1String("recovery"))
        startForever(item);
    auto* window = new VMWindowController(item, host, preferences);
    // Qt::Widget clears the window type, so the controller can sit inside another widget as well
    // as stand alone.
    window->setWindowFlags(Qt::Widget);
    return window;
}

}
