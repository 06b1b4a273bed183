// The library window over 1,000 VMs against the same window over 10, in interleaved rounds:
//  - launch: load the library into a model, make the window and paint it once (the shelf included),
//    up to that first paint: tearing the window down again is not timed;
//  - reload: one package's configuration changes on disk, the library reloads what the library
//    watcher names (that package), the shelf repaints; and the same with a full reload, as where
//    the watcher can't say what changed.
// A ratio near 1 means the work doesn't grow with the library; the goals are a first paint under
// 1 s with 1,000 VMs, and a reload of one changed VM under 20 ms that repaints only its entry.
//   LibraryWindowBench [rounds]
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/ShelfModel.h"
#include "Quillmoor/Library/ShelfView.h"
#include "Quillmoor/Samples/SampleLibrary.h"
#include "QuillmoorKit/Bundles/LibraryWatcher.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "bench/BenchSupport.h"

#include <QApplication>
#include <cstdio>
#include <memory>
#include <optional>

using namespace quillmoor;

namespace {

struct Shelf {
    std::unique_ptr<SampleLibrary> library;
    std::unique_ptr<LibraryWindow> window;
};

// From packages on disk to a painted window.
Shelf launch(const std::filesystem::path& folder)
{
    Shelf shelf;
    shelf.library = std::make_unique<SampleLibrary>(folder);
    shelf.window = std::make_unique<LibraryWindow>(shelf.library->model(), LibraryHooks {});
    shelf.window->resize(1200, 760);
    shelf.window->show();
    QApplication::processEvents();
    // Renders now, shelf included, as the first expose would.
    qm::bench::require(!shelf.window->grab().isNull(), "the window paints");
    return shelf;
}

// Changes the first VM's core count on disk, reloads (what the watcher names, or everything) and
// repaints; gives the rows repainted.
int reloadOneChange(Shelf& shelf, int& cores, bool named)
{
    auto vm = shelf.library->named("VM 1");
    auto bundle = qm::VMBundle(vm->bundle().url());
    auto config = bundle.readConfig();
    cores = cores == 2 ? 3 : 2;
    config.spec.cpuCount = cores;
    bundle.writeConfig(config);
    auto model = shelf.library->model();
    // What the library watcher hands the model for a change inside one package.
    qm::LibraryChanges changes;
    changes.bundles = { bundle.url() };
    model->spawn(named ? model->reloadLibrary(changes) : model->reloadLibrary());
    shelf.library->settle();
    QApplication::processEvents();
    shelf.window->shelf()->viewport()->repaint();
    return shelf.window->shelfModel()->lastRepaintedRows();
}

}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    QApplication application(argc, argv);
    qm::TemporaryFolder folder;
    auto large = folder.path() / "Large";
    auto small = folder.path() / "Small";
    SampleLibrary::writeMany(large, 1000);
    SampleLibrary::writeMany(small, 10);

    // The clock stops at the first painted shelf: each launched window is torn down untimed,
    // before the next run.
    std::optional<Shelf> launched;
    std::vector<double> largeLaunches;
    auto launches = qm::bench::comparePair(
        rounds, [&] { largeLaunches.push_back(qm::bench::secondsOf([&] { launched.emplace(launch(large)); })); },
        [&] { launched.emplace(launch(small)); }, [&] { launched.reset(); });
    launched.reset();
    std::printf("library window, 1,000 VMs against 10\n");
    qm::bench::report("launch to first painted shelf", "10 VMs", launches, 0, rounds);
    std::printf("  1,000 VMs: median %.0f ms, slowest %.0f ms (goal under 1000 ms)\n",
        qm::bench::median(largeLaunches) * 1e3, *std::max_element(largeLaunches.begin(), largeLaunches.end()) * 1e3);

    auto largeShelf = launch(large);
    auto smallShelf = launch(small);
    int largeCores = 2, smallCores = 2;
    for (bool named : { true, false }) {
        int largeRows = 0, smallRows = 0;
        std::vector<double> largeReloads;
        auto reloads = qm::bench::comparePair(
            rounds,
            [&] {
                largeReloads.push_back(qm::bench::secondsOf(
                    [&] { largeRows = std::max(largeRows, reloadOneChange(largeShelf, largeCores, named)); }));
            },
            [&] { smallRows = std::max(smallRows, reloadOneChange(smallShelf, smallCores, named)); });
        qm::bench::report(
            named ? "reload of the VM the watcher names" : "full reload, one VM changed", "10 VMs", reloads, 0, rounds);
        std::printf("  1,000 VMs: median %.1f ms, slowest %.1f ms%s; rows repainted per reload: at most %d of 1,000, "
                    "at most %d of 10 (goal 1)\n",
            qm::bench::median(largeReloads) * 1e3, *std::max_element(largeReloads.begin(), largeReloads.end()) * 1e3,
            named ? " (goal under 20 ms)" : "", largeRows, smallRows);
        qm::bench::require(largeRows == 1 && smallRows == 1, "a reload repaints only the changed entry");
    }
    return 0;
}
