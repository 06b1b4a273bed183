/*
 * Pauses or suspends VMs that sit idle in the background, and acts on the active VMs when the
 * battery runs low. activityChanged starts and stops monitoring; while it runs, the single timer
 * set by reschedule leads to evaluate, which asks IdleEvaluator for a decision and queues
 * performAutomatic. Input and window events restart the clocks in m_lastInput, and m_attempts
 * holds back VMs whose automatic actions failed. m_autoPaused marks the VMs paused here, until a
 * watch on the run state sees them run or end. Callbacks hold the controller weakly, so a
 * shared_ptr must own it.
 */
#include "QuillmoorKit/Runtime/AutoPauseController.h"

#include "Platform/Concurrency/QueueRelay.h"
#include "QuillmoorKit/Runtime/PowerSourceWatch.h"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

    std::shared_ptr<VMItem> findIn(const std::vector<std::shared_ptr<VMItem>>& items, const UUID& id)
    {
        for (auto& item : items)
            if (item->id() == id)
                return item;
        return nullptr;
    }

    // A missing, non-numeric or out-of-range value becomes 0. Fractions are cut toward zero, so
    // 12.7 reads as 12.
    int64_t integerPreference(const Preferences& preferences, const char* key)
    {
        auto value = preferences.value(key);
        if (!value)
            return 0;
        if (value->is_number_integer())
            return value->get<int64_t>();
        if (value->is_number_float()) {
            double number = value->get<double>();
            // The range test must come before the cast: converting a NaN, an infinity or a double
            // too large for int64_t is undefined.
            return std::isfinite(number) && std::abs(number) < 1e15 ? int64_t(number) : 0;
        }
        return 0;
    }

}

std::shared_ptr<AutoPauseController> AutoPauseController::make(
    LibraryModel& library, VMWindowSystem& windows, Preferences& preferences, MainQueue& queue)
{
    // make_shared can't reach the private constructor. The shared_ptr is what makes weak_from_this
    // work in the callbacks below.
    return std::shared_ptr<AutoPauseController>(new AutoPauseController(library, windows, preferences, queue));
}

AutoPauseController::AutoPauseController(
    LibraryModel& library, VMWindowSystem& windows, Preferences& preferences, MainQueue& queue)
    : m_library(library)
    , m_windows(windows)
    , m_preferences(preferences)
    , m_queue(queue)
{
    watchPowerSource = [&queue](std::function<void()> changed) { return PowerSourceWatch::start(changed, queue); };
}

Subscription AutoPauseController::observe(std::function<void()> changed)
{
    // Both subscriptions call the same function object, so the caller's callback exists once, and
    // the returned subscription ends the two together.
    auto shared = std::make_shared<std::function<void()>>(std::move(changed));
    auto first = m_autoPaused.subscribe([shared](const auto&) { (*shared)(); });
    auto second = m_notices.subscribe([shared](const auto&) { (*shared)(); });
    auto both = std::make_shared<std::pair<Subscription, Subscription>>(std::move(first), std::move(second));
    return Subscription([both] {
        both->first.reset();
        both->second.reset();
    });
}

std::optional<Date> AutoPauseController::lastInput(const UUID& id) const
{
    auto found = m_lastInput.find(id);
    return found == m_lastInput.end() ? std::nullopt : std::optional<Date>(found->second);
}

std::vector<std::shared_ptr<VMItem>> AutoPauseController::activeItems() const
{
    std::vector<std::shared_ptr<VMItem>> active;
    for (auto& list : { m_library.items(), m_library.disposableItems() })
        for (auto& item : list)
            if (item && isActive(item->runner()->state()))
                active.push_back(item);
    return active;
}

std::shared_ptr<VMItem> AutoPauseController::itemForWindow(const std::optional<UUID>& vm) const
{
    return vm ? findIn(activeItems(), *vm) : nullptr;
}

void AutoPauseController::resetClock(const UUID& id)
{
    // Besides restarting the idle time, this forgets failed attempts, so a VM that was backed off
    // may be acted on again.
    m_lastInput[id] = now();
    m_attempts.erase(id);
}

void AutoPauseController::setNotice(const UUID& id, std::optional<std::string> notice)
{
    m_notices.modify([&](auto& notices) {
        if (notice)
            notices[id] = std::move(*notice);
        else
            notices.erase(id);
    });
}

void AutoPauseController::setMarked(const UUID& id, bool marked)
{
    m_autoPaused.modify([&](auto& ids) {
        if (marked)
            ids.insert(id);
        else
            ids.erase(id);
    });
}

bool AutoPauseController::isAutoPaused(const VMItem& item) const
{
    // The mark alone isn't enough: pauseForIdle sets it before the pause has taken effect, so the
    // run state must agree.
    return item.runner()->state() == VMState::paused && m_autoPaused.get().count(item.id()) != 0;
}

// MARK: Monitoring

void AutoPauseController::activityChanged(const std::shared_ptr<VMItem>& item, bool running)
{
    if (running) {
        resetClock(item->id());
    } else {
        m_lastInput.erase(item->id());
        m_attempts.erase(item->id());
        setMarked(item->id(), false);
    }
    // Other VMs may still be active after this one stops, so the whole list decides whether
    // monitoring goes on.
    if (!activeItems().empty()) {
        startMonitoring();
        reschedule();
    } else {
        stopMonitoring();
    }
}

void AutoPauseController::startMonitoring()
{
    if (m_monitoring)
        return;
    m_monitoring = true;
    // The subscriptions made below are members, so callbacks holding the controller strongly would
    // keep it alive for ever.
    std::weak_ptr<AutoPauseController> weak = weak_from_this();
    m_eventMonitor = m_windows.monitorInput([weak](const WindowInputEvent& event) {
        auto self = weak.lock();
        return self && self->handleEvent(event);
    });
    m_observers = m_windows.observeWindowChanges([weak] {
        if (auto self = weak.lock())
            self->windowsChanged();
    });
    if (watchPowerSource) {
        // Power notices may come from any thread; the controller is touched on the main queue only.
        m_powerSource = watchPowerSource(relayTo(m_queue, weak, [](AutoPauseController& self) {
            // A relayed notice can still be waiting on the queue when monitoring stops, so the
            // flag is tested again on arrival.
            if (self.m_monitoring)
                self.checkBattery();
        }));
    }
    // The battery may have run low while no VM was active and nobody was listening, so the first
    // look can't wait for a power notice.
    checkBattery();
}

void AutoPauseController::stopMonitoring()
{
    if (!m_monitoring)
        return;
    m_monitoring = false;
    m_eventMonitor.reset();
    m_observers.reset();
    m_powerSource.reset();
    cancelIdleTimer();
}

void AutoPauseController::cancelIdleTimer()
{
    m_idleTimer.cancel();
    // The empty item makes hasIdleTimer report false; cancelling alone would leave the old one in
    // place.
    m_idleTimer = {};
}

// Replaces the one timer shared by all VMs, set for the soonest idle deadline but kept between 15
// and 300 seconds. A deadline 5 s away is checked after 15 s, and one 55 minutes away after 300 s.
// With nothing to watch no timer is left, and a later event has to call this again.
void AutoPauseController::reschedule()
{
    cancelIdleTimer();
    auto current = now();
    std::vector<std::pair<IdlePolicy, Date>> watched;
    for (auto& item : activeItems()) {
        if (!item->config())
            continue;
        auto policy = IdlePolicy::forConfig(*item->config());
        auto id = item->id();
        if (!IdleEvaluator::isWatched(
                policy, item->runner()->state(), m_windows.isInFront(id), m_windows.hasWindow(id)))
            continue;
        // A backed-off VM gets no vote on the timer. If its deadline, already past, still counted,
        // the controller would wake at the minimum interval for nothing.
        if (auto attempts = m_attempts.find(id); attempts != m_attempts.end() && !attempts->second.isReady())
            continue;
        // A VM without recorded input counts as used just now, so it gets its full idle time.
        watched.emplace_back(policy, lastInput(id).value_or(current));
    }
    if (watched.empty())
        return;
    double interval = IdleEvaluator::nextCheckInterval(watched, current, minimumCheckInterval, maximumCheckInterval);
    std::weak_ptr<AutoPauseController> weak = weak_from_this();
    auto delay = std::chrono::duration_cast<MainQueue::Clock::duration>(std::chrono::duration<double>(interval));
    m_idleTimer = m_queue.asyncAfter(delay, [weak] {
        if (auto self = weak.lock()) {
            // The item has fired, so it is dropped before evaluate, which sets the next one
            // through reschedule.
            self->m_idleTimer = {};
            self->evaluate();
        }
    });
}

// MARK: Input and windows

bool AutoPauseController::shouldResume(const WindowInputEvent& event)
{
    switch (event.kind) {
    case WindowInputEvent::Kind::keyDown:
        // Command shortcuts are meant for the app, not the guest, so they leave the VM paused.
        return !event.commandModifier;
    case WindowInputEvent::Kind::mouseDown:
        // A press on the title bar lies outside the content area and must keep its usual effect,
        // such as moving the window.
        if (!event.contentRect.contains(event.location))
            return false;
        // With a guest view, the press must also land inside it. For content 600 high and a guest
        // view 560 high, both from 0, a press at height 580 is in the content but doesn't resume.
        return !event.guestView || event.guestView->contains(event.location);
    case WindowInputEvent::Kind::scrollWheel:
        return false;
    }
    return false;
}

bool AutoPauseController::handleEvent(const WindowInputEvent& event)
{
    auto item = itemForWindow(event.vm);
    if (!item)
        return false;
    // Any event in an active VM's window counts as use, including a scroll or a title bar press
    // that won't resume it.
    resetClock(item->id());
    if (isAutoPaused(*item) && event.kind != WindowInputEvent::Kind::scrollWheel && shouldResume(event)) {
        resumeAutoPaused(item);
        // Consuming the event keeps the click or key that wakes the VM from also acting inside the
        // guest.
        return true;
    }
    return false;
}

void AutoPauseController::windowsChanged()
{
    // A background VM that already has a clock keeps it; restarting it here would let mere window
    // shuffling put off its pause without end.
    for (auto& item : activeItems())
        if (m_windows.isInFront(item->id()) || !m_lastInput.count(item->id()))
            resetClock(item->id());
    if (auto key = m_windows.keyWindowVM(); key && itemForWindow(key))
        resetClock(*key);
    reschedule();
}

void AutoPauseController::resetIdleClock(const std::shared_ptr<VMItem>& item)
{
    resetClock(item->id());
    // The notice says the VM runs on until it is used again, so it goes together with the back-off
    // that resetClock clears.
    setNotice(item->id(), std::nullopt);
    reschedule();
}

void AutoPauseController::resetAllIdleClocks()
{
    if (!m_monitoring)
        return;
    for (auto& item : activeItems())
        resetClock(item->id());
    reschedule();
}

void AutoPauseController::resumeAutoPaused(const std::shared_ptr<VMItem>& item)
{
    // The mark goes before the resume is asked for, so a second click in the meantime isn't
    // consumed as another resume.
    setMarked(item->id(), false);
    resetClock(item->id());
    m_library.perform(VMAction::resume, item);
}

// MARK: Checks and automatic actions

bool AutoPauseController::canSuspend(const VMItem& item) const
{
    bool busy = activity && activity->isBusy(item.id());
    // A disposable run is left out even where its state could be saved, since its changes aren't
    // kept.
    return item.runner()->controlRules(busy).allows(VMAction::suspend) && !m_library.isDisposable(item.id());
}

void AutoPauseController::evaluate()
{
    auto current = now();
    for (auto& item : activeItems()) {
        auto id = item->id();
        if (m_windows.isInFront(id)) {
            // A VM in front is in use. Its clock restarts at each check, so idle time counts from
            // about when it left the front.
            resetClock(id);
            continue;
        }
        if (!item->config())
            continue;
        auto policy = IdlePolicy::forConfig(*item->config());
        auto state = item->runner()->state();
        auto desired = IdleEvaluator::decide(
            policy, state, false, m_windows.hasWindow(id), lastInput(id).value_or(current), current, canSuspend(*item));
        auto existing = m_attempts.find(id);
        IdleAttempts attempts = existing == m_attempts.end() ? IdleAttempts {} : existing->second;
        auto action = attempts.next(desired, state == VMState::running);
        // The attempts are worked on as a copy and stored only if they hold something or had an
        // entry, so untouched VMs don't fill the map.
        if (existing != m_attempts.end() || attempts != IdleAttempts {})
            m_attempts[id] = attempts;
        if (action) {
            std::weak_ptr<AutoPauseController> weak = weak_from_this();
            // Queued rather than run here: pauseForIdle may complete at once, and its completion
            // changes m_attempts and the timer, which this loop and the reschedule after it still
            // use.
            m_queue.async([weak, action = *action, item] {
                if (auto self = weak.lock())
                    self->performAutomatic(action, item);
            });
        }
    }
    reschedule();
}

// Runs one action and, if it fails, the fallback that the VM's IdleAttempts offers, by calling
// itself again. A suspend refused for lack of space leaves a notice and then tries a pause; if
// that works, the notice is cleared.
void AutoPauseController::performAutomatic(AutoAction action, const std::shared_ptr<VMItem>& item)
{
    std::weak_ptr<AutoPauseController> weak = weak_from_this();
    std::weak_ptr<VMItem> weakItem = item;
    auto finished = [weak, weakItem, action, id = item->id()](std::exception_ptr error) {
        auto self = weak.lock();
        if (!self)
            return;
        auto attempts = self->m_attempts.find(id);
        if (!error) {
            // The entry may be gone, because any input during the action resets the clock and
            // erases it.
            if (attempts != self->m_attempts.end())
                attempts->second.finished(action, true);
            self->setNotice(id, std::nullopt);
            self->reschedule();
            return;
        }
        std::optional<AutoAction> fallback;
        if (attempts != self->m_attempts.end()) {
            attempts->second.finished(action, false);
            auto item = weakItem.lock();
            // A VM that ended meanwhile gets no fallback; for one still active, the failure just
            // recorded steers what next returns.
            if (item && isActive(item->runner()->state()))
                fallback = attempts->second.next(action, item->runner()->state() == VMState::running);
        }
        // The notice is written before the fallback starts, so that the fallback's own result can
        // clear or replace it.
        self->setNotice(id, IdleAttempts::failureNotice(action, fallback, self->problemText(error)));
        auto item = weakItem.lock();
        if (!fallback || !item) {
            self->reschedule();
            return;
        }
        self->performAutomatic(*fallback, item);
    };
    if (action == AutoAction::suspend)
        suspendForIdle(item, std::move(finished));
    else
        pauseForIdle(item, std::move(finished));
}

void AutoPauseController::pauseForIdle(const std::shared_ptr<VMItem>& item, Completion completion)
{
    auto id = item->id();
    auto& runner = item->runner();
    if (runner->state() == VMState::paused) {
        // A VM paused for host sleep is taken over, so that waking leaves it paused.
        if (sleepCoordinator && sleepCoordinator->tracker.pausedForSleep.count(id) && !m_autoPaused.get().count(id)) {
            setMarked(id, true);
            sleepCoordinator->tracker.forget(id);
            watchRunState(item);
        }
        // Already paused counts as success, and a pause the user made stays unmarked, so this
        // controller won't claim it.
        completion(nullptr);
        return;
    }
    bool busy = activity && activity->isBusy(id);
    if (!runner->controlRules(busy).allows(VMAction::pause)) {
        completion(std::make_exception_ptr(VMProblem("Can't Pause", "It can't be paused right now.")));
        return;
    }
    // Marked before the pause starts, so the VM shows as auto-paused the moment it is paused; a
    // failed pause takes the mark back below.
    setMarked(id, true);
    watchRunState(item);
    std::weak_ptr<AutoPauseController> weak = weak_from_this();
    runner->pause([weak, id, completion](std::exception_ptr error) {
        if (error)
            if (auto self = weak.lock())
                self->setMarked(id, false);
        completion(error);
    });
}

void AutoPauseController::suspendForIdle(const std::shared_ptr<VMItem>& item, Completion completion)
{
    if (!item->config() || m_library.isDisposable(item->id())) {
        completion(std::make_exception_ptr(VMProblem("Can't Suspend", "Changes in this run aren't kept.")));
        return;
    }
    // Checked before the runner is touched, so a lack of space leaves the VM in its present state
    // for the fallback pause.
    if (auto problem = m_library.checkSpaceToSuspend(*item)) {
        completion(std::make_exception_ptr(*problem));
        return;
    }
    std::weak_ptr<AutoPauseController> weak = weak_from_this();
    m_queue.async([weak, id = item->id()] {
        if (auto self = weak.lock())
            self->m_windows.captureThumbnail(id);
    });
    std::weak_ptr<VMItem> weakItem = item;
    item->runner()->suspend(item->bundle(), *item->config(), [weakItem, completion](std::exception_ptr error) {
        // The item is refreshed on success and failure alike, and before the completion, so that
        // code reacting to the result sees the refreshed item.
        if (auto item = weakItem.lock())
            item->refresh();
        completion(error);
    });
}

void AutoPauseController::watchRunState(const std::shared_ptr<VMItem>& item)
{
    std::weak_ptr<AutoPauseController> weak = weak_from_this();
    std::weak_ptr<VMItem> weakItem = item;
    // Storing under the VM's id replaces any earlier watch, so there is at most one for each VM.
    m_watches[item->id()] = item->runner()->observe(
        relayTo(m_queue, weak, [weakItem](AutoPauseController& self) { self.runStateChanged(weakItem); }));
}

void AutoPauseController::runStateChanged(const std::weak_ptr<VMItem>& weakItem)
{
    auto item = weakItem.lock();
    if (!item)
        return;
    auto id = item->id();
    auto watch = m_watches.find(id);
    // A notice relayed before the watch was removed can still arrive; without an entry there is
    // nothing left to undo.
    if (watch == m_watches.end())
        return;
    switch (item->runner()->state()) {
    case VMState::running:
    case VMState::stopped:
    case VMState::error:
        break;
    default:
        // Pausing, paused and the other passing states keep the watch, since the pause it follows
        // is still under way or in force.
        return;
    }
    // Resumed by any means, or ended: the mark goes and the clock starts afresh.
    m_watches.erase(watch);
    setMarked(id, false);
    resetClock(id);
    reschedule();
}

// Finds the text for a notice, from the most specific source to the least: a VMProblem's message,
// then problemFromError, then the text of an Error or a standard exception. When problemFromError
// is set its answer is final, even if that is nullopt.
std::optional<std::string> AutoPauseController::problemText(std::exception_ptr error) const
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const VMProblem& problem) {
        return problem.message();
    } catch (...) {
    }
    if (problemFromError)
        return problemFromError(error);
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.text();
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    } catch (...) {
    }
    return std::nullopt;
}

// MARK: Low battery

void AutoPauseController::batterySettingsChanged()
{
    if (m_monitoring)
        checkBattery();
}

void AutoPauseController::checkBattery()
{
    auto reading = powerReading ? powerReading() : PowerReading::unavailable();
    auto threshold = LowBatteryTrigger::effectiveThreshold(integerPreference(m_preferences, batteryThresholdKey));
    bool enabled = m_preferences.boolValue(batterySuspendKey, true);
    // update also sees readings that don't fire, such as a return to mains power, which readies it
    // for the next discharge.
    if (!m_battery.update(reading, threshold, enabled))
        return;
    std::weak_ptr<AutoPauseController> weak = weak_from_this();
    // Each VM gets its own turn on the queue, and the captured item keeps it alive until then.
    for (auto& item : activeItems())
        m_queue.async([weak, item] {
            if (auto self = weak.lock())
                self->batterySuspend(item);
        });
}

void AutoPauseController::batterySuspend(const std::shared_ptr<VMItem>& item)
{
    std::weak_ptr<AutoPauseController> weak = weak_from_this();
    auto id = item->id();
    // Going straight to a pause leaves no notice when it works; only a failed pause is reported.
    if (!canSuspend(*item)) {
        pauseForIdle(item, [weak, id](std::exception_ptr error) {
            if (auto self = weak.lock(); self && error)
                self->setNotice(
                    id, IdleAttempts::failureNotice(AutoAction::pause, std::nullopt, self->problemText(error)));
        });
        return;
    }
    suspendForIdle(item, [weak, item, id](std::exception_ptr suspendError) {
        auto self = weak.lock();
        if (!self || !suspendError)
            return;
        self->pauseForIdle(item, [weak, id, suspendError](std::exception_ptr pauseError) {
            if (auto self = weak.lock()) {
                // The notice gives the reason the suspend failed, and names the pause only if that
                // worked. Unlike in performAutomatic, it stays after a successful pause.
                auto fallback = pauseError ? std::nullopt : std::optional<AutoAction>(AutoAction::pause);
                self->setNotice(
                    id, IdleAttempts::failureNotice(AutoAction::suspend, fallback, self->problemText(suspendError)));
            }
        });
    });
}

// MARK: Sleep

void AutoPauseController::connect(SleepCoordinator& coordinator)
{
    // A plain pointer is kept, so the coordinator must outlive its use here. In the other
    // direction its callbacks hold the controller weakly and do nothing, or answer false, once it
    // is gone.
    sleepCoordinator = &coordinator;
    std::weak_ptr<AutoPauseController> weak = weak_from_this();
    coordinator.isAutoPaused = [weak](const UUID& id) {
        auto self = weak.lock();
        if (!self)
            return false;
        auto item = self->m_library.itemWithID(id);
        return item && self->isAutoPaused(*item);
    };
    coordinator.cancelIdleTimer = [weak] {
        if (auto self = weak.lock())
            self->cancelIdleTimer();
    };
    coordinator.resetAllIdleClocks = [weak] {
        if (auto self = weak.lock())
            self->resetAllIdleClocks();
    };
}

}
