#include "Quillmoor/Samples/SnapshotCatalog.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Virtualization/SimulatedVirtualMachine.h"
#include "Quillmoor/Archives/ArchiveImportSheetView.h"
#include "Quillmoor/Library/DownloadsPane.h"
#include "Quillmoor/Library/IconPicker.h"
#include "Quillmoor/Library/InspectorView.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/QuickPreview.h"
#include "Quillmoor/Prompts/QtPrompter.h"
#include "Quillmoor/Samples/CaptureSamples.h"
#include "Quillmoor/Samples/ConsoleSamples.h"
#include "Quillmoor/Samples/DownloadsSamples.h"
#include "Quillmoor/Samples/NewVMSnapshots.h"
#include "Quillmoor/Samples/OnboardingSnapshots.h"
#include "Quillmoor/Samples/ReclaimSamples.h"
#include "Quillmoor/Samples/RemoteMachineEditorSamples.h"
#include "Quillmoor/Samples/RemoteSamples.h"
#include "Quillmoor/Samples/SampleFolder.h"
#include "Quillmoor/Samples/SampleLibrary.h"
#include "Quillmoor/Samples/SampleSnapshots.h"
#include "Quillmoor/Samples/StorageSamples.h"
#include "Quillmoor/Samples/VMEditorSnapshots.h"
#include "Quillmoor/Samples/VMSettingsSamples.h"
#include "Quillmoor/Samples/VMWindowSamples.h"
#include "Quillmoor/Shell/AboutWindow.h"
#include "Quillmoor/Shell/KeyboardShortcutsWindow.h"
#include "Quillmoor/Shell/MainMenu.h"
#include "Quillmoor/Shell/ProblemReport.h"
#include "Quillmoor/Shell/RemoteStatusMenuSection.h"
#include "Quillmoor/Shell/SettingsWindow.h"
#include "Quillmoor/Shell/ShellSettingsSections.h"
#include "Quillmoor/Shell/ShortcutRecorder.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "Quillmoor/Shell/SwitcherController.h"
#include "Quillmoor/Shell/SwitcherHotKey.h"
#include "Quillmoor/Shell/SwitcherView.h"
#include "Quillmoor/Shell/TroubleshootingWindow.h"
#include "Quillmoor/Shell/UpdateAvailableRow.h"
#include "QuillmoorKit/AppModel/DeletePrompt.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/EngineInstallation/EngineMarker.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/Provisioning/LinuxCatalog.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "QuillmoorKit/Shell/TroubleshootingGuide.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"
#include "QuillmoorKit/Updates/TarnwellUpdateFeed.h"
#include "QuillmoorKit/Updates/TarnwellUpdater.h"
#include "QuillmoorKit/Updates/UpdateEngine.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassCatalog.h"
#include "TarnwellUI/Widgets/TarnwellAppearanceSettings.h"
#include "TarnwellUI/Widgets/TarnwellButton.h"
#include "TarnwellUI/Widgets/TarnwellCard.h"
#include "TarnwellUI/Widgets/TarnwellHelpLinks.h"
#include "TarnwellUI/Widgets/TarnwellPill.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <fstream>
#include <memory>

namespace quillmoor {

using namespace tarnwell;

namespace {

    QWidget* components()
    {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        column->addWidget(new TarnwellSectionHeader(QStringLiteral("Buttons")));
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(new TarnwellButton(QStringLiteral("Start"), TarnwellButton::Kind::prominent));
        buttons->addWidget(new TarnwellButton(QStringLiteral("Settings"), TarnwellButton::Kind::quiet));
        auto* disabled = new TarnwellButton(QStringLiteral("Disabled"), TarnwellButton::Kind::prominent);
        disabled->setEnabled(false);
        buttons->addWidget(disabled);
        buttons->addSpacing(8);
        buttons->addWidget(new TarnwellPill(QStringLiteral("Running"), QStringLiteral("play.fill"), true));
        buttons->addWidget(new TarnwellPill(QStringLiteral("Stopped")));
        buttons->addWidget(new TarnwellPulseDot(QColor(0x30, 0xD1, 0x58), 8));
        buttons->addStretch(1);
        column->addLayout(buttons);
        auto* cards = new QHBoxLayout;
        for (auto [title, detail] :
            { std::pair { "Work Desktop", "4 cores · 8 GB" }, { "Scratch", "2 cores · 4 GB" } }) {
            auto* card = new TarnwellCard(true, 14);
            auto* name = new QLabel(QString::fromUtf8(title));
            name->setFont(TarnwellType::font(TarnwellType::Style::headline));
            card->contentLayout()->addWidget(name);
            card->contentLayout()->addWidget(new QLabel(QString::fromUtf8(detail)));
            cards->addWidget(card);
        }
        column->addLayout(cards);
        auto* empty = new TarnwellEmptyState(QStringLiteral("shippingbox"), QStringLiteral("No VMs Yet"),
            QStringLiteral("Create a VM from an installer or import one you already have. It shows up here."));
        empty->actionsLayout()->addWidget(
            new TarnwellButton(QStringLiteral("New VM…"), TarnwellButton::Kind::prominent));
        column->addWidget(empty, 1);
        return page;
    }

    QWidget* appearance(TarnwellThemeStore& store)
    {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(20, 20, 20, 20);
        column->addWidget(new TarnwellAppearanceSettings(store));
        column->addStretch(1);
        return page;
    }

}

namespace {

    qm::UUID uuid(int n)
    {
        char text[37];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
        return *qm::UUID::parse(text);
    }

    // The panel as a desktop without a compositor gets it, opaque, or the view alone.
    QWidget* switcher(bool empty, bool opaque = false)
    {
        auto* panel = opaque ? new SwitcherPanel(false) : nullptr;
        auto* view = panel ? panel->view() : new SwitcherView;
        // A desktop's picture for the first VM, system glyphs for the others.
        view->setWellSource([](const qm::UUID& id) -> std::optional<SwitcherView::Well> {
            SwitcherView::Well well;
            if (id == uuid(1)) {
                QImage screen(320, 200, QImage::Format_RGB32);
                QPainter painter(&screen);
                QLinearGradient sky(0, 0, 320, 200);
                sky.setColorAt(0, QColor(0x2B, 0x4C, 0x7E));
                sky.setColorAt(1, QColor(0x8F, 0x5B, 0x8E));
                painter.fillRect(screen.rect(), sky);
                painter.fillRect(QRect(0, 184, 320, 16), QColor(0x1B, 0x1E, 0x24));
                painter.fillRect(QRect(40, 40, 150, 100), QColor(0xF2, 0xF2, 0xF2));
                well.screen = screen;
            }
            // A Debian VM shows its distribution's monogram and tint.
            well.glyph = id == uuid(3)
                ? qm::OSGlyphFace::make(qm::GuestOS::windows)
                : qm::OSGlyphFace::make(qm::GuestOS::linux, qm::LinuxCatalog::shared().distribution("debian"));
            return well;
        });
        if (!empty) {
            using K = qm::SwitcherEntry::Kind;
            view->setEntries(qm::SwitcherList::sorted({ { uuid(1), "Work Desktop", K::running, {}, false },
                                 { uuid(2), "Nightly Build Server With A Long Name", K::paused, {}, false },
                                 { uuid(3), "Test Rig", K::suspended, {}, false },
                                 { uuid(4), "Scratch copy", K::running, {}, true } }),
                1);
        }
        return panel ? static_cast<QWidget*>(panel) : view;
    }

    // A VM with a downloaded installer only it used and a leftover outside its package.
    QWidget* deletePrompt()
    {
        qm::VMRemovalPlan plan { qm::VMBundle("/home/user/VMs/Build Server.quillmoor"), qm::UUID::random(),
            "Build Server", {}, {}, {}, qm::VMRemovalLocations::standard(), {} };
        plan.usage.diskAllocated = 10'200'000'000;
        plan.leftovers
            = { { qm::VMLeftover::Kind::workingFolder, { "/home/user/VMs/.Build Server.quillmoor.x" }, 87'000'000 } };
        plan.installers = { { { "/home/user/.cache/Quillmoor/Images/server.iso", 2'100'000'000, std::nullopt },
            "Server Installer 24.04" } };
        return QtPrompter::makeDeleteBox(qm::DeletePrompt(plan), std::make_shared<qm::DeleteOptions>(), nullptr);
    }

    // The library window over a sample library; the sample lives as long as the window.
    LibraryWindow* sampleLibrary(SampleLibrary::Contents contents, const char* selected, bool list = false,
        std::optional<qm::SidebarItem> page = std::nullopt, const char* search = nullptr)
    {
        auto* sample = new SampleLibrary(contents);
        LibraryHooks hooks;
        hooks.showSettings = [](const std::shared_ptr<qm::VMItem>&) {};
        hooks.setNotes = [](const std::string&, const std::shared_ptr<qm::VMItem>&) {};
        auto* window = new LibraryWindow(sample->model(), hooks);
        sample->setParent(window);
        buildMainMenu(window->menuBar(), sample->preferences(), {});
        window->setLayout(list ? qm::ShelfLayout::list : qm::ShelfLayout::grid);
        if (selected)
            if (auto item = sample->named(selected))
                sample->model()->setSelection(item->id());
        if (page)
            window->setSidebarSelection(page);
        if (search)
            window->searchField()->setText(QString::fromUtf8(search));
        sample->settle();
        return window;
    }

    // Another manager's VM on its way in: the capsule at the foot of the shelf.
    QWidget* importingLibrary()
    {
        auto* window = sampleLibrary(SampleLibrary::Contents::sample, "Work Desktop");
        auto& activity = window->findChild<SampleLibrary*>()->model()->activity();
        activity.beginImport(
            "Importing \u201CUbuntu 24.04 from UTM\u201D\u2026", qm::VMActivity::ImportDisplay::capsule);
        activity.setImportFraction(0.42);
        return window;
    }

    // A download that failed for want of a name server, in a window 980 wide: the shelf's columns
    // and the cause under the problem, which has to be read.
    QWidget* installFailed()
    {
        auto* window = sampleLibrary(SampleLibrary::Contents::sample, "Fedora Workstation");
        auto* sample = window->findChild<SampleLibrary*>();
        if (auto fedora = sample->named("Fedora Workstation")) {
            sample->model()->installs()->phases.modify([&](auto& phases) {
                phases[fedora->id()] = qm::InstallPhase::failed(qm::VMProblem("Download Interrupted",
                    "Check your internet connection. The download picks up where it stopped.",
                    qm::VMProblem::Recovery::retry(), "Couldn't resolve host name."));
            });
        }
        sample->settle();
        return window;
    }

    // The library window with its inspector at its narrowest, where long facts have the least room.
    QWidget* narrowInspector()
    {
        auto* window = sampleLibrary(SampleLibrary::Contents::sample, "Work Desktop");
        if (auto* splitter = window->findChild<QSplitter*>(QStringLiteral("libraryView")))
            splitter->setSizes({ 200, 10000, 240 });
        return window;
    }

    // The inspector of a suspended VM whose resume failed: the problem's panel with its buttons, and
    // the saved state's own button beside VM Settings.
    QWidget* inspectorStartProblem()
    {
        auto* window = sampleLibrary(SampleLibrary::Contents::sample, "Build Server");
        auto* sample = window->findChild<SampleLibrary*>();
        if (auto item = sample ? sample->named("Build Server") : nullptr) {
            item->runner()->setProblem(
                qm::VMProblem("Couldn't Resume the VM", "The saved state doesn't match this VM's settings any more.",
                    qm::VMProblem::Recovery::discardSavedState()));
            sample->settle();
        }
        return window;
    }

    // A stopped VM with a disc whose file name is long, beside the KVM and disk warnings: the
    // inspector keeps to its column, the name cut in the middle and the warnings wrapped.
    QWidget* inspectorLongDisc()
    {
        auto* window = sampleLibrary(SampleLibrary::Contents::sample, nullptr);
        auto* sample = window->findChild<SampleLibrary*>();
        if (auto item = sample ? sample->named("Build Server") : nullptr; item && item->config()) {
            auto config = *item->config();
            config.installerMedia = qm::AttachedMedia {
                "/home/ana/Downloads/ubuntu-24.04.1-live-server-amd64-with-hwe-kernel-and-extra-firmware.iso", true
            };
            item->saveConfig(config);
            sample->model()->setSelection(item->id());
            sample->settle();
        }
        return window;
    }

    QWidget* preview()
    {
        auto* sample = new SampleLibrary(SampleLibrary::Contents::sample);
        auto item = sample->named("Work Desktop");
        auto* dialog = new QuickPreview(sample->model(), item);
        sample->setParent(dialog);
        dialog->setWindowFlags(Qt::Widget);
        return dialog;
    }

    // The icon picker as it opens under the inspector's icon, for a VM on a chosen symbol.
    QWidget* iconPicker()
    {
        auto* sample = new SampleLibrary(SampleLibrary::Contents::sample);
        static LibraryHooks hooks;
        auto* picker = new IconPicker(sample->named("Build Server"), hooks);
        sample->setParent(picker);
        picker->setWindowFlags(Qt::Widget);
        return picker;
    }

    // The import sheet on its own, as the library window shows it during an import.
    QWidget* archiveImport(std::optional<double> fraction)
    {
        static qm::VMActivity activity;
        activity.endImport();
        activity.beginImport("Importing \u201CDesign Review Workstation (Autumn Backup)\u201D\u2026");
        activity.setImportFraction(fraction);
        auto* sheet = new ArchiveImportSheetView(activity, nullptr, false);
        sheet->setWindowFlags(Qt::Widget);
        return sheet;
    }

    QMenu* statusMenu(bool pendingUpdate = false)
    {
        auto row = [](int n, const char* name, qm::VMState state, bool saved = false) {
            qm::StatusMenu::VMFacts facts;
            facts.id = uuid(n);
            facts.name = name;
            facts.state = state;
            facts.hasSavedState = saved;
            facts.status = qm::VMStatus::forState(state, saved, true, std::nullopt, false);
            return facts;
        };
        std::vector<qm::StatusMenu::VMFacts> vms { row(1, "Work Desktop", qm::VMState::running),
            row(2, "Nightly Build Server", qm::VMState::paused), row(3, "Test Rig", qm::VMState::stopped, true),
            row(4, "Scratch", qm::VMState::stopped), row(5, "Router Lab", qm::VMState::starting) };
        // The renderer deletes the menu it is given; the controllers stay until the run ends.
        static std::vector<std::unique_ptr<StatusMenuController>> controllers;
        auto* controller = new StatusMenuController({ [vms] { return vms; },
            [pendingUpdate] {
                qm::StatusMenu::Context context;
                context.keepingAwake = true;
                context.switcherShortcut = "Meta+Alt+V";
                if (pendingUpdate)
                    context.updateTitle = qm::TarnwellUpdater::updateAvailableTitle("0.2.0");
                return context;
            },
            {}, [](QMenu* help) { help->addAction(QStringLiteral("Quillmoor Guide")); },
            [](QMenu* menu) { RemoteStatusMenuSection::addItems(menu, {}); } });
        controllers.emplace_back(controller);
        RemoteSamples::useSampleMachines();
        controller->rebuildMenu();
        return controller->menu();
    }

    // The Help menu of every window, as buildMainMenu makes it with the application's hooks set.
    QMenu* helpMenu()
    {
        TarnwellApp::configure(QStringLiteral("quillmoor"), QStringLiteral("Quillmoor"));
        static qm::MemoryPreferences store;
        // The renderer takes the menu it is given; the bars stay until the run ends.
        static std::vector<std::unique_ptr<QMenuBar>> bars;
        auto& bar = bars.emplace_back(std::make_unique<QMenuBar>());
        MainMenuActions actions;
        for (auto* hook : { &actions.showAbout, &actions.checkForUpdates, &actions.showTroubleshooting,
                 &actions.showKeyboardShortcuts, &actions.showWelcome, &actions.showProblemReport })
            *hook = [] {};
        actions.canCheckForUpdates = [] { return true; };
        buildMainMenu(bar.get(), store, actions);
        for (auto* action : bar->actions())
            if (action->menu() && action->text().remove('&') == QStringLiteral("Help")) {
                Q_EMIT action->menu()->aboutToShow();
                return action->menu();
            }
        return nullptr;
    }

    QSize helpMenuSize()
    {
        auto* menu = helpMenu();
        auto size = menu->sizeHint();
        return size;
    }

    // An update engine that has checked two hours ago and checks by itself, as a configured
    // feed's engine is after a while.
    class SampleUpdateEngine : public qm::UpdateEngine {
    public:
        void start() override
        {
            canCheckForUpdates.set(true);
            lastUpdateCheckDate.set(std::chrono::time_point_cast<qm::Date::duration>(
                std::chrono::system_clock::now() - std::chrono::hours(2)));
        }
        bool automaticallyChecksForUpdates() const override { return m_automatic; }
        void setAutomaticallyChecksForUpdates(bool on) override { m_automatic = on; }
        void checkForUpdates() override { }

    private:
        bool m_automatic = true;
    };

    std::shared_ptr<qm::TarnwellUpdater> sampleUpdater()
    {
        static auto updater = [] {
            auto made = qm::TarnwellUpdater::make();
            qm::Json info { { qm::TarnwellUpdateFeed::publicKeyKey, "BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY=" } };
            made->start("https://updates.tarnwell.example/quillmoor/appcast.xml", info,
                [](const std::string&, qm::UpdateEngine::UserDriverDelegate&) {
                    return std::make_unique<SampleUpdateEngine>();
                });
            return made;
        }();
        return updater;
    }

    // The row that announces a waiting update, and the tray icon without and with its badge.
    QWidget* updateAvailable()
    {
        auto updater = sampleUpdater();
        updater->pendingUpdateVersion.set("2.4");
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(20, 16, 20, 16);
        column->setSpacing(16);
        column->addWidget(new UpdateAvailableRow(updater, {}, page));
        auto* icons = new QHBoxLayout;
        icons->setSpacing(12);
        for (bool pending : { false, true })
            for (int size : { 16, 22, 32 }) {
                auto* icon = new QLabel(page);
                icon->setPixmap(StatusMenuController::packageIcon(1, pending).pixmap(size, size));
                icons->addWidget(icon, 0, Qt::AlignBottom);
            }
        icons->addStretch(1);
        column->addLayout(icons);
        column->addStretch(1);
        return page;
    }

    QWidget* troubleshooting()
    {
        static qm::MemoryPreferences store;
        auto* window = new TroubleshootingWindow(store, [] {});
        window->setWindowFlags(Qt::Widget);
        auto& entries = qm::TroubleshootingGuide::entries();
        window->setExpanded(QString::fromStdString(entries[0].id), true);
        window->setExpanded(QString::fromStdString(entries[3].id), true);
        return window;
    }

    QWidget* keyboardShortcuts()
    {
        static qm::MemoryPreferences store;
        auto* window = new KeyboardShortcutsWindow(store);
        window->setWindowFlags(Qt::Widget);
        return window;
    }

    QWidget* problemReport()
    {
        auto* window = new ProblemReportWindow(QStringLiteral(
            "Quillmoor 0.1.0\nDebian GNU/Linux 12 (bookworm), kernel 6.1.0-28-amd64\nRyzen 7 7840U, 16 cores, 30.6 GB "
            "memory\nLibrary disk: 412.3 GB free, clones files\nKeep the computer awake: While a VM Is Running on "
            "Power "
            "Adapter\nDon't keep VM screenshots: off\nWindows engine: installed\nReport made: 2026-12-17\n\n"
            "VM 1: Linux 24.04 (ubuntu-24.04)\n  x86_64, 4 cores, 8 GB memory, 64 GB disk\n  Engine: QEMU\n  State: "
            "Running, 2 snapshots\n  Display: 1920 × 1200 at 144 ppi, resize with window on\n  Sound: output on, "
            "input off\n  Sharing: clipboard on, 1 shared folder\n  Devices: entropy on, memory balloon "
            "on, serial console off\n  Last run: 2026-12-16\n\nVM 2: Windows\n  x86_64, 4 cores, 8 GB memory, 80 GB "
            "disk\n  Engine: QEMU\n  State: Stopped, suspended state saved, 0 snapshots\n"));
        window->setWindowFlags(Qt::Widget);
        return window;
    }

    QSize statusMenuSize(bool pendingUpdate = false)
    {
        auto* probe = statusMenu(pendingUpdate);
        auto size = probe->sizeHint();
        delete probe;
        return size;
    }

    // The gallery grows with its sections; the snapshot takes its whole height so that the last one
    // isn't cut off.
    int glassGalleryHeight()
    {
        SoftGlassCatalog probe;
        return probe.widget()->sizeHint().height();
    }

    // The menu-bar, switcher and command-line sections as the Settings window stacks them, in
    // their second states: the dock toggle greyed out, the recorder waiting for a chord after a
    // refused one, and the command an administrator has to run.
    QWidget* shellSections()
    {
        static qm::MemoryPreferences store;
        store.setValue("menuBar.shown", false);
        // Lives as long as the process: the recorders hand the chord back to it as they go.
        static auto* hotKey = new SwitcherHotKey;
        static const std::filesystem::path folder = [] {
            auto path = sampleFolder("quillmoor-snapshot-cli");
            std::filesystem::create_directories(path / "home");
            std::filesystem::create_directories(path / "app");
            if (!std::filesystem::exists(path / "app/quillmoor"))
                std::ofstream(path / "app/quillmoor") << "#!/bin/sh\n";
            std::filesystem::permissions(path / "app/quillmoor", std::filesystem::perms(0755));
            return path;
        }();
        auto* page = new QWidget;
        page->setAutoFillBackground(true);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(20, 16, 20, 20);
        column->setSpacing(18);
        column->addWidget(new MenuBarSettingsSection(
            store, [] {}, page));
        auto* switcher = new SwitcherSettingsSection(
            store, *hotKey, [] {}, page);
        switcher->recorder()->beep = [] {};
        column->addWidget(switcher);
        auto* line = new QFrame(page);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        column->addWidget(line);
        auto* commandLine = new CommandLineSettingsSection(
            store,
            [] {
                qm::CLIInstaller installer;
                installer.tool = folder / "app/quillmoor";
                installer.home = folder / "home";
                installer.systemFolder = folder / "missing system folder/bin";
                return std::optional(installer);
            },
            page);
        column->addWidget(commandLine);
        // As the Debian package installs it: the tool is on the path already.
        column->addWidget(new CommandLineSettingsSection(
            store,
            [] {
                qm::CLIInstaller installer;
                installer.tool = "/usr/bin/quillmoor";
                installer.home = folder / "home";
                installer.installedBySystem = true;
                return std::optional(installer);
            },
            page));
        column->addStretch(1);
        commandLine->locationPicker()->setCurrentIndex(1);
        commandLine->toggleInstall();
        switcher->recorder()->startRecording();
        QKeyEvent refused(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier);
        QCoreApplication::sendEvent(page, &refused);
        return page;
    }

    QWidget* settings(TarnwellThemeStore& themes, SettingsWindow::Tab tab = SettingsWindow::Tab::general,
        std::shared_ptr<qm::TarnwellUpdater> updater = nullptr)
    {
        static qm::MemoryPreferences store;
        // The application grabs the switcher's chord at launch, before Settings can open.
        static bool grabbed = [] {
            auto& hotKey = SwitcherHotKey::shared();
            hotKey.setSpec(qm::AppPreferences::switcherHotKey(store));
            hotKey.registerHotKey();
            return true;
        }();
        (void)grabbed;
        // A laptop's window, so that the battery section shows.
        SettingsWindow::Context context(store, themes);
        context.hasBattery = true;
        // An engine not installed yet, in a folder of the snapshots' own.
        static auto engine = [] {
            qm::EngineStore::Options options;
            options.root = sampleFolder("quillmoor-snapshot-engine");
            options.launcher = std::nullopt;
            return qm::EngineStore::make(std::move(options));
        }();
        context.engine = engine.get();
        if (updater)
            context.updater = std::move(updater);
        auto* window = new SettingsWindow(std::move(context));
        window->setWindowFlags(Qt::Widget);
        window->showTab(tab);
        return window;
    }

    struct InlineWork : qm::Executor {
        void async(std::function<void()> work) override { work(); }
    };

    // The engine as Install leaves it: assembled from the system's QEMU packages, in a folder of the
    // snapshots' own. Hidden where the packages are missing, as in the application.
    qm::EngineStore* installedEngine()
    {
        static qm::MainQueue queue;
        static auto engine = [] {
            qm::EngineStore::Options options;
            options.root = sampleFolder("quillmoor-snapshot-engine-installed");
            options.launcher = std::nullopt;
            options.mainQueue = &queue;
            options.work = std::make_shared<InlineWork>();
            auto store = qm::EngineStore::make(std::move(options));
            if (store->status().kind == qm::EngineStore::Status::Kind::notInstalled)
                store->install();
            queue.drain();
            return store;
        }();
        queue.drain();
        return engine.get();
    }

    // Where the failing engine's results are published: drained once Settings, opening, has tried
    // again.
    qm::MainQueue& failedEngineQueue()
    {
        static qm::MainQueue queue;
        return queue;
    }

    // An engine whose set-up failed: its folder would be made below a file.
    qm::EngineStore* failedEngine()
    {
        auto& queue = failedEngineQueue();
        static auto engine = [&queue] {
            auto blocked = sampleFolder("quillmoor-snapshot-engine-failed");
            std::filesystem::remove_all(blocked);
            std::ofstream(blocked) << "not a folder\n";
            qm::EngineStore::Options options;
            options.root = blocked / "Engine";
            options.launcher = std::nullopt;
            options.mainQueue = &queue;
            options.work = std::make_shared<InlineWork>();
            auto store = qm::EngineStore::make(std::move(options));
            if (store->status().kind == qm::EngineStore::Status::Kind::notInstalled)
                store->install();
            queue.drain();
            return store;
        }();
        queue.drain();
        return engine.get();
    }

    // An engine set up by a newer version of Quillmoor: kept as it is, and no try offered again.
    qm::EngineStore* newerEngine()
    {
        static auto engine = [] {
            auto root = sampleFolder("quillmoor-snapshot-engine-newer") / "Engine";
            std::filesystem::create_directories(root);
            std::ofstream(root / qm::EngineMarker::fileName) << R"({"schemaVersion":3,"version":"10.0"})";
            qm::EngineStore::Options options;
            options.root = root;
            options.launcher = std::nullopt;
            options.mainQueue = &failedEngineQueue();
            options.work = std::make_shared<InlineWork>();
            return qm::EngineStore::make(std::move(options));
        }();
        return engine.get();
    }

    // Settings ▸ Advanced with the engine installed (or its set-up failed), and the command-line
    // tool either linked into ~/.local/bin by the person (Remove shows) or put on the path by the
    // Debian package.
    QWidget* advancedSettings(TarnwellThemeStore& themes, bool fromPackage, qm::EngineStore* engine = nullptr)
    {
        static qm::MemoryPreferences store;
        static const std::filesystem::path folder = [] {
            auto path = sampleFolder("quillmoor-snapshot-cli-installed");
            std::filesystem::create_directories(path / "home/.local/bin");
            std::filesystem::create_directories(path / "app");
            if (!std::filesystem::exists(path / "app/quillmoor"))
                std::ofstream(path / "app/quillmoor") << "#!/bin/sh\n";
            std::filesystem::permissions(path / "app/quillmoor", std::filesystem::perms(0755));
            std::error_code ignored;
            std::filesystem::remove(path / "home/.local/bin/quillmoor", ignored);
            std::filesystem::create_symlink(path / "app/quillmoor", path / "home/.local/bin/quillmoor");
            return path;
        }();
        SettingsWindow::Context context(store, themes);
        context.engine = engine ? engine : installedEngine();
        context.commandLineInstaller = [fromPackage] {
            qm::CLIInstaller installer;
            installer.tool = fromPackage ? std::filesystem::path("/usr/bin/quillmoor") : folder / "app/quillmoor";
            installer.home = folder / "home";
            installer.systemFolder = folder / "missing system folder/bin";
            installer.installedBySystem = fromPackage;
            return std::optional(installer);
        };
        auto* window = new SettingsWindow(std::move(context));
        window->setWindowFlags(Qt::Widget);
        window->showTab(SettingsWindow::Tab::advanced);
        return window;
    }

    // The sample library with snapshots: a branched line in "Work Desktop" with automatic
    // snapshots on, and one in "Windows 11"; on the Snapshots page, or in the inspector's tab.
    LibraryWindow* snapshotsLibrary(bool withSnapshots, bool page)
    {
        auto* window = sampleLibrary(SampleLibrary::Contents::sample, "Work Desktop", false,
            page ? std::optional(qm::SidebarItem::snapshots()) : std::nullopt);
        auto* sample = window->findChild<SampleLibrary*>();
        const auto& model = sample->model();
        if (withSnapshots) {
            auto now = std::chrono::time_point_cast<qm::Date::duration>(std::chrono::system_clock::now());
            auto work = sample->named("Work Desktop");
            addSampleSnapshots(*work, now);
            auto config = *work->config();
            config.snapshotPolicy = { true, 3 };
            work->saveConfig(config);
            auto windows = sample->named("Windows 11");
            qm::SnapshotStore { windows->bundle(), {} }.take("Clean Setup", false, now - std::chrono::hours(50));
            model->activity().bumpSnapshotRevision(work->id());
            model->activity().bumpSnapshotRevision(windows->id());
        }
        if (!page) {
            sample->preferences().setValue(InspectorView::tabKey, qm::Json("snapshots"));
            window->inspector()->refresh();
        }
        sample->settle();
        return window;
    }

    // The sample library just after a VM went to the Trash: the notice over the shelf.
    QWidget* deletionNotice()
    {
        auto* window = sampleLibrary(SampleLibrary::Contents::sample, "Work Desktop");
        window->model()->deletion().toast.show({ qm::UUID::random(),
            "Moved to Trash \u2014 24.6 GB will be freed when you empty the Trash (1.2 GB freed now)",
            std::filesystem::path("/home/user/.local/share/Trash/files/Old Build.quillmoor"), true, std::nullopt });
        return window;
    }

    // The sample library just after an export: the notice names the archive and offers to show it.
    QWidget* exportNotice()
    {
        auto* window = sampleLibrary(SampleLibrary::Contents::sample, "Build Server");
        window->model()->deletion().toast.show({ qm::UUID::random(),
            "Exported \u201CBuild Server\u201D to /home/user/Documents/Build Server.quillmoorarchive.", std::nullopt,
            false, std::filesystem::path("/home/user/Documents/Build Server.quillmoorarchive") });
        return window;
    }

    // The inspector's guest rows: a running Linux VM whose agent answered with its address (or not
    // yet), or is older than the one the application carries and offers the update; or a stopped
    // one with the agent's install steps open; or a running "Other" system, which has no agent.
    QWidget* inspectorGuest(
        bool running, bool hasAddress = true, bool olderAgent = false, bool userMode = false, bool other = false)
    {
        auto* window = sampleLibrary(SampleLibrary::Contents::sample, running ? "Work Desktop" : "Build Server");
        auto* sample = window->findChild<SampleLibrary*>();
        if (auto* splitter = window->findChild<QSplitter*>(QStringLiteral("libraryView")))
            splitter->setSizes({ 200, 10000, 320 });
        if (running && other) {
            auto work = sample->named("Work Desktop");
            auto config = *work->config();
            config.spec.guest = qm::GuestOS::other;
            config.osVersion = std::nullopt;
            config.tags.clear();
            work->saveConfig(config);
            if (auto machine = std::dynamic_pointer_cast<qm::SimulatedVirtualMachine>(work->runner()->displayMachine()))
                machine->endpoint = qm::VirtualMachine::Endpoint { "127.0.0.1", 40222 };
        } else if (running) {
            auto work = sample->named("Work Desktop");
            qm::LinuxAgentInfo info;
            info.agentVersion = olderAgent ? "0.9.4" : "1.0.0";
            info.os = "Debian GNU/Linux 13 (trixie)";
            qm::LinuxAgentServices::shared().updateInfo(work->id(), info);
            qm::LinuxAgentServices::shared().updateAddress(work->id(),
                hasAddress ? std::optional<std::string>(userMode ? "10.0.2.15" : "192.168.64.12") : std::nullopt);
            // User-mode networking: ssh reaches the guest through a port of this computer.
            if (auto machine = std::dynamic_pointer_cast<qm::SimulatedVirtualMachine>(work->runner()->displayMachine()))
                machine->endpoint
                    = userMode ? std::optional(qm::VirtualMachine::Endpoint { "127.0.0.1", 40222 }) : std::nullopt;
        } else {
            auto build = sample->named("Build Server");
            auto config = *build->config();
            config.setLinuxToolsDiscSetting(true);
            build->saveConfig(config);
        }
        sample->settle();
        window->inspector()->setItem(sample->named(running ? "Work Desktop" : "Build Server"));
        for (auto* button : window->inspector()->findChildren<QToolButton*>())
            if (button->text() == QStringLiteral("Install Quillmoor Agent")
                || button->text().startsWith("Update to ")) {
                button->click();
                break;
            }
        // The rows sit below the facts: the column shows from there down (from the agent's rows
        // when they are what the shot is for).
        auto* rows = window->inspector()->findChild<QWidget*>(
            olderAgent ? QStringLiteral("agentRows") : QStringLiteral("guestRows"));
        auto* scroll = window->inspector()->findChild<QScrollArea*>();
        if (rows && scroll)
            QTimer::singleShot(
                200, rows, [rows, scroll, olderAgent] { scroll->ensureWidgetVisible(rows, 0, olderAgent ? 360 : 40); });
        return window;
    }

    // The window's height for a tab: the tab bar and the tab's form.
    int settingsHeight(SettingsWindow::Tab tab)
    {
        return SettingsWindow::formHeight(tab) + 48;
    }
}

std::vector<Snapshot> snapshotCatalog(TarnwellThemeStore& store)
{
    auto four = SwitcherView::panelSize(4);
    auto none = SwitcherView::panelSize(0);
    int glassHeight = glassGalleryHeight();
    auto menuSize = statusMenuSize();
    auto updateMenuSize = statusMenuSize(true);
    auto helpSize = helpMenuSize();
    // A sample site root, so that the maker's links show as a deployment has them.
    auto aboutWindow = [] { return new AboutWindow(QStringLiteral("https://tarnwell.example/")); };
    int aboutHeight = std::unique_ptr<QWidget>(aboutWindow())->sizeHint().height();
    std::vector<Snapshot> shots {
        { QStringLiteral("Library"), QStringLiteral("Quillmoor"), 1100, 700,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, nullptr); }, { "nord", "paper" } },
        { QStringLiteral("LibraryGrid"), QStringLiteral("Quillmoor"), 1200, 760,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, "Work Desktop"); },
            { "nord", "paper", "midnight" } },
        { QStringLiteral("LibraryImporting"), QStringLiteral("Quillmoor"), 1200, 760, importingLibrary, {} },
        { QStringLiteral("LibraryInstallFailed"), QStringLiteral("Quillmoor"), 980, 700, installFailed, {} },
        { QStringLiteral("LibraryInspectorNarrow"), QStringLiteral("Quillmoor"), 1000, 900, narrowInspector, {} },
        // A template: its lock beside the name in the inspector.
        { QStringLiteral("LibraryInspectorTemplate"), QStringLiteral("Quillmoor"), 1100, 700,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, "Windows 11"); }, { "midnight" } },
        { QStringLiteral("LibraryInspectorStartProblem"), QStringLiteral("Quillmoor"), 1100, 900, inspectorStartProblem,
            {} },
        { QStringLiteral("LibraryInspectorLongDisc"), QStringLiteral("Quillmoor"), 1100, 900, inspectorLongDisc,
            { "midnight" } },
        { QStringLiteral("LibraryInspectorLongDiscWide"), QStringLiteral("Quillmoor"), 1400, 900, inspectorLongDisc,
            {} },
        { QStringLiteral("LibraryDeletionNotice"), QStringLiteral("Quillmoor"), 1100, 700, deletionNotice, {} },
        { QStringLiteral("LibraryExportNotice"), QStringLiteral("Quillmoor"), 1100, 700, exportNotice, {} },
        { QStringLiteral("LibraryInspectorConnect"), QStringLiteral("Quillmoor"), 1100, 900,
            [] { return inspectorGuest(true); }, { "nord", "paper" } },
        { QStringLiteral("LibraryInspectorConnectForwarded"), QStringLiteral("Quillmoor"), 1100, 900,
            [] { return inspectorGuest(true, true, false, true); }, {} },
        { QStringLiteral("LibraryInspectorConnectWaiting"), QStringLiteral("Quillmoor"), 1100, 900,
            [] { return inspectorGuest(true, false); }, { "nord", "paper" } },
        { QStringLiteral("LibraryInspectorConnectOther"), QStringLiteral("Quillmoor"), 1100, 900,
            [] { return inspectorGuest(true, false, false, true, true); }, {} },
        { QStringLiteral("LibraryInspectorAgentInstall"), QStringLiteral("Quillmoor"), 1100, 900,
            [] { return inspectorGuest(false); }, {} },
        { QStringLiteral("LibraryInspectorAgentUpdate"), QStringLiteral("Quillmoor"), 1100, 900,
            [] { return inspectorGuest(true, true, true); }, {} },
        { QStringLiteral("LibraryList"), QStringLiteral("Quillmoor"), 1200, 760,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, "Build Server", true); }, {} },
        { QStringLiteral("LibraryEmpty"), QStringLiteral("Quillmoor"), 1100, 700,
            [] { return sampleLibrary(SampleLibrary::Contents::empty, nullptr); }, {} },
        { QStringLiteral("LibraryDamaged"), QStringLiteral("Quillmoor"), 1200, 760,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, "Old Lab", true); }, {} },
        { QStringLiteral("LibraryInstalling"), QStringLiteral("Quillmoor"), 1200, 760,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, "Fedora Workstation"); }, {} },
        { QStringLiteral("LibraryPaused"), QStringLiteral("Quillmoor"), 1200, 760,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, "Alpine Edge", true); }, {} },
        { QStringLiteral("LibraryTag"), QStringLiteral("Work"), 1200, 760,
            [] {
                return sampleLibrary(
                    SampleLibrary::Contents::sample, "Windows 11", false, qm::SidebarItem::forTag("Lab"));
            },
            {} },
        { QStringLiteral("LibraryRemote"), QStringLiteral("Remote"), 1200, 760,
            [] { return RemoteSamples::library(false); }, {} },
        { QStringLiteral("LibraryRemoteList"), QStringLiteral("Remote"), 1200, 760,
            [] { return RemoteSamples::library(true); }, {} },
        { QStringLiteral("RemoteContextMenu"), QString(), 280, 240, RemoteSamples::contextMenu, {} },
        { QStringLiteral("LibraryNoResults"), QStringLiteral("Quillmoor"), 1100, 700,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, nullptr, false, std::nullopt, "zeppelin"); },
            {} },
        { QStringLiteral("LibraryDownloads"), QStringLiteral("Downloads"), 1100, 700,
            [] { return sampleLibrary(SampleLibrary::Contents::sample, nullptr, false, qm::SidebarItem::downloads()); },
            {} },
        { QStringLiteral("DownloadsEmpty"), QStringLiteral("Downloads"), 720, 480,
            [] { return DownloadsSamples::pane(DownloadsSamples::Contents::empty); }, {} },
        { QStringLiteral("DownloadsActive"), QStringLiteral("Downloads"), 720, 480,
            [] { return DownloadsSamples::pane(DownloadsSamples::Contents::downloading); }, {} },
        { QStringLiteral("DownloadsFinished"), QStringLiteral("Downloads"), 720, 480,
            [] { return DownloadsSamples::pane(DownloadsSamples::Contents::finished); }, {} },
        { QStringLiteral("LibraryStorage"), QStringLiteral("Storage"), 1100, 760,
            [] { return sampleStorageLibrary(false); }, { "nord" } },
        { QStringLiteral("LibraryStorageCloudImages"), QStringLiteral("Storage"), 1100, 760,
            [] { return sampleStorageLibrary(false, false, true); }, {} },
        { QStringLiteral("LibraryStorageTrash"), QStringLiteral("Storage"), 1100, 700,
            [] { return sampleStorageLibrary(false, true); }, {} },
        { QStringLiteral("LibraryStorageEmpty"), QStringLiteral("Storage"), 1100, 700,
            [] { return sampleStorageLibrary(true); }, {} },
        { QStringLiteral("SettingsLeftovers"), QStringLiteral("Settings"), 520, 420, sampleLeftoversSection, {} },
        { QStringLiteral("QuickPreview"), QStringLiteral("Work Desktop"), 752, 520, preview, {} },
        { QStringLiteral("VMSettingsGeneral"), QStringLiteral("Windows 11 Settings"), 760, 520,
            VMSettingsSamples::stoppedGeneral, { "nord" } },
        { QStringLiteral("VMSettingsDisplay"), QStringLiteral("Windows 11 Settings"), 760, 520,
            VMSettingsSamples::stoppedDisplay, {} },
        { QStringLiteral("VMSettingsSuspended"), QStringLiteral("Build Server Settings"), 760, 520,
            VMSettingsSamples::suspendedHardware, {} },
        { QStringLiteral("VMSettingsRunning"), QStringLiteral("Work Desktop Settings"), 760, 520,
            VMSettingsSamples::runningHardware, { "midnight" } },
        { QStringLiteral("VMSettingsKeyboard"), QStringLiteral("Work Desktop Settings"), 760, 520,
            VMSettingsSamples::runningKeyboard, {} },
        { QStringLiteral("VMSettingsNetwork"), QStringLiteral("Build Server Settings"), 760, 520,
            VMSettingsSamples::stoppedNetwork, {} },
        { QStringLiteral("IconPicker"), QString(), IconPicker::pickerWidth, 272, iconPicker, { "nord" } },
        { QStringLiteral("SettingsGeneral"), QStringLiteral("Settings"), 520,
            settingsHeight(SettingsWindow::Tab::general), [&store] { return settings(store); },
            { "rose-pine", "midnight" } },
        { QStringLiteral("SettingsAdvanced"), QStringLiteral("Settings"), 520,
            settingsHeight(SettingsWindow::Tab::advanced),
            [&store] { return settings(store, SettingsWindow::Tab::advanced); }, { "nord" } },
        { QStringLiteral("SettingsAdvancedInstalled"), QStringLiteral("Settings"), 520,
            settingsHeight(SettingsWindow::Tab::advanced), [&store] { return advancedSettings(store, false); },
            { "midnight" } },
        { QStringLiteral("SettingsAdvancedPackage"), QStringLiteral("Settings"), 520,
            settingsHeight(SettingsWindow::Tab::advanced), [&store] { return advancedSettings(store, true); }, {} },
        { QStringLiteral("SettingsAdvancedEngineFailed"), QStringLiteral("Settings"), 520,
            settingsHeight(SettingsWindow::Tab::advanced),
            [&store] {
                auto* window = advancedSettings(store, true, failedEngine());
                failedEngineQueue().drain();
                return window;
            },
            { "midnight" } },
        { QStringLiteral("SettingsAdvancedEngineNewer"), QStringLiteral("Settings"), 520,
            settingsHeight(SettingsWindow::Tab::advanced),
            [&store] { return advancedSettings(store, true, newerEngine()); }, {} },
        { QStringLiteral("SettingsInput"), QStringLiteral("Settings"), 520, settingsHeight(SettingsWindow::Tab::input),
            [&store] { return settings(store, SettingsWindow::Tab::input); }, { "solarized-light" } },
        { QStringLiteral("SettingsCapture"), QStringLiteral("Settings"), 520,
            settingsHeight(SettingsWindow::Tab::capture),
            [&store] { return settings(store, SettingsWindow::Tab::capture); }, { "midnight" } },
        { QStringLiteral("SettingsShellSections"), QStringLiteral("Settings"), 520, 480, shellSections, { "nord" } },
        { QStringLiteral("Switcher"), QString(), four.width(), four.height(), [] { return switcher(false); },
            { "solarized-light" } },
        { QStringLiteral("SwitcherNoCompositor"), QString(), four.width(), four.height(),
            [] { return switcher(false, true); }, {} },
        { QStringLiteral("SwitcherEmpty"), QString(), none.width(), none.height(), [] { return switcher(true); }, {} },
        { QStringLiteral("StatusMenu"), QString(), menuSize.width(), menuSize.height(), [] { return statusMenu(); },
            { "nord" } },
        { QStringLiteral("StatusMenuUpdate"), QString(), updateMenuSize.width(), updateMenuSize.height(),
            [] { return statusMenu(true); }, {} },
        { QStringLiteral("HelpMenu"), QString(), helpSize.width(), helpSize.height(), helpMenu, {} },
        { QStringLiteral("SettingsUpdates"), QStringLiteral("Settings"), 520,
            settingsHeight(SettingsWindow::Tab::advanced),
            [&store] { return settings(store, SettingsWindow::Tab::advanced, sampleUpdater()); }, {} },
        { QStringLiteral("UpdateAvailable"), QString(), 360, 120, updateAvailable, { "nord" } },
        { QStringLiteral("About"), QStringLiteral("About Quillmoor"), 340, aboutHeight, aboutWindow, { "rose-pine" } },
        { QStringLiteral("Troubleshooting"), QStringLiteral("Troubleshooting"), 480, 560, troubleshooting,
            { "rose-pine" } },
        { QStringLiteral("KeyboardShortcuts"), QStringLiteral("Keyboard Shortcuts"),
            KeyboardShortcutsWindow::contentSize.width(), KeyboardShortcutsWindow::contentSize.height(),
            keyboardShortcuts, { "nord" } },
        { QStringLiteral("ProblemReport"), QStringLiteral("Report a Problem"), ProblemReportWindow::size.width(),
            ProblemReportWindow::size.height(), problemReport, { "solarized-light" } },
        { QStringLiteral("GlassGallery"), QStringLiteral("Glass"), 640, glassHeight,
            [] { return new SoftGlassCatalog; }, { "nord", "paper" } },
        { QStringLiteral("Components"), QStringLiteral("Components"), 620, 560, components,
            { "rose-pine", "midnight" } },
        { QStringLiteral("AppearanceSettings"), QStringLiteral("Appearance"), 520, 360,
            [&store] { return appearance(store); }, { "graphite", "solarized-dark" } },
        { QStringLiteral("DeletePrompt"), QStringLiteral("Delete"), 500, 285, deletePrompt, { "nord" } },
        { QStringLiteral("ArchiveImport"), QString(), 360, 150, [] { return archiveImport(0.42); }, { "nord" } },
        { QStringLiteral("ArchiveImportWaiting"), QString(), 360, 150, [] { return archiveImport(std::nullopt); }, {} },
        { QStringLiteral("VMWindowStopped"), QStringLiteral("Work Desktop"), 960, 640,
            [] { return sampleVMWindow(QStringLiteral("stopped")); }, {} },
        { QStringLiteral("VMWindowStarting"), QStringLiteral("Work Desktop"), 960, 640,
            [] { return sampleVMWindow(QStringLiteral("starting")); }, {} },
        { QStringLiteral("VMWindowStartProblem"), QStringLiteral("Work Desktop"), 960, 640,
            [] { return sampleVMWindow(QStringLiteral("problem")); }, { "nord" } },
        { QStringLiteral("VMWindowInstaller"), QStringLiteral("Work Desktop"), 960, 640,
            [] { return sampleVMWindow(QStringLiteral("installer")); }, {} },
        { QStringLiteral("VMWindowRecovery"), QStringLiteral("Work Desktop"), 960, 640,
            [] { return sampleVMWindow(QStringLiteral("recovery")); }, {} },
        { QStringLiteral("VMWindowInstalling"), QStringLiteral("Work Desktop"), 960, 640,
            [] { return sampleVMWindow(QStringLiteral("installing")); }, {} },
        { QStringLiteral("VMWindowSetupDiscs"), QStringLiteral("Work Desktop"), 960, 640,
            [] { return sampleVMWindow(QStringLiteral("setup")); }, {} },
        { QStringLiteral("LibrarySnapshotsTab"), QStringLiteral("Quillmoor"), 1200, 760,
            [] { return snapshotsLibrary(true, false); }, { "nord" } },
        { QStringLiteral("LibrarySnapshotsTabEmpty"), QStringLiteral("Quillmoor"), 1200, 760,
            [] { return snapshotsLibrary(false, false); }, {} },
        { QStringLiteral("LibrarySnapshots"), QStringLiteral("Snapshots"), 1200, 760,
            [] { return snapshotsLibrary(true, true); }, { "paper" } },
        { QStringLiteral("LibrarySnapshotsEmpty"), QStringLiteral("Snapshots"), 1100, 700,
            [] { return snapshotsLibrary(false, true); }, {} },
        { QStringLiteral("ConsoleWindowOutput"), QStringLiteral("Build Server — Console"), 760, 520,
            [] { return sampleConsoleWindow(QStringLiteral("output")); }, {} },
        { QStringLiteral("ConsoleWindowNoSerialConsole"), QStringLiteral("Build Server — Console"), 760, 520,
            [] { return sampleConsoleWindow(QStringLiteral("none")); }, {} },
        { QStringLiteral("VMWindowDisposable"), QStringLiteral("Work Desktop"), 960, 640,
            [] { return sampleDisposableVMWindow(); }, {} },
        { QStringLiteral("VMWindowActivity"), QStringLiteral("Work Desktop"), 960, 640,
            [] { return sampleBusyVMWindow(); }, {} },
        { QStringLiteral("RemovableMediaMenu"), QStringLiteral("CD/DVD"), 320, 240,
            [] { return sampleRemovableMediaMenu(); }, {} },
        { QStringLiteral("ScreenshotPrivacySettings"), QStringLiteral("Settings"), 520, 220,
            [] { return sampleScreenshotPrivacySection(true); }, {} },
        { QStringLiteral("VMKeyboardSettings"), QStringLiteral("Keyboard"), 480, 380,
            [] { return sampleVMKeyboardSection(); }, {} },
        { QStringLiteral("KeyComboRecorder"), QStringLiteral("Add Keys"), 340, 200,
            [] { return sampleKeyComboRecorder(false); }, {} },
        { QStringLiteral("KeyComboRecorderDuplicate"), QStringLiteral("Add Keys"), 340, 200,
            [] { return sampleKeyComboRecorder(true); }, {} },
        { QStringLiteral("CaptureThumbnail"), QString(), 252, 170, [] { return sampleCaptureThumbnail(false); }, {},
            false },
        { QStringLiteral("CaptureThumbnailMovie"), QString(), 252, 170, [] { return sampleCaptureThumbnail(true); },
            {} },
        { QStringLiteral("SharingPopover"), QString(), 360, 330, [] { return sampleSharingPopover(false); }, {} },
        { QStringLiteral("SharingPopoverEngine"), QString(), 360, 240, [] { return sampleSharingPopover(true); }, {} },
    };
    for (auto& shot : newVMSnapshots())
        shots.push_back(std::move(shot));
    for (auto& shot : vmEditorSnapshots())
        shots.push_back(std::move(shot));
    for (auto& shot : reclaimSnapshots())
        shots.push_back(std::move(shot));
    for (auto& shot : remoteMachineEditorSnapshots())
        shots.push_back(std::move(shot));
    for (auto& shot : onboardingSnapshots())
        shots.push_back(std::move(shot));
    return shots;
}

}
