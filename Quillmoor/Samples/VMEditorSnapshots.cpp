/*
 * Turns sample VMs into catalogue entries whose widgets are built only when an entry's `make` is
 * called. Most builders follow one path: diskItem() writes a bundle with an edited configuration,
 * startForever() is applied where the picture needs a running VM, and only then is the editor made
 * over the item. The drive sheets need no VM, and the whole-window entries go through
 * VMSettingsSamples instead. The temporary folder and the window host are function-local statics,
 * shared by the builders that use them.
 */
#include "Quillmoor/Samples/VMEditorSnapshots.h"

#include "Platform/Core/Preferences.h"
#include "Quillmoor/Samples/SampleLibrary.h"
#include "Quillmoor/Samples/VMSettingsSamples.h"
#include "Quillmoor/Samples/VMWindowSamples.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "Quillmoor/VMSettings/DriveSheetDialog.h"
#include "Quillmoor/VMSettings/DrivesSection.h"
#include "Quillmoor/VMSettings/NetworkCardsSection.h"
#include "Quillmoor/VMSettings/PortForwardsSection.h"
#include "Quillmoor/VMSettings/RecoveryBadge.h"
#include "Quillmoor/VMSettings/SharedFoldersEditor.h"
#include "Quillmoor/VMSettings/VMSettingsView.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Engine/QEMUGuestOptions.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/VMEditors/DriveSheetInput.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"

#include <QDir>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <fstream>
#include <unistd.h>

namespace quillmoor {

namespace fs = std::filesystem;

namespace {

    // Sample packages live in one folder for the whole run.
    const fs::path& sampleFolder()
    {
        // Created on the first call and removed with everything in it when the program exits
        // normally. `path` is static as well, so the returned reference stays valid until then.
        static QTemporaryDir folder;
        static const fs::path path = folder.path().toStdString();
        return path;
    }

    // Takes the configuration and runner of a sample item and puts a new bundle on disk under
    // them. `edit` runs after the guest and the 64 GB disk are set, so it can override both, and
    // before the bundle is created, so its changes are part of what create() receives.
    std::shared_ptr<qm::VMItem> diskItem(
        const QString& name, qm::GuestOS guest, std::function<void(qm::VMConfig&)> edit)
    {
        auto sample = sampleVMItem(name);
        auto config = *sample->config();
        config.spec.guest = guest;
        config.spec.diskGB = 64;
        edit(config);
        // Each appearance draws its own copy.
        static int made = 0;
        // The counter keeps items of the same name apart: a first and a second "Cards" could land
        // in 1/Cards.quillmoor and 2/Cards.quillmoor.
        auto folder = sampleFolder() / std::to_string(++made);
        fs::create_directories(folder);
        auto bundle = qm::VMBundle::create(config, folder / (name.toStdString() + ".quillmoor"));
        return qm::VMItem::make(config.id, { bundle, config, std::nullopt }, sample->runner());
    }

    // Gives a file a large size without writing its content. resize_file() needs an existing file,
    // so an empty one is created and closed first; where the file system supports sparse files,
    // the added length takes up almost no space. A file already at `path` loses its content.
    void sparseFile(const fs::path& path, uintmax_t size)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path).close();
        fs::resize_file(path, size);
    }

    // A page as the settings window shows it, white space included.
    QWidget* editorPage(QWidget* content)
    {
        auto* holder = new QWidget;
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(20, 16, 20, 20);
        column->addWidget(content);
        // The stretch takes the spare height, which keeps the content at the top. In a 620 by 460
        // picture the margins leave it 580 by 424.
        column->addStretch(1);
        return holder;
    }

    // Static because the widgets are given this host or its prompter and live on after their
    // builder has returned.
    FixedWindowHost& host()
    {
        static FixedWindowHost fixed;
        return fixed;
    }

    QWidget* drives(bool running)
    {
        static qm::MemoryPreferences preferences;
        auto item = diskItem(running ? QStringLiteral("Build Server") : QStringLiteral("Work Desktop"),
            qm::GuestOS::linux, [](qm::VMConfig& config) {
                config.setDrives({
                    qm::DriveConfig(
                        qm::UUID::random(), qm::DriveKind::disk, qm::DriveSource::bundle, "Data.img", false, {}),
                    qm::DriveConfig(qm::UUID::random(), qm::DriveKind::cdrom, qm::DriveSource::external,
                        "/home/ann/Downloads/debian-12.8.0-amd64-netinst.iso", true, qm::DriveInterface::usb),
                    qm::DriveConfig(qm::UUID::random(), qm::DriveKind::disk, qm::DriveSource::network,
                        "nbd://storage.lan:10809/scratch", true, qm::DriveInterface::virtio),
                });
            });
        // The path comes from the bundle, so this has to follow diskItem(). It puts a 32 GB file
        // behind the "Data.img" drive before the VM is started and the section is built.
        sparseFile(item->bundle().url() / "Drives" / "Data.img", 32'000'000'000);
        if (running)
            startForever(item);
        auto* section = new DrivesSection(item, host(), preferences);
        section->setShowsAdvanced(!running);
        return section;
    }

    // `text` is a number for a blank disk and plain field text for the other kinds. Text that
    // isn't a number would become 0 through toInt(), and the spin box limits whatever it is given
    // to its own range.
    QWidget* sheet(qm::DriveSheet kind, const QString& text)
    {
        auto* dialog = new DriveSheetDialog(kind, 412, qm::defaultDriveChecks());
        if (kind == qm::DriveSheet::blank)
            dialog->sizeField()->setValue(text.toInt());
        else
            dialog->textField()->setText(text);
        return dialog;
    }

    QWidget* networkCards(bool running)
    {
        auto item = diskItem(running ? QStringLiteral("Cards Running") : QStringLiteral("Cards"), qm::GuestOS::linux,
            [running](qm::VMConfig& config) {
                config.addNetworkCard(qm::NetworkCardMode::nat());
                config.addNetworkCard(qm::NetworkCardMode::vmNetwork());
                if (running) {
                    // This is a copy of the list, so the change counts only once it is set back.
                    // The two cards added above are what make index 1 valid; giving both the same
                    // MAC address puts a duplicate into the running picture.
                    auto cards = *config.networkCards();
                    cards[1].macAddress = cards[0].macAddress;
                    config.setNetworkCards(cards);
                }
            });
        if (running)
            startForever(item);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(14);
        layout->addWidget(new NetworkModeRow(item, host().prompter()));
        layout->addWidget(new NetworkCardsSection(item, host().prompter()));
        return editorPage(column);
    }

    QWidget* portForwards(bool windows)
    {
        auto item = diskItem(windows ? QStringLiteral("Windows 11") : QStringLiteral("Engine Linux"),
            windows ? qm::GuestOS::windows : qm::GuestOS::linux, [windows](qm::VMConfig& config) {
                // Stored ahead of the early return, so the page without rules is also for a VM on
                // the QEMU engine.
                qm::VMRunEngines::store(qm::VMRunEngine::qemu, config);
                if (!windows)
                    return;
                qm::QEMUGuestOptions options;
                using Rule = qm::QEMUPortForwardRule;
                // The second and third rules both use TCP port 8080, leading to 80 and 8000, so
                // the list contains a clash. The fourth is the only UDP rule and has 0 where those
                // two have 8080.
                options.portForwards = {
                    Rule::newRule(3389, Rule::TransportProtocol::tcp, {}),
                    { qm::UUID::random(), Rule::TransportProtocol::tcp, 8080, 80 },
                    { qm::UUID::random(), Rule::TransportProtocol::tcp, 8080, 8000 },
                    { qm::UUID::random(), Rule::TransportProtocol::udp, 0, 53 },
                };
                options.store(config);
            });
        if (windows)
            startForever(item);
        return editorPage(new PortForwardsSection(item));
    }

    QWidget* sharedFolders(bool withFolders)
    {
        auto home = QDir::homePath().toStdString();
        auto item = diskItem(withFolders ? QStringLiteral("Shares") : QStringLiteral("No Shares"), qm::GuestOS::linux,
            [withFolders](qm::VMConfig& config) {
                if (!withFolders)
                    return;
                auto projects = sampleFolder() / "Projects";
                // The first share points at a folder that exists; the second path is only named
                // here, and nothing in this function creates it.
                fs::create_directories(projects);
                config.sharedFolders = {
                    { qm::UUID::random(), projects.string(), false, std::nullopt },
                    { qm::UUID::random(), "/srv/photos/2026 Holiday in the Mountains", true, std::nullopt },
                };
            });
        if (withFolders)
            startForever(item);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(new SharedFoldersEditor(item));
        auto* hint = new SharedFoldersGuestHint(item);
        hint->setShowsMountCommands(withFolders);
        layout->addWidget(hint);
        return editorPage(column);
    }

    // The whole settings window of a sample VM on one of the editors' sections.
    QWidget* inWindow(const char* vm, qm::VMSettingsSection section)
    {
        // The VM comes from a new sample library, not from diskItem(), so "Build Server" here and
        // the one in drives(true) are separate items with their own configurations.
        return VMSettingsSamples::settings(vm, section);
    }

    QWidget* recoveryHelp()
    {
        auto item = sampleVMItem(QStringLiteral("macOS Recovery"));
        return new RecoveryHelp(item, [] { return nullptr; }, {});
    }

}

std::vector<Snapshot> vmEditorSnapshots()
{
    // The fields are name, title, width, height, builder and extra themes; `showsText` is left out
    // and stays true. The lambdas capture nothing, so entries can be copied freely and made in any
    // order, and each call builds a new widget.
    return {
        { QStringLiteral("VMSettingsDrives"), QStringLiteral("Drives"), 620, 560, [] { return drives(false); }, {} },
        { QStringLiteral("VMSettingsDrivesRunning"), QStringLiteral("Drives"), 620, 460, [] { return drives(true); },
            { "nord" } },
        { QStringLiteral("DriveSheetBlank"), QStringLiteral("New Blank Disk"), 420, 170,
            [] { return sheet(qm::DriveSheet::blank, QStringLiteral("32")); }, {} },
        { QStringLiteral("DriveSheetBlankTooLarge"), QStringLiteral("New Blank Disk"), 420, 170,
            [] { return sheet(qm::DriveSheet::blank, QStringLiteral("5000")); }, {} },
        { QStringLiteral("DriveSheetNetworkProblem"), QStringLiteral("Add Network Disk"), 420, 200,
            [] { return sheet(qm::DriveSheet::network, QStringLiteral("https://example.com/disk")); }, {} },
        { QStringLiteral("DriveSheetPhysical"), QStringLiteral("Add Physical Disk"), 420, 200,
            [] { return sheet(qm::DriveSheet::physical, QString()); }, {} },
        { QStringLiteral("VMSettingsNetworkCards"), QStringLiteral("Network"), 620, 420,
            [] { return networkCards(false); }, {} },
        { QStringLiteral("VMSettingsNetworkCardsRunning"), QStringLiteral("Network"), 620, 420,
            [] { return networkCards(true); }, {} },
        { QStringLiteral("VMSettingsPortForwards"), QStringLiteral("Network"), 620, 480,
            [] { return portForwards(true); }, {} },
        { QStringLiteral("VMSettingsPortForwardsEmpty"), QStringLiteral("Network"), 620, 320,
            [] { return portForwards(false); }, {} },
        { QStringLiteral("VMSettingsSharedFolders"), QStringLiteral("Sharing"), 620, 460,
            [] { return sharedFolders(true); }, {} },
        { QStringLiteral("VMSettingsSharedFoldersEmpty"), QStringLiteral("Sharing"), 620, 240,
            [] { return sharedFolders(false); }, {} },
        { QStringLiteral("VMSettingsWindowDrives"), QStringLiteral("Build Server Settings"), 760, 560,
            [] { return inWindow("Build Server", qm::VMSettingsSection::drives); }, {} },
        { QStringLiteral("VMSettingsWindowNetwork"), QStringLiteral("Build Server Settings"), 760, 560,
            [] { return inWindow("Build Server", qm::VMSettingsSection::network); }, {} },
        { QStringLiteral("VMSettingsWindowEngineNetwork"), QStringLiteral("Windows 11 Settings"), 760, 560,
            [] { return inWindow("Windows 11", qm::VMSettingsSection::network); }, {} },
        { QStringLiteral("VMSettingsWindowSharing"), QStringLiteral("Work Desktop Settings"), 760, 560,
            [] { return inWindow("Work Desktop", qm::VMSettingsSection::sharing); }, {} },
        { QStringLiteral("RecoveryHelp"), QString(), 340, 280, [] { return recoveryHelp(); }, {} },
    };
}

}
