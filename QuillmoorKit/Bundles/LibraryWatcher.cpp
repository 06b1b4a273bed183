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
// itself going away: what changes the list of bundles, not what changes inside files.
static constexpr uint32_t watchedEvents
    = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

LibraryWatcher::LibraryWatcher(std::chrono::duration<double> debounce, std::function<void()> onChange)
    : m_debounce(debounce)
    , m_onChange(std::move(onChange))
    , m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    , m_wakeup(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , m_queue(std::make_unique<SerialQueue>("app.tarnwell.quillmoor.library-watcher"))
{
    if (m_inotify.isOpen() && m_wakeup.isOpen())
        m_reader = std::thread([this] { readEvents(); });
}

LibraryWatcher::~LibraryWatcher()
{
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

void LibraryWatcher::watch(const std::vector<fs::path>& folders)
{
    m_queue->sync([&] {
        cancelAll();
        if (!m_inotify.isOpen())
            return;
        std::lock_guard lock(m_watchesMutex);
        for (const auto& folder : folders) {
            int descriptor = ::inotify_add_watch(m_inotify.get(), folder.c_str(), watchedEvents);
            if (descriptor >= 0)
                m_watches.insert(descriptor);
        }
    });
}

void LibraryWatcher::stop()
{
    m_queue->sync([&] { cancelAll(); });
}

void LibraryWatcher::cancelAll()
{
    m_pending.cancel();
    m_pending = {};
    std::lock_guard lock(m_watchesMutex);
    for (int descriptor : m_watches)
        ::inotify_rm_watch(m_inotify.get(), descriptor);
    m_watches.clear();
}

void LibraryWatcher::scheduleChange()
{
    if (m_released)
        return;
    // Only the queue touches the pending change.
    if (!m_queue->isCurrent()) {
        m_queue->async([this] { scheduleChange(); });
        return;
    }
    m_pending.cancel();
    m_pending = m_queue->asyncAfter(std::chrono::duration_cast<SerialQueue::Clock::duration>(m_debounce), [this] {
        if (!m_released)
            m_onChange();
    });
}

void LibraryWatcher::readEvents()
{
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
        if (length <= 0)
            continue;
        bool relevant = false;
        {
            std::lock_guard lock(m_watchesMutex);
            for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
                auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Events of watches already replaced, and the kernel's own notice that a watch
                // ended, say nothing about the folders watched now.
                if (!(event->mask & IN_IGNORED) && m_watches.count(event->wd))
                    relevant = true;
                if (event->mask & (IN_DELETE_SELF | IN_IGNORED))
                    m_watches.erase(event->wd);
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        if (relevant)
            m_queue->async([this] { scheduleChange(); });
    }
}

namespace LibraryRelocation {

    std::vector<fs::path> bundles(const fs::path& folder)
    {
        std::vector<fs::path> found;
        std::error_code error;
        fs::directory_iterator it(folder, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            auto name = it->path().filename().string();
            if (name.starts_with("."))
                continue;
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
        if (normal.filename().empty() && normal.has_parent_path() && normal != normal.root_path())
            normal = normal.parent_path();
        return normal;
    }

    std::vector<fs::path> externalBundles(const std::vector<fs::path>& current, const std::vector<fs::path>& found,
        const fs::path& oldFolder, const fs::path& newFolder)
    {
        auto oldPath = standardized(oldFolder), newPath = standardized(newFolder);
        std::vector<fs::path> candidates = current;
        if (oldPath != newPath)
            candidates.insert(candidates.end(), found.begin(), found.end());
        std::vector<fs::path> kept;
        for (const auto& candidate : candidates) {
            auto bundle = standardized(candidate);
            if (bundle.parent_path() == newPath)
                continue;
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
