/*
 * Sets the balloon target of each running VM to its full memory or, after a long enough time in
 * the background, to a reduced size. Calls to activityChanged keep the tables of configured sizes,
 * and evaluate compares them with the window state, sends changed targets and sets one timer for
 * the earliest deadline. Background time starts at the first evaluation that finds the VM not in
 * front, so evaluate has to run whenever that may have changed.
 */
#include "QuillmoorKit/Runtime/MemoryBalloonController.h"

#include "Platform/Virtualization/VirtualMachine.h"

namespace qm {

uint64_t MemoryBalloonPolicy::reducedTarget(uint64_t configured)
{
    if (configured < minimumTarget)
        return configured;
    // Half the memory, but at least the minimum, rounded down to a whole MiB. For 3075 MiB the
    // half is 1537.5 MiB and the result 1537 MiB. The minimum is itself a whole number of MiB, so
    // rounding can't go below it.
    return std::max(configured / 2, minimumTarget) & ~(bytesPerMiB - 1);
}

uint64_t MemoryBalloonPolicy::target(uint64_t configured, std::optional<Date> backgroundSince, Date now, double delay)
{
    if (!backgroundSince)
        return configured;
    return std::chrono::duration<double>(now - *backgroundSince).count() >= delay ? reducedTarget(configured)
                                                                                  : configured;
}

// Gives nothing once the deadline is reached, since target already returns the reduced size at
// that moment.
std::optional<Date> MemoryBalloonPolicy::nextDeadline(std::optional<Date> backgroundSince, Date now, double delay)
{
    if (!backgroundSince)
        return std::nullopt;
    auto deadline = *backgroundSince + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(delay));
    return deadline > now ? std::optional<Date>(deadline) : std::nullopt;
}

MemoryBalloonController::MemoryBalloonController(MainQueue& queue)
    : m_queue(queue)
{
}

MemoryBalloonController& MemoryBalloonController::shared()
{
    static MemoryBalloonController controller;
    return controller;
}

std::vector<MemoryBalloonController::Item> MemoryBalloonController::activeItems() const
{
    std::vector<Item> active;
    if (items)
        for (auto& item : items())
            if (item.runner && isActive(item.runner->state()))
                active.push_back(item);
    return active;
}

void MemoryBalloonController::activityChanged(const Item& item, bool running)
{
    // The size is taken once per run, so a configuration edited while the VM runs does not alter
    // the full target.
    if (running) {
        // Sizes that don't fit the tables are left out.
        if (!m_configured.count(item.id) && item.config && item.config->spec.memoryMB > 0
            && uint64_t(item.config->spec.memoryMB) <= UINT64_MAX / MemoryBalloonPolicy::bytesPerMiB)
            m_configured[item.id] = uint64_t(item.config->spec.memoryMB) * MemoryBalloonPolicy::bytesPerMiB;
    } else {
        m_configured.erase(item.id);
        m_backgroundSince.erase(item.id);
        m_applied.erase(item.id);
    }
    // Asks for the active items instead of relying on the flag, because other VMs may still run
    // when this one stops.
    if (!activeItems().empty()) {
        m_observing = true;
        evaluate();
    } else {
        m_observing = false;
        scheduleTimer(std::nullopt);
    }
}

void MemoryBalloonController::evaluate()
{
    auto current = now();
    std::optional<Date> earliest;
    for (auto& item : activeItems()) {
        auto configured = m_configured.find(item.id);
        if (configured == m_configured.end())
            continue;
        // Without an isInFront function each VM counts as being in the background. A start time
        // already noted is kept, or repeated evaluations would push the deadline away.
        if (isInFront && isInFront(item.id))
            m_backgroundSince.erase(item.id);
        else if (!m_backgroundSince.count(item.id))
            m_backgroundSince[item.id] = current;
        if (item.config && !item.config->devices().memoryBalloon)
            continue;
        auto machine = item.runner->displayMachine();
        // An active VM that isn't running is skipped only after its background time was noted, so
        // that time counts once it runs.
        if (item.runner->state() != VMState::running || !machine || machine->configuration().memoryBalloonDevices == 0)
            continue;
        auto since = m_backgroundSince.count(item.id) ? std::optional<Date>(m_backgroundSince[item.id]) : std::nullopt;
        auto target
            = MemoryBalloonPolicy::target(configured->second, since, current, MemoryBalloonPolicy::backgroundDelay);
        auto applied = m_applied.find(item.id);
        // The target is sent only when it differs from the last one sent.
        if (applied == m_applied.end() || applied->second != target) {
            machine->setBalloonTargetMemorySize(target);
            m_applied[item.id] = target;
        }
        if (auto deadline = MemoryBalloonPolicy::nextDeadline(since, current, MemoryBalloonPolicy::backgroundDelay))
            earliest = earliest ? std::min(*earliest, *deadline) : *deadline;
    }
    scheduleTimer(earliest);
}

void MemoryBalloonController::scheduleTimer(std::optional<Date> deadline)
{
    // There is one timer for all VMs, so the old one goes before a new one is set. With no
    // deadline left, the next evaluation has to come from outside.
    m_timer.cancel();
    m_timer = {};
    if (!deadline)
        return;
    // A second past the deadline, so the check finds it passed.
    auto delay = std::chrono::duration_cast<MainQueue::Clock::duration>(*deadline - now() + std::chrono::seconds(1));
    // A deadline that has passed in the meantime gives a delay of zero, not a negative one.
    m_timer = m_queue.asyncAfter(std::max(delay, MainQueue::Clock::duration::zero()), [this] { evaluate(); });
}

}
