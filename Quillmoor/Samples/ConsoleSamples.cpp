#include "Quillmoor/Samples/ConsoleSamples.h"

#include "Quillmoor/Samples/VMWindowSamples.h"
#include "Quillmoor/VMWindow/ConsoleWindow.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/SharingPopover.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/RemovableMedia/RemovableMedia.h"
#include "QuillmoorKit/Runtime/VMActivity.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/SerialConsole/SerialConsoleHub.h"

#include <QDir>
#include <QFile>

namespace quillmoor {

std::shared_ptr<qm::VMItem> sampleConsoleItem(const QString& name, bool serialConsole)
{
    auto item = sampleVMItem(name);
    auto config = *item->config();
    config.setSerialConsole(serialConsole);
    item->update(qm::LibraryEntry { item->bundle(), config, std::nullopt });
    return item;
}

QWidget* sampleConsoleWindow(const QString& kind)
{
    bool output = kind == QLatin1String("output");
    auto item = sampleConsoleItem(QStringLiteral("Build Server"), output);
    if (output) {
        auto log = qm::SerialConsoleHub::shared().log(item->id());
        log->appendLine("Started Dec 17, 2026, 9:41 PM");
        log->append("\x1b[0m\x1b[?25l[    0.000000] Linux version 6.1.0-28-arm64 (debian-kernel@lists.debian.org)\r\n"
                    "[    0.000000] Machine model: linux,dummy-virt\r\n"
                    "[    0.412881] virtio_console virtio2: hvc0 registered\r\n"
                    "[    1.027315] EXT4-fs (vda2): mounted filesystem with ordered data mode.\r\n"
                    "[  \x1b[32mOK\x1b[0m  ] Started \x1b[1mOpenSSH server daemon\x1b[0m.\r\n"
                    "[  \x1b[32mOK\x1b[0m  ] Reached target \x1b[1mMulti-User System\x1b[0m.\r\n\r\n"
                    "Debian GNU/Linux 12 build-server hvc0\r\n\r\n"
                    "build-server login: ");
    }
    static qm::MemoryPreferences preferences;
    auto* window = new ConsoleWindowController(item, {}, preferences);
    window->setWindowFlags(Qt::Widget);
    return window;
}

QWidget* sampleDisposableVMWindow()
{
    static FixedWindowHost host;
    static qm::MemoryPreferences preferences;
    host.disposable = true;
    auto item = sampleVMItem(QStringLiteral("Work Desktop"));
    auto* window = new VMWindowController(item, host, preferences);
    window->setWindowFlags(Qt::Widget);
    return window;
}

QWidget* sampleBusyVMWindow()
{
    static FixedWindowHost host;
    static qm::MemoryPreferences preferences;
    static qm::VMActivity activity;
    host.activityRegistry = &activity;
    auto item = sampleVMItem(QStringLiteral("Work Desktop"));
    activity.begin(item->id(), "Cloning “Work Desktop”…", true);
    activity.update(item->id(), std::nullopt, 0.42);
    auto* window = new VMWindowController(item, host, preferences);
    window->setWindowFlags(Qt::Widget);
    return window;
}

QWidget* sampleRemovableMediaMenu()
{
    static FixedWindowHost host;
    static qm::MemoryPreferences preferences;
    // Real files, so the recent discs are offered.
    auto folder = QDir::temp().filePath(QStringLiteral("quillmoor-sample-discs"));
    QDir().mkpath(folder);
    std::vector<std::string> discs;
    for (auto name : { "debian-12.8.0-arm64-netinst.iso", "ubuntu-24.04.1-live-server-arm64.iso", "tools.iso" }) {
        auto path = folder + QLatin1Char('/') + QLatin1String(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        discs.push_back(path.toStdString());
    }
    preferences.remove(qm::RecentDiscs::defaultsKey);
    for (auto it = discs.rbegin(); it != discs.rend(); ++it)
        qm::RemovableMedia::rememberRecentDisc(preferences, *it);
    auto item = sampleVMItem(QStringLiteral("Build Server"));
    auto config = *item->config();
    config.installerMedia = qm::AttachedMedia { discs[0], true };
    item->update(qm::LibraryEntry { item->bundle(), config, std::nullopt });
    auto* menu = new RemovableMediaMenu(item, nullptr, host, preferences);
    // The menu holds its VM weakly; the sample keeps it.
    static std::vector<std::shared_ptr<qm::VMItem>> kept;
    kept.push_back(item);
    menu->setWindowFlags(Qt::Widget);
    return menu;
}

QWidget* sampleSharingPopover(bool engine)
{
    auto item = sampleVMItem(QStringLiteral("Work Desktop"));
    auto config = *item->config();
    config.clipboardSharing = true;
    if (engine) {
        qm::VMRunEngines::store(qm::VMRunEngine::qemu, config);
    } else {
        // Real folders, so the rows show no warning.
        auto shared = QDir::temp().filePath(QStringLiteral("quillmoor-sample-shares"));
        for (auto name : { "Projects", "Photos" }) {
            auto path = shared + QLatin1Char('/') + QLatin1String(name);
            QDir().mkpath(path);
            config.sharedFolders.push_back(
                { qm::UUID::random(), path.toStdString(), std::string_view(name) == "Photos", std::nullopt });
        }
    }
    item->update(qm::LibraryEntry { item->bundle(), config, std::nullopt });
    return new SharedFoldersPopoverContent(item);
}

}
