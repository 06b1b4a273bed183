/*
 * Registers long operations, one per VM and one import, and tells observers when they change.
 * begin and beginImport hand out a CancelFlag that the registry shares with the background work;
 * the work asks it through the progress reporter, which posts fractions back to the main queue.
 * Observers hear only that a revision counter moved and read the state again themselves. The maps
 * have no lock and belong to the main queue; CancelFlag and the reporter's throttle lock for
 * themselves.
 */
#include "QuillmoorKit/Runtime/VMActivity.h"

#include <algorithm>

namespace qm {

void CancelFlag::cancel(Cause cause)
{
    std::lock_guard lock(m_lock);
    // The first cause wins: a quit that follows the person's cancel still reads as the person's.
    if (!m_cause)
        m_cause = cause;
}

bool CancelFlag::isCancelled() const
{
    std::lock_guard lock(m_lock);
    return m_cause.has_value();
}

std::optional<CancelFlag::Cause> CancelFlag::cause() const
{
    std::lock_guard lock(m_lock);
    return m_cause;
}

bool CancelFlag::stopsWork()
{
    std::lock_guard lock(m_lock);
    // Latched under the same lock that reads the cause, so the answer the work gets and what
    // stoppedWork reports later agree.
    m_stoppedWork = m_stoppedWork || m_cause;
    return m_cause.has_value();
}

bool CancelFlag::stoppedWork() const
{
    std::lock_guard lock(m_lock);
    return m_stoppedWork;
}

VMActivity& VMActivity::shared()
{
    static VMActivity activity;
    return activity;
}

VMActivity::VMActivity(MainQueue& queue)
    : m_queue(queue)
{
}

Subscription VMActivity::observe(std::function<void()> changed)
{
    return m_revision.subscribe([changed = std::move(changed)](const uint64_t&) { changed(); });
}

std::shared_ptr<CancelFlag> VMActivity::begin(const UUID& id, const std::string& title, bool canCancel)
{
    if (m_entries.count(id))
        return nullptr;
    auto flag = std::make_shared<CancelFlag>();
    // Both maps are filled before changed(), so an observer that looks from its callback finds
    // entry and flag together.
    m_flags[id] = flag;
    m_entries[id] = Entry { title, std::nullopt, canCancel };
    changed();
    return flag;
}

void VMActivity::update(const UUID& id, const std::optional<std::string>& title, std::optional<double> fraction)
{
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    // A missing title keeps the old one, but a missing fraction replaces the old one and makes the
    // display indeterminate.
    Entry entry { title.value_or(found->second.title), fraction, found->second.canCancel };
    if (entry == found->second)
        return;
    found->second = std::move(entry);
    changed();
}

void VMActivity::end(const UUID& id)
{
    // Observers are told even where the id had no entry. Work that still holds the flag keeps it
    // alive after it leaves the map.
    m_entries.erase(id);
    changed();
    m_flags.erase(id);
}

std::shared_ptr<CancelFlag> VMActivity::flag(const std::optional<UUID>& id) const
{
    if (!id)
        return m_importing ? m_importFlag : nullptr;
    auto found = m_flags.find(*id);
    return found == m_flags.end() ? nullptr : found->second;
}

void VMActivity::cancel(const UUID& id)
{
    if (auto found = m_flags.find(id); found != m_flags.end())
        found->second->cancel();
}

std::shared_ptr<CancelFlag> VMActivity::beginImport(const std::string& title, ImportDisplay display)
{
    if (m_importing)
        return nullptr;
    m_importFlag = std::make_shared<CancelFlag>();
    m_importDisplay = display;
    m_importing = Entry { title, std::nullopt, true };
    changed();
    return m_importFlag;
}

void VMActivity::setImportFraction(std::optional<double> fraction)
{
    if (!m_importing)
        return;
    m_importing->fraction = fraction;
    changed();
}

void VMActivity::endImport()
{
    if (m_importing) {
        m_importing.reset();
        changed();
    }
    m_importFlag.reset();
}

void VMActivity::cancelImport()
{
    if (m_importFlag)
        m_importFlag->cancel();
}

void VMActivity::bumpSnapshotRevision(const UUID& id)
{
    // A VM not seen before starts at 0, so its first bump gives 1.
    m_snapshotRevision[id] += 1;
    changed();
}

std::optional<std::string> VMActivity::doing(const UUID& id) const
{
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        return std::nullopt;
    std::string_view title = found->second.title;
    // Each ending is tried once, so "Cloning…" and "Cloning..." both give "Cloning".
    for (std::string_view ellipsis : { "\u2026", "..." })
        if (title.ends_with(ellipsis))
            title.remove_suffix(ellipsis.size());
    std::string words(title);
    // A word of one capital and lower case letters after it is a title's; "VM" and a quoted name stay.
    for (size_t start = 0; start < words.size();) {
        // find gives npos for the last word, which min turns into the end of the text. Of two
        // spaces in a row the second makes an empty word, which fails the capital test.
        size_t end = std::min(words.find(' ', start), words.size());
        auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
        // A single capital has nothing after it to fail the test, so "A" becomes "a".
        if (words[start] >= 'A' && words[start] <= 'Z'
            && std::all_of(words.begin() + start + 1, words.begin() + end, lower))
            words[start] = char(words[start] - 'A' + 'a');
        start = end + 1;
    }
    return words;
}

const VMProblem& VMActivity::busyProblem()
{
    static const VMProblem problem("Busy", "Wait for the current operation to finish, then try again.");
    return problem;
}

VMProblem VMActivity::busyProblem(const UUID& id, const std::string& name) const
{
    auto what = doing(id);
    return VMProblem("Busy",
        "Wait for “" + name + "” to finish" + (what && !what->empty() ? " " + *what : "") + ", then try again.");
}

bool VMActivity::passes(double fraction, double last)
{
    // A fraction below the last one gives a negative step and is dropped, so the display doesn't
    // run backwards.
    if (fraction >= 1.0)
        return last < 1.0;
    // A hair of slack, so that 0.011 after 0.001 counts as the full hundredth it is and not as
    // the 0.00999... that binary fractions give.
    return fraction - last >= 0.01 - 1e-12;
}

VMActivity::ProgressReporter VMActivity::progressReporter(
    std::optional<UUID> id, std::shared_ptr<CancelFlag> flag, std::optional<int64_t> fixedTotal)
{
    struct Throttle {
        std::mutex lock;
        double last = -1.0;
    };
    // Shared by copies of the returned function, while each new reporter starts afresh at -1.0 and
    // so lets a first 0.0 through.
    auto throttle = std::make_shared<Throttle>();
    std::weak_ptr<VMActivity*> self = m_self;
    MainQueue* queue = &m_queue;
    return [=](int64_t completed, int64_t total) {
        auto effective = fixedTotal.value_or(total);
        // A total of zero or less gives 0.0 instead of a division, and work past its total stays
        // at 1.0.
        double fraction = effective <= 0 ? 0.0 : std::min(1.0, double(completed) / double(effective));
        bool pass = false;
        {
            // Test and store share one lock, so two threads that report the same fraction can't
            // both pass.
            std::lock_guard lock(throttle->lock);
            if (passes(fraction, throttle->last)) {
                throttle->last = fraction;
                pass = true;
            }
        }
        if (pass) {
            queue->async([self, id, fraction] {
                auto alive = self.lock();
                if (!alive)
                    return;
                if (id)
                    (*alive)->update(*id, std::nullopt, fraction);
                else
                    (*alive)->setImportFraction(fraction);
            });
        }
        // Asked on each call, throttled or not, so a cancel is noticed at the next report. Without
        // a flag the work goes on.
        return !(flag && flag->stopsWork());
    };
}

}
