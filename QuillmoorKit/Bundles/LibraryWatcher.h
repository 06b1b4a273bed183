#pragma once

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Core/FileIO.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qm {

// Watches the library folder and the bundles kept outside it, and calls `onChange` once per burst
// of changes, `debounce` after the last one. `onChange` runs on the watcher's own queue; `watch`
// and `stop` wait on that queue, so never call them from `onChange`.
class LibraryWatcher {
public:
    LibraryWatcher(std::chrono::duration<double> debounce, std::function<void()> onChange);
    ~LibraryWatcher();
    LibraryWatcher(const LibraryWatcher&) = delete;
    LibraryWatcher& operator=(const LibraryWatcher&) = delete;

    // Replaces everything watched by the given folders; folders that can't be opened are skipped.
    void watch(const std::vector<std::filesystem::path>& folders);
    void stop();

    // Restarts the quiet period; every event runs it. Safe from any thread while the watcher lives.
    void scheduleChange();

private:
    void cancelAll();
    void readEvents();

    std::chrono::duration<double> m_debounce;
    std::function<void()> m_onChange;
    FileDescriptor m_inotify;
    FileDescriptor m_wakeup;
    std::mutex m_watchesMutex;
    std::set<int> m_watches;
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
