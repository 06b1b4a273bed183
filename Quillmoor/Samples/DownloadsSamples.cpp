#include "Quillmoor/Samples/DownloadsSamples.h"

#include "Quillmoor/Library/DownloadsPane.h"
#include "Quillmoor/Samples/SampleLibrary.h"

#include <QMenu>
#include <filesystem>
#include <fstream>

namespace quillmoor::DownloadsSamples {

namespace {

    // A file of the given size that takes next to no room.
    void downloadsSampleFile(const std::filesystem::path& file, int64_t size, const std::string& start = "data")
    {
        std::ofstream(file) << start;
        std::filesystem::resize_file(file, uintmax_t(size));
    }

}

QWidget* pane(Contents contents)
{
    auto* sample = new SampleLibrary(
        contents == Contents::downloading ? SampleLibrary::Contents::sample : SampleLibrary::Contents::empty);
    auto& model = sample->model();
    auto cache = model->installs()->cache().root;
    std::filesystem::create_directories(cache);
    if (contents == Contents::downloading) {
        auto installs = model->installs();
        // Both run: the coordinator holds a task for each, so neither is listed as paused too.
        for (auto* name : { "Fedora Workstation", "Alpine Edge" })
            if (auto item = sample->named(name)) {
                installs->setPaused(item->id(), false);
                installs->tasks[item->id()] = nullptr;
            }
        if (auto alpine = sample->named("Alpine Edge"))
            installs->phases.modify([&](auto& phases) {
                phases[alpine->id()] = qm::InstallPhase::downloading({ 412'000'000, std::nullopt, 6'200'000, {} });
            });
        downloadsSampleFile(cache / "debian-12.7.0-amd64-netinst.iso", 658'505'728);
    } else if (contents == Contents::finished) {
        downloadsSampleFile(cache / "debian-12.7.0-amd64-netinst.iso", 658'505'728);
        downloadsSampleFile(cache / "UniversalMac_15.1_Restore.ipsw", 15'112'000'000);
        std::ofstream(cache / "ubuntu-24.04.1-desktop-amd64.iso.download") << std::string(1 << 20, 'x');
        std::ofstream(cache / "ubuntu-24.04.1-desktop-amd64.iso.download.json") << "{}";
    }
    static const LibraryHooks hooks;
    auto* pane = new DownloadsPane(model, hooks);
    sample->setParent(pane);
    pane->downloads().refresh(true);
    sample->settle();
    pane->rebuild();
    if (contents == Contents::finished) {
        // The first image's menu, drawn inside the pane where a right click opens it.
        auto* menu = pane->contextMenu(1, pane);
        if (menu) {
            menu->setWindowFlags(Qt::Widget);
            menu->adjustSize();
            auto row = pane->listView()->visualRect(pane->listModel()->index(1));
            menu->move(pane->listView()->mapTo(pane, row.center() + QPoint(40, 8)));
            menu->show();
        }
    }
    return pane;
}

}
