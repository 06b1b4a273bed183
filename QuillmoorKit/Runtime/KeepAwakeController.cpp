/*
 * Turns notices from the library, its runners, the engine and the power source into one decision:
 * hold an assertion against idle sleep or let it go. Notices are gathered on the main queue into a
 * single update(), which counts the demand, sets the power watch, takes a reading and then holds
 * or releases. Counting also renews the observations that bring the next notice, so the first
 * update from start() sets the cycle going. The settings section at the end writes the preference
 * that update() reads and calls it directly. Callbacks keep only weak references to the
 * controller.
 */
#include "QuillmoorKit/Runtime/KeepAwakeController.h"

#include "Platform/Concurrency/QueueRelay.h"
#include "QuillmoorKit/Runtime/PowerSourceWatch.h"

#include <algorithm>
#include <unordered_map>

namespace qm {

namespace {

    // A stored value that isn't a string, such as the number 3, counts as nothing stored.
    std::optional<std::string> storedMode(const Preferences& preferences)
    {
        auto value = preferences.value(KeepAwakeController::preferenceKey);
        if (value && value->is_string())
            return value->get<std::string>();
        return std::nullopt;
    }

}

// The constructor is private, so std::make_shared can't be used. The shared owner is required,
// because every callback relies on weak_from_this().
std::shared_ptr<KeepAwakeController> KeepAwakeController::make(LibraryModel& library,
    std::shared_ptr<IdleSleepInhibitor> inhibitor, bool hasBattery, Preferences& preferences, MainQueue& queue)
{
    return std::shared_ptr<KeepAwakeController>(
        new KeepAwakeController(library, std::move(inhibitor), hasBattery, preferences, queue));
}

KeepAwakeController::KeepAwakeController(LibraryModel& library, std::shared_ptr<IdleSleepInhibitor> inhibitor,
    bool hasBattery, Preferences& preferences, MainQueue& queue)
    : m_library(library)
    , m_inhibitor(std::move(inhibitor))
    , m_hasBattery(hasBattery)
    , m_preferences(preferences)
    , m_queue(queue)
{
    // Callers may replace this and the other hooks, but before start(), whose update can already
    // use them. The queue is captured by reference and must outlive the controller.
    watchPowerSource = [&queue](std::function<void()> changed) { return PowerSourceWatch::start(changed, queue); };
}

Subscription KeepAwakeController::observeHolding(std::function<void(bool)> changed)
{
    return m_holding.subscribe([changed](const bool& holding) { changed(holding); });
}

// Read from the preferences on each call, so a changed setting counts from the next update without
// a notice.
KeepAwakeMode KeepAwakeController::mode() const
{
    return KeepAwakeModes::fromPreference(storedMode(m_preferences));
}

void KeepAwakeController::requestUpdate()
{
    // Outside notices may arrive on any thread; they only ask the main queue for an update.
    std::weak_ptr<KeepAwakeController> weak = weak_from_this();
    // The hop comes before scheduleUpdate() so that m_updateScheduled is touched on the main queue
    // alone and needs no lock.
    m_queue.async([weak] {
        if (auto self = weak.lock())
            self->scheduleUpdate();
    });
}

void KeepAwakeController::start()
{
    if (m_started)
        return;
    m_started = true;
    if (observeEngineTransfers) {
        m_engineObserver = observeEngineTransfers(
            relayTo(m_queue, weak_from_this(), [](KeepAwakeController& self, bool transferring) {
                // The last state is empty at first, so the first notice passes even when it is
                // false. The value only filters repeats; the demand asks engineIsTransferring
                // itself.
                if (self.m_lastEngineTransfer == transferring)
                    return;
                self.m_lastEngineTransfer = transferring;
                self.scheduleUpdate();
            }));
    }
    update();
}

void KeepAwakeController::scheduleUpdate()
{
    scheduleOnce(&KeepAwakeController::m_updateScheduled, &KeepAwakeController::update);
}

void KeepAwakeController::scheduleOnce(bool KeepAwakeController::*scheduled, void (KeepAwakeController::*work)())
{
    if (std::exchange(this->*scheduled, true))
        return;
    std::weak_ptr<KeepAwakeController> weak = weak_from_this();
    m_queue.async([weak, scheduled, work] {
        // The flag is cleared before the work runs, so that the work can queue itself again.
        // observeSome() does so while runners are left; with the flag still set that request would
        // be dropped and the rest never observed.
        if (auto self = weak.lock()) {
            (*self).*scheduled = false;
            ((*self).*work)();
        }
    });
}

// Counts running VMs and transfers, and as a side effect brings the observations in line with the
// library's lists.
KeepAwakeDemand KeepAwakeController::currentDemand()
{
    // Every evaluation observes what it read, so one change to any of it calls back. The runners
    // observed already stay observed; new ones are observed a slice a turn of the main queue, and
    // read again once all are: a library's worth at once held the main queue for several
    // milliseconds, and so did reading every state again with each slice.
    KeepAwakeDemand demand;
    auto items = m_library.items(), disposable = m_library.disposableItems();
    // Weak pointers compare by what they point to, and keep it from being taken by another.
    auto same = [](const auto& a, const auto& b) { return !a.owner_before(b) && !b.owner_before(a); };
    // The lists are compared in place: a library's worth of weak pointers made for each update
    // touched every runner's count.
    bool listedAsBefore = items.size() + disposable.size() == m_observedRunners.size();
    size_t at = 0;
    for (auto* list : { &items, &disposable })
        for (auto& item : *list) {
            const auto& runner = item->runner();
            // `at` runs through both lists in the order in which m_observedRunners was filled. The
            // && stops the lookup once something differs, which also keeps the index in range when
            // the sizes differ.
            listedAsBefore = listedAsBefore && same(m_observedRunners[at++], runner);
            auto state = runner->state();
            // States in between, such as resuming, count as running.
            if (state != VMState::stopped && state != VMState::paused && state != VMState::error)
                ++demand.runningVMs;
        }
    if (!std::exchange(m_observingLibrary, true))
        m_libraryObserver = m_library.observe(changedCallback());
    if (!listedAsBefore) {
        std::vector<std::weak_ptr<VMRunner>> runners;
        runners.reserve(items.size() + disposable.size());
        for (auto* list : { &items, &disposable })
            for (auto& item : *list)
                runners.push_back(item->runner());
        std::unordered_map<const VMRunner*, ObservedRunner> kept;
        kept.reserve(runners.size());
        m_unobservedRunners.clear();
        for (auto& each : runners) {
            auto* runner = each.lock().get();
            // A runner listed twice keeps its one observer. A new one listed twice is queued
            // twice, and observeSome() skips the second.
            if (!runner || kept.count(runner))
                continue;
            // The address alone could belong to a later runner, so the owner must match too.
            // Extracting moves the entry with its subscription, so no notice is lost on the way.
            if (auto found = m_runnerObservers.find(runner);
                found != m_runnerObservers.end() && same(found->second.runner, each))
                kept.insert(m_runnerObservers.extract(found));
            else
                m_unobservedRunners.push_back(each);
        }
        // What is left in the old map belongs to runners no longer listed, and their subscriptions
        // go with it.
        m_runnerObservers = std::move(kept);
        m_observedRunners = std::move(runners);
    }
    if (!m_unobservedRunners.empty())
        scheduleObserving();
    for (auto& phase : m_library.installPhases())
        if (!phase.failed)
            ++demand.transfers;
    if (engineIsTransferring && engineIsTransferring())
        ++demand.transfers;
    return demand;
}

std::function<void()> KeepAwakeController::changedCallback()
{
    return [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->requestUpdate();
    };
}

void KeepAwakeController::scheduleObserving()
{
    scheduleOnce(&KeepAwakeController::m_observingScheduled, &KeepAwakeController::observeSome);
}

void KeepAwakeController::observeSome()
{
    auto changed = changedCallback();
    // An expired runner uses up a place in the slice too. With 250 new runners and slices of 100,
    // three turns take 100, 100 and 50, and one update follows.
    for (size_t added = 0; added < runnersObservedInOneTurn && !m_unobservedRunners.empty(); ++added) {
        auto runner = m_unobservedRunners.back().lock();
        if (runner && !m_runnerObservers.count(runner.get()))
            m_runnerObservers.emplace(runner.get(), ObservedRunner { runner, runner->observe(changed) });
        m_unobservedRunners.pop_back();
    }
    // The states of the runners observed only now may have changed before: read again then.
    if (!m_unobservedRunners.empty())
        scheduleObserving();
    else
        scheduleUpdate();
}

void KeepAwakeController::update()
{
    auto demand = currentDemand();
    auto current = mode();
    bool watch = KeepAwakePolicy::watchesPowerSource(current, demand, m_hasBattery);
    // The watch is set before the reading is taken. The other way round, a change between the two
    // could go unnoticed.
    setPowerSourceWatching(watch);
    // Used when the power source makes no difference: it says not on battery, and the host isn't
    // asked.
    PowerReading reading { m_hasBattery, false, std::nullopt };
    if (watch && powerReading)
        reading = powerReading();
    if (KeepAwakePolicy::shouldHold(current, demand, reading))
        hold(KeepAwakePolicy::reason(demand));
    else
        release();
}

void KeepAwakeController::hold(const std::string& name)
{
    // The name carries the count of VMs, so a changed count means a new assertion and an equal one
    // leaves everything alone.
    if (m_assertion && m_assertionName == name)
        return;
    auto fresh = m_inhibitor ? m_inhibitor->create(name) : nullptr;
    // Without a new assertion the old one, if any, stays held under its old name.
    if (!fresh)
        return;
    // The new assertion exists before the old one goes, so there is no moment without one.
    m_assertion = std::move(fresh);
    m_assertionName = name;
    m_holding.set(true);
}

void KeepAwakeController::release()
{
    if (!m_assertion)
        return;
    // Both members are cleared before observers are told, so one that asks isHolding() finds the
    // new state.
    m_assertion.reset();
    m_assertionName.reset();
    m_holding.set(false);
}

void KeepAwakeController::setPowerSourceWatching(bool on)
{
    if (on && !m_watchingPower && watchPowerSource) {
        std::weak_ptr<KeepAwakeController> weak = weak_from_this();
        // The notice goes through the queue because an update may drop m_powerSource, which would
        // otherwise happen inside the watch's own callback.
        m_powerSource = watchPowerSource([weak] {
            if (auto self = weak.lock())
                self->requestUpdate();
        });
        m_watchingPower = true;
    } else if (!on && m_watchingPower) {
        m_powerSource.reset();
        m_watchingPower = false;
    }
}

// MARK: Settings section

KeepAwakeSettingsSection::KeepAwakeSettingsSection(
    Preferences& preferences, bool hasBattery, KeepAwakeController* controller)
    : m_preferences(preferences)
    , m_hasBattery(hasBattery)
    , m_controller(controller)
{
}

std::vector<KeepAwakeSettingsSection::Row> KeepAwakeSettingsSection::rows() const
{
    std::vector<Row> rows;
    for (auto mode : KeepAwakeModes::options(m_hasBattery))
        rows.push_back({ mode, std::string(title(mode)) });
    return rows;
}

// Shows the mode in effect, not the stored word: without a battery "whileRunningOnPower" shows as
// while running.
KeepAwakeMode KeepAwakeSettingsSection::selection() const
{
    auto stored = storedMode(m_preferences).value_or(defaultStored);
    return KeepAwakeModes::effective(KeepAwakeModes::fromPreference(stored), m_hasBattery);
}

void KeepAwakeSettingsSection::choose(KeepAwakeMode mode)
{
    // Read before the write below. With nothing stored, choosing the default writes it out but
    // needs no update.
    auto before = storedMode(m_preferences).value_or(defaultStored);
    std::string raw(toString(mode));
    m_preferences.setValue(KeepAwakeController::preferenceKey, raw);
    // The preference has to be written first, since update() reads the mode from there. The direct
    // call means the assertion has already followed when this returns.
    if (raw != before && m_controller)
        m_controller->update();
}

}
