#pragma once

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Core/FileIO.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qm {

// Orders paths by their text alone. For paths in one standard form it finds what std::less
// finds, without splitting both into components at every comparison (a library's worth of
// bundles is compared many thousand times).
struct PathTextOrder {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const
    {
        return a.native() < b.native();
    }
};
using PathSet = std::set<std::filesystem::path, PathTextOrder>;

// What changed in the watched folders during one burst, as far as the watcher can tell.
struct LibraryChanges {
    // The watcher can't say what changed: a watched folder's entries changed (a bundle came, went
    // or was renamed), a watched bundle itself went or moved, or events were lost.
    bool everything = false;
    // Bundles whose own entries changed: files inside them written, made, removed or renamed.
    std::set<std::filesystem::path> bundles;

    static LibraryChanges all() { return { true, {} }; }
    bool isEmpty() const { return !everything && bundles.empty(); }
    void merge(const LibraryChanges& other);
    bool operator==(const LibraryChanges&) const = default;
};

// Watches the library folder, whose entries are the bundles, and each bundle's own entries, and
// calls `onChange` once per burst of changes, `debounce` after the last one, with what changed in
// it. `onChange` runs on the watcher's own queue; `watch` and `stop` wait on that queue, so never
// call them from `onChange`.
class LibraryWatcher {
public:
    LibraryWatcher(std::chrono::duration<double> debounce, std::function<void(LibraryChanges)> onChange);
    ~LibraryWatcher();
    LibraryWatcher(const LibraryWatcher&) = delete;
    LibraryWatcher& operator=(const LibraryWatcher&) = delete;

    // Watches the entries of `folders` and of each of `bundles`; what was watched before and is
    // still asked for stays watched, so no change pending is lost. Paths that can't be watched are
    // skipped; the bundles among them are given back, as no change in them can be named. An
    // empty request stops, dropping what was pending.
    std::vector<std::filesystem::path> watch(
        const std::vector<std::filesystem::path>& folders, const std::vector<std::filesystem::path>& bundles = {});
    // The same without waiting, the bundles given as text by `bundles`, which runs on the
    // watcher's queue (a library's worth of them is costly to make where the request is made):
    // `done` gets those that can't be watched, there too. Requests are taken in the order they
    // were made.
    void watch(std::vector<std::filesystem::path> folders, std::function<std::vector<std::string>()> bundles,
        std::function<void(std::vector<std::filesystem::path>)> done);
    void stop();

    // Restarts the quiet period, adding `changes` to those it ends with; every event runs it.
    // Safe from any thread while the watcher lives.
    void scheduleChange(LibraryChanges changes = LibraryChanges::all());

private:
    // One watch of the kernel's; more than one path when links lead to one folder. Paths are kept
    // as text: a library's worth of them as paths holds each one's components too.
    struct Watch {
        std::set<std::string> folders, bundles;
    };
    struct Watched {
        int descriptor = -1;
        bool folder = false;
    };
    void cancelAll();
    void unwatch(std::map<std::string, Watched>::iterator path);
    std::vector<std::filesystem::path> watchOnQueue(
        const std::vector<std::filesystem::path>& folders, const std::vector<std::string>& bundles);
    void readEvents();

    std::chrono::duration<double> m_debounce;
    std::function<void(LibraryChanges)> m_onChange;
    FileDescriptor m_inotify;
    FileDescriptor m_wakeup;
    std::mutex m_watchesMutex;
    std::map<int, Watch> m_watches;
    std::map<std::string, Watched> m_watchOf;
    // Changes of the burst under way; the queue's alone.
    LibraryChanges m_collected;
    WorkItem m_pending;
    std::atomic<bool> m_released { false };
    std::unique_ptr<SerialQueue> m_queue;
    std::thread m_reader;
};

// Which bundles to keep showing as "outside the library" when the library folder moves.
namespace LibraryRelocation {

    // The bundle folders directly inside a folder, in listing order; hidden entries left out.
    std::vector<std::filesystem::path> bundles(const std::filesystem::path& folder);

    std::vector<std::filesystem::path> externalBundles(const std::vector<std::filesystem::path>& current,
        const std::vector<std::filesystem::path>& found, const std::filesystem::path& oldFolder,
        const std::filesystem::path& newFolder);
    std::vector<std::filesystem::path> externalBundles(const std::vector<std::filesystem::path>& current,
        const std::filesystem::path& oldFolder, const std::filesystem::path& newFolder);

}

}
