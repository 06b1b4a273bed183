// The library window over 1,000 and 10,000 VMs against the same window over 10, in interleaved
// rounds:
//  - launch: load the library into a model, make the window and paint it once (the shelf included),
//    up to that first paint: tearing the window down again is not timed;
//  - reload: one package's configuration changes on disk (untimed: the write is not the reload's
//    work), the library reloads what the library watcher names (that package), the shelf repaints;
//    and the same with a full reload, as where the watcher can't say what changed. The first reload
//    after launch is reported on its own, before the rounds warm anything up.
// A ratio near 1 means the work doesn't grow with the library; the goals are a first paint under
// 1 s, a reload of one changed VM within 5 ms of the small library's that repaints only its entry,
// and a full reload under 100 ms at 10,000 VMs.
//   LibraryWindowBench [rounds] [largest]
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/RunInTurn.h"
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

// Changes the first VM's core count on disk.
void changeOnDisk(Shelf& shelf, int& cores)
{
    auto bundle = qm::VMBundle(shelf.library->named("VM 1")->bundle().url());
    auto config = bundle.readConfig();
    cores = cores == 2 ? 3 : 2;
    config.spec.cpuCount = cores;
    bundle.writeConfig(config);
}

// Reloads (what the watcher names, or everything) and repaints; gives the rows repainted.
int reload(Shelf& shelf, bool named)
{
    auto model = shelf.library->model();
    // What the library watcher hands the model for a change inside one package.
    qm::LibraryChanges changes;
    changes.bundles = { qm::VMBundle(shelf.library->named("VM 1")->bundle().url()).url() };
    model->spawn(named ? model->reloadLibrary(changes) : model->reloadLibrary());
    shelf.library->settle();
    // The views react to the change a turn each, in the order they were told: the reload is done
    // once a turn asked for after all of them has run.
    bool reacted = false;
    runInTurn(shelf.window.get(), [&] { reacted = true; });
    while (!reacted)
        QApplication::processEvents();
    // A large library's order is worked out away from the main thread: the reload ends once it lands.
    while (shelf.window->shelfModel()->isOrdering())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    shelf.window->shelf()->viewport()->repaint();
    return shelf.window->shelfModel()->lastRepaintedRows();
}

// Until every VM's disk is measured: sizes still landing would repaint rows in the paired rounds.
void awaitSizes(Shelf& shelf)
{
    auto items = shelf.library->model()->itemList();
    shelf.library->settle([&] {
        QApplication::processEvents();
        return std::all_of(items.begin(), items.end(), [](const auto& item) { return item->allocatedBytes() > 0; });
    });
}

double maximum(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const int largest = argc > 2 ? std::atoi(argv[2]) : 10000;
    QApplication application(argc, argv);
    qm::TemporaryFolder folder;
    auto small = folder.path() / "Small";
    SampleLibrary::writeMany(small, 10);

    for (int count : { 1000, 10000 }) {
        if (count > largest)
            continue;
        auto large = folder.path() / ("Large" + std::to_string(count));
        SampleLibrary::writeMany(large, count);
        // The clock stops at the first painted shelf: each launched window is torn down untimed,
        // before the next run.
        std::optional<Shelf> launched;
        std::vector<double> largeLaunches;
        auto launches = qm::bench::comparePair(
            rounds, [&] { largeLaunches.push_back(qm::bench::secondsOf([&] { launched.emplace(launch(large)); })); },
            [&] { launched.emplace(launch(small)); }, [&] { launched.reset(); });
        launched.reset();
        std::printf("library window, %d VMs against 10\n", count);
        qm::bench::report("launch to first painted shelf", "10 VMs", launches, 0, rounds);
        std::printf("  %d VMs: median %.0f ms, slowest %.0f ms (goal under 1000 ms)\n", count,
            qm::bench::median(largeLaunches) * 1e3, maximum(largeLaunches) * 1e3);

        auto largeShelf = launch(large);
        auto smallShelf = launch(small);
        int largeCores = 2, smallCores = 2;
        changeOnDisk(largeShelf, largeCores);
        changeOnDisk(smallShelf, smallCores);
        const double firstLarge = qm::bench::secondsOf([&] { reload(largeShelf, true); });
        const double firstSmall = qm::bench::secondsOf([&] { reload(smallShelf, true); });
        std::printf("  first named reload after launch: %.1f ms at %d VMs, %.1f ms at 10\n", firstLarge * 1e3, count,
            firstSmall * 1e3);
        awaitSizes(largeShelf);
        awaitSizes(smallShelf);
        for (bool named : { true, false }) {
            int largeRows = 0, smallRows = 0;
            std::vector<double> largeReloads;
            auto reloads = qm::bench::comparePair(
                rounds,
                [&] {
                    largeReloads.push_back(
                        qm::bench::secondsOf([&] { largeRows = std::max(largeRows, reload(largeShelf, named)); }));
                },
                [&] { smallRows = std::max(smallRows, reload(smallShelf, named)); },
                [&] {
                    changeOnDisk(largeShelf, largeCores);
                    changeOnDisk(smallShelf, smallCores);
                });
            qm::bench::report(named ? "reload of the VM the watcher names" : "full reload, one VM changed", "10 VMs",
                reloads, 0, rounds);
            std::printf("  %d VMs: median %.1f ms, slowest %.1f ms (goal %s); rows repainted per reload: at most %d "
                        "of %d, at most %d of 10 (goal 1)\n",
                count, qm::bench::median(largeReloads) * 1e3, maximum(largeReloads) * 1e3,
                named ? "within 5 ms of 10 VMs'" : "under 100 ms", largeRows, count, smallRows);
            qm::bench::require(largeRows == 1 && smallRows == 1, "a reload repaints only the changed entry");
        }
    }
    return 0;
}
