/*
 * Builds two widgets over made-up storage figures: a library window opened on its storage page,
 * and a settings page holding the leftovers section. The figures are set directly on the storage
 * and leftover models; only the downloads card is fed through real files, written into the
 * sample's image cache. Each builder creates a SampleLibrary first, because the models come from
 * it, and then makes it a child of the returned widget, which thereby owns it.
 */
#include "Quillmoor/Samples/StorageSamples.h"

#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Samples/SampleLibrary.h"
#include "Quillmoor/Shell/MainMenu.h"
#include "Quillmoor/Storage/LeftoversSection.h"
#include "Quillmoor/Storage/StorageView.h"
#include "QuillmoorKit/AppModel/LeftoverCleanupModel.h"
#include "QuillmoorKit/AppModel/StorageModel.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <fstream>

namespace quillmoor {

namespace {

    using namespace std::chrono_literals;

    // Five of the arguments have the same type, so a swapped pair still compiles: the order is
    // allocated, configured, snapshots, saved state, other, all in bytes.
    qm::BundleUsage usage(
        int64_t disk, int64_t configured, int64_t snapshots, int64_t saved, int64_t other, bool shares = false)
    {
        qm::BundleUsage made;
        made.diskAllocated = disk;
        made.diskConfigured = configured;
        made.snapshots = snapshots;
        made.savedState = saved;
        made.other = other;
        made.mayShareBlocks = shares;
        return made;
    }

    qm::LeftoverReport sampleReport(const std::filesystem::path& root)
    {
        qm::LeftoverReport report;
        report.items = {
            { qm::LeftoverItem::Kind::installer, "Fedora Workstation 40", "Installed a VM that no longer exists",
                { root / "Images/Fedora-40.iso" }, 2'300'000'000 },
            { qm::LeftoverItem::Kind::installer, "ubuntu-22.04-live-server-amd64.iso", "Not used by any VM",
                { root / "Images/ubuntu-22.04-live-server-amd64.iso" }, 1'900'000'000 },
            { qm::LeftoverItem::Kind::disposableCopy, "Work Desktop", "Left by a run that didn't finish",
                { root / "Disposable/1F2E" }, 640'000'000 },
            { qm::LeftoverItem::Kind::engineRunRecord, "Old Lab", "From an engine run that has ended",
                { root / "EngineRuns/9A1C.json" }, 4096 },
        };
        report.preferences.removedKeys = { "vmWindow.fullScreen.0E0C", "connect.sshUser.0E0C" };
        return report;
    }

    // The page over fixed numbers: measuring never starts, so the picture is the same every run.
    StorageView* samplePage(SampleLibrary* sample, bool empty, bool cloudImagesOnly)
    {
        auto model = sample->model();
        auto storage = qm::StorageModel::make(model);
        auto leftovers = qm::LeftoverCleanupModel::make(model);
        qm::StorageOverview overview;
        // `empty` wins over `cloudImagesOnly`. With only cloud images both totals are 171 MB, so
        // nothing else is left in the cache; otherwise 4,700 MB less 171 MB leaves 4,529 MB of
        // other files.
        overview.cacheBytes = empty ? 0 : cloudImagesOnly ? 171'000'000 : 4'700'000'000;
        overview.cloudImageBytes = empty ? 0 : 171'000'000;
        overview.volume = { 118'000'000'000, 494'000'000'000 };
        if (!empty) {
            const std::pair<const char*, qm::BundleUsage> sizes[] = {
                { "Work Desktop",
                    usage(38'400'000'000, 80'000'000'000, 6'100'000'000, 4'300'000'000, 210'000'000, true) },
                { "Windows 11", usage(52'700'000'000, 64'000'000'000, 0, 0, 96'000'000) },
                { "Build Server", usage(12'900'000'000, 40'000'000'000, 1'200'000'000, 0, 54'000'000) },
                { "Alpine Edge", usage(1'100'000'000, 8'000'000'000, 0, 2'000'000'000, 8'000'000) },
            };
            // Each entry carries the id of the library's own item, so the item is looked up by
            // name first; a name the sample doesn't hold is left out.
            for (auto& [name, measured] : sizes)
                if (auto item = sample->named(name))
                    overview.entries.push_back({ item->id(), name, measured });
            // A VM deleted since the last measurement.
            overview.entries.push_back(
                { qm::UUID::random(), "Old Lab", usage(6'200'000'000, 20'000'000'000, 0, 0, 0) });
            // Times count back from now, so the ages stay at 50 hours and nine days whenever the
            // run happens. The two entries differ in presence, which brings both states into the
            // picture.
            storage->trashed.set({
                { { "Ubuntu Test", "/home/user/.local/share/Trash/files/Ubuntu Test.quillmoor", "", 9'800'000'000,
                      std::chrono::system_clock::now() - 50h },
                    qm::TrashPresence::present },
                { { "Kali Scratch", "/home/user/.local/share/Trash/files/Kali Scratch.quillmoor", "", 3'100'000'000,
                      std::chrono::system_clock::now() - 24h * 9 },
                    qm::TrashPresence::unknown },
            });
            leftovers->report.set(sampleReport(sample->folder()));
            // Two files in the sample's image cache for the Downloaded Images card.
            auto cache = model->installs()->cache().root;
            // std::ofstream doesn't create folders, so this one has to exist before the files are
            // opened. Each stream below is a temporary that closes at the end of its statement,
            // which puts the text on disk before the refresh.
            std::filesystem::create_directories(cache);
            if (!cloudImagesOnly) {
                std::ofstream(cache / "debian-12.5.0-amd64-netinst.iso") << "iso";
                std::ofstream(cache / "alpine-virt-3.19.1-x86_64.iso.download") << "partial";
            }
        }
        storage->overview.set(overview);
        auto* page = new StorageView(model, storage, leftovers);
        page->scansWhenShown = false;
        if (!empty && !cloudImagesOnly && page->downloads()) {
            page->downloads()->refresh(true);
            // The first wait needs a file to find, which is why the condition above excludes the
            // two cases where none was written. The second lets the scan finish, so the list is
            // complete when the page is rebuilt.
            sample->settle([page] { return !page->downloads()->images().empty(); });
            sample->settle([page] { return page->downloads()->scanning().isDone(); });
        }
        page->rebuild();
        return page;
    }

}

QWidget* sampleStorageLibrary(bool empty, bool scrolledToEnd, bool cloudImagesOnly)
{
    auto* sample = new SampleLibrary(empty ? SampleLibrary::Contents::empty : SampleLibrary::Contents::sample);
    LibraryHooks hooks;
    hooks.makeStoragePage = [sample, empty, scrolledToEnd, cloudImagesOnly] {
        auto* page = samplePage(sample, empty, cloudImagesOnly);
        // The scroll range is known only after layout, hence the delay. With `page` as context,
        // the timer's call is dropped if the page is deleted first.
        if (scrolledToEnd)
            QTimer::singleShot(300, page, [page] {
                if (auto* scroll = page->findChild<QScrollArea*>())
                    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            });
        return page;
    };
    auto* window = new LibraryWindow(sample->model(), hooks);
    sample->setParent(window);
    static qm::MemoryPreferences store;
    buildMainMenu(window->menuBar(), store, {});
    window->setSidebarSelection(qm::SidebarItem::storage());
    sample->settle();
    return window;
}

QWidget* sampleLeftoversSection()
{
    auto* sample = new SampleLibrary(SampleLibrary::Contents::empty);
    auto leftovers = qm::LeftoverCleanupModel::make(sample->model());
    leftovers->report.set(sampleReport(sample->folder()));
    leftovers->lastResult.set("Cleaned up \u2014 freed 1.2 GB");
    auto* page = new SettingsPage;
    auto* section = new StorageSettingsSection(leftovers, page);
    page->addSection(section);
    page->finish();
    sample->setParent(page);
    // front() on an empty list is undefined, so a section without groups is left as it is.
    if (auto rows = section->groupRows(); !rows.empty())
        rows.front()->setExpanded(true);
    return page;
}

}
