/*
 * Turns inotify events on library folders and bundles into debounced calls of one callback. A
 * reader thread translates events into changes and posts them to a serial queue, which merges
 * them, restarts the delay and finally calls m_onChange. Watches are set and dropped on that queue
 * too, so the pending change needs no lock, while the two watch maps, shared with the reader, are
 * guarded by m_watchesMutex. The relocation helpers at the end list a folder's bundles and work
 * out which lie outside a new library folder.
 */
#include "QuillmoorKit/Bundles/LibraryWatcher.h"

#include "Platform/Text/Text.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

// A folder's own entries changing (created, removed, renamed in or out, link count) and the folder
// itself going away. A bundle's files are also written in place: closing a file written counts.
static constexpr uint32_t folderEvents
    = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
static constexpr uint32_t bundleEvents = folderEvents | IN_CLOSE_WRITE;

void LibraryChanges::merge(const LibraryChanges& other)
{
    // Once everything has changed, single bundles add nothing, so the set stays empty while the
    // flag is up.
    everything = everything || other.everything;
    if (everything)
        bundles.clear();
    else
        bundles.insert(other.bundles.begin(), other.bundles.end());
}

LibraryWatcher::LibraryWatcher(std::chrono::duration<double> debounce, std::function<void(LibraryChanges)> onChange)
    : m_debounce(debounce)
    , m_onChange(std::move(onChange))
    , m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    , m_wakeup(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , m_queue(std::make_unique<SerialQueue>("app.tarnwell.quillmoor.library-watcher"))
{
    // Without both descriptors no reader starts and no change is reported. If inotify is the one
    // missing, watchOnQueue gives the bundles back as unwatched.
    if (m_inotify.isOpen() && m_wakeup.isOpen())
        m_reader = std::thread([this] { readEvents(); });
}

LibraryWatcher::~LibraryWatcher()
{
    // The flag goes up before the wake-up, as the poll has no time limit and the reader must find
    // a reason to leave. The reader is joined before the queue is cleared because it posts to that
    // queue.
    m_released = true;
    uint64_t one = 1;
    if (m_wakeup.isOpen()) [[maybe_unused]]
        auto ignored = ::write(m_wakeup.get(), &one, sizeof one);
    if (m_reader.joinable())
        m_reader.join();
    // The pending change belongs to the queue: a change being scheduled there right now finishes
    // first, and this cancels what it scheduled.
    m_queue->sync([this] { cancelAll(); });
    m_queue.reset(); // runs what was already sent; each sees m_released and does nothing
}

std::vector<fs::path> LibraryWatcher::watch(const std::vector<fs::path>& folders, const std::vector<fs::path>& bundles)
{
    std::vector<fs::path> unwatched;
    m_queue->sync([&] { unwatched = watchOnQueue(folders, { bundles.begin(), bundles.end() }); });
    return unwatched;
}

void LibraryWatcher::watch(std::vector<fs::path> folders, std::function<std::vector<std::string>()> bundles,
    std::function<void(std::vector<fs::path>)> done)
{
    // The bundle list is made on the queue, so the caller doesn't wait for it, and done runs there
    // as well. A task that starts after release calls neither.
    m_queue->async([this, folders = std::move(folders), bundles = std::move(bundles), done = std::move(done)] {
        if (m_released)
            return;
        auto unwatched = watchOnQueue(folders, bundles ? bundles() : std::vector<std::string> {});
        if (done)
            done(std::move(unwatched));
    });
}

std::vector<fs::path> LibraryWatcher::watchOnQueue(
    const std::vector<fs::path>& folders, const std::vector<std::string>& bundles)
{
    std::vector<fs::path> unwatched;
    // The lambda lets the early returns below still reach the single return of the result.
    [&] {
        if (folders.empty() && bundles.empty()) {
            cancelAll();
            return;
        }
        if (!m_inotify.isOpen()) {
            unwatched = { bundles.begin(), bundles.end() };
            return;
        }
        // Maps a path to whether it is watched as a folder. Folders go in first and emplace keeps
        // what is there, so a path given as both counts as a folder.
        std::map<std::string, bool> wanted;
        for (const auto& folder : folders)
            wanted[folder.native()] = true;
        for (const auto& bundle : bundles)
            wanted.emplace(bundle, false);
        std::lock_guard lock(m_watchesMutex);
        for (auto it = m_watchOf.begin(); it != m_watchOf.end();) {
            auto found = wanted.find(it->first);
            // A path already watched in the same role keeps its watch, so no events are missed in
            // between. What then remains in wanted has to be added.
            if (found != wanted.end() && found->second == it->second.folder) {
                wanted.erase(found);
                ++it;
            } else {
                // unwatch erases this entry and so invalidates its iterator; the next one must be
                // taken first.
                auto next = std::next(it);
                unwatch(it);
                it = next;
            }
        }
        for (const auto& [path, folder] : wanted) {
            // Two paths can lead to one inode, for which inotify returns the same descriptor.
            // IN_MASK_ADD then widens the events already watched instead of replacing them, and
            // the sets keep both paths.
            int descriptor = ::inotify_add_watch(
                m_inotify.get(), path.c_str(), (folder ? folderEvents : bundleEvents) | IN_MASK_ADD);
            if (descriptor < 0) {
                // Folders that can't be watched are passed over; the result lists bundles alone.
                if (!folder)
                    unwatched.push_back(path);
                continue;
            }
            auto& watch = m_watches[descriptor];
            (folder ? watch.folders : watch.bundles).insert(path);
            m_watchOf[path] = { descriptor, folder };
        }
    }();
    return unwatched;
}

void LibraryWatcher::stop()
{
    m_queue->sync([&] { cancelAll(); });
}

void LibraryWatcher::unwatch(std::map<std::string, Watched>::iterator path)
{
    auto found = m_watches.find(path->second.descriptor);
    if (found != m_watches.end()) {
        auto& watch = found->second;
        (path->second.folder ? watch.folders : watch.bundles).erase(path->first);
        // The descriptor may serve other paths, so the kernel's watch is removed with the last of
        // them. Called with m_watchesMutex held.
        if (watch.folders.empty() && watch.bundles.empty()) {
            ::inotify_rm_watch(m_inotify.get(), found->first);
            m_watches.erase(found);
        }
    }
    m_watchOf.erase(path);
}

void LibraryWatcher::cancelAll()
{
    // Runs on the queue, which owns the pending call. Changes collected but not yet delivered are
    // dropped along with the watches.
    m_pending.cancel();
    m_pending = {};
    m_collected = {};
    std::lock_guard lock(m_watchesMutex);
    for (auto& [descriptor, watch] : m_watches)
        ::inotify_rm_watch(m_inotify.get(), descriptor);
    m_watches.clear();
    m_watchOf.clear();
}

void LibraryWatcher::scheduleChange(LibraryChanges changes)
{
    if (m_released)
        return;
    // Only the queue touches the pending change.
    if (!m_queue->isCurrent()) {
        m_queue->async([this, changes = std::move(changes)]() mutable { scheduleChange(std::move(changes)); });
        return;
    }
    // Each change restarts the delay: with a debounce of 0.5 s, changes at 0, 0.3 and 0.6 s give
    // one call at about 1.1 s with all three merged.
    m_collected.merge(changes);
    m_pending.cancel();
    m_pending = m_queue->asyncAfter(std::chrono::duration_cast<SerialQueue::Clock::duration>(m_debounce), [this] {
        if (!m_released)
            m_onChange(std::exchange(m_collected, {}));
    });
}

void LibraryWatcher::readEvents()
{
    // Aligned because the events are read in place through a pointer to inotify_event.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        pollfd fds[2] = { { m_inotify.get(), POLLIN, 0 }, { m_wakeup.get(), POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents || m_released)
            return;
        ssize_t length = ::read(m_inotify.get(), buffer, sizeof buffer);
        // The descriptor doesn't block, so a read that finds nothing leads back to the poll.
        if (length <= 0)
            continue;
        LibraryChanges changes;
        {
            std::lock_guard lock(m_watchesMutex);
            for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
                auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Events vary in length: a fixed header, then len bytes for the name. The offset
                // moves on before the continues below, or they would loop on the same event.
                offset += ssize_t(sizeof(inotify_event) + event->len);
                // The kernel dropped events: nothing can be said of what changed.
                if (event->mask & IN_Q_OVERFLOW) {
                    changes.everything = true;
                    continue;
                }
                // Events of watches already replaced say nothing about the folders watched now.
                auto found = m_watches.find(event->wd);
                if (found == m_watches.end())
                    continue;
                auto& watch = found->second;
                // The kernel's own notice that a watch ended (its folder went, or its volume):
                // the event before it told.
                if (event->mask & IN_IGNORED) {
                    // The kernel's watch is already gone, so just the maps are cleared. A path
                    // left in m_watchOf would be taken for watched and not added again by the next
                    // watch call.
                    for (auto* paths : { &watch.folders, &watch.bundles })
                        for (const auto& path : *paths)
                            m_watchOf.erase(path);
                    m_watches.erase(found);
                    continue;
                }
                // Any event of a folder, or a bundle that is deleted, moved or unmounted, can
                // alter the list of bundles itself. Other events concern only the bundles on this
                // watch.
                if (!watch.folders.empty() || (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)))
                    changes.everything = true;
                else
                    changes.bundles.insert(watch.bundles.begin(), watch.bundles.end());
            }
        }
        if (changes.everything)
            changes.bundles.clear();
        if (!changes.isEmpty())
            m_queue->async([this, changes = std::move(changes)]() mutable { scheduleChange(std::move(changes)); });
    }
}

namespace LibraryRelocation {

    std::vector<fs::path> bundles(const fs::path& folder)
    {
        std::vector<fs::path> found;
        std::error_code error;
        fs::directory_iterator it(folder, error);
        // A folder that can't be opened gives an empty list; an error midway keeps what was found
        // so far.
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            auto name = it->path().filename().string();
            if (name.starts_with("."))
                continue;
            // Compared in lower case, so a bundle ending in .QUILLMOOR counts too.
            if (Text::lowercased(it->path().extension().string()) != ".quillmoor")
                continue;
            std::error_code typeError;
            if (fs::is_directory(it->path(), typeError))
                found.push_back(it->path().lexically_normal());
        }
        return found;
    }

    static fs::path standardized(const fs::path& path)
    {
        auto normal = path.lexically_normal();
        // lexically_normal keeps a trailing slash as an empty last component; /a/b/ has to become
        // /a/b to compare equal, while the root stays as it is.
        if (normal.filename().empty() && normal.has_parent_path() && normal != normal.root_path())
            normal = normal.parent_path();
        return normal;
    }

    std::vector<fs::path> externalBundles(const std::vector<fs::path>& current, const std::vector<fs::path>& found,
        const fs::path& oldFolder, const fs::path& newFolder)
    {
        auto oldPath = standardized(oldFolder), newPath = standardized(newFolder);
        // Going from /old to /new with /x/A and /new/B current and /old/C found gives /old/C and
        // /x/A. If the folder stays the same, the found bundles aren't added.
        std::vector<fs::path> candidates = current;
        if (oldPath != newPath)
            candidates.insert(candidates.end(), found.begin(), found.end());
        std::vector<fs::path> kept;
        for (const auto& candidate : candidates) {
            auto bundle = standardized(candidate);
            // Only direct children count as inside the new folder; /new/sub/B is kept.
            if (bundle.parent_path() == newPath)
                continue;
            // Compared in standardized form, so /x/A and /x/A/ are kept once.
            if (std::find(kept.begin(), kept.end(), bundle) == kept.end())
                kept.push_back(bundle);
        }
        std::sort(
            kept.begin(), kept.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
        return kept;
    }

    std::vector<fs::path> externalBundles(
        const std::vector<fs::path>& current, const fs::path& oldFolder, const fs::path& newFolder)
    {
        return externalBundles(current, bundles(oldFolder), oldFolder, newFolder);
    }

}

}
