/*
 * Each test gets a fresh token, and a result is accepted only while its token is still the
 * machine's current one. A run records the token, marks the machine as running and hands a copy of
 * it to the probe; the answer comes back through a weak reference. Reports and the running set
 * change together in one observable state. No lock guards the state or the tokens, hence the main
 * queue rule.
 */
#include "QuillmoorKit/RemoteMachines/RemoteConnectionTesting.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "QuillmoorKit/RemoteMachines/RemoteConnectionProbe.h"

namespace qm {

namespace {

    void probeInBackground(RemoteMachine machine, std::function<void(ConnectionProbeResult)> done)
    {
        ThreadPool::shared(TaskPriority::userInitiated).async([machine = std::move(machine), done = std::move(done)] {
            ConnectionProbeResult result = RemoteConnectionProbe::run(machine);
            MainQueue::shared().async([done, result = std::move(result)] { done(result); });
        });
    }

}

RemoteConnectionTests::RemoteConnectionTests(Probe probe)
    : m_probe(probe ? std::move(probe) : Probe(probeInBackground))
{
}

std::shared_ptr<RemoteConnectionTests> RemoteConnectionTests::make(Probe probe)
{
    // The constructor is private, out of reach of make_shared. Shared ownership is required:
    // without it weak_from_this() in run is empty and each probe result would be dropped.
    return std::shared_ptr<RemoteConnectionTests>(new RemoteConnectionTests(std::move(probe)));
}

std::shared_ptr<RemoteConnectionTests> RemoteConnectionTests::shared()
{
    static std::shared_ptr<RemoteConnectionTests> tests = make();
    return tests;
}

void RemoteConnectionTests::run(const RemoteMachine& machine, ReportHandler onReport)
{
    UUID token = UUID::random();
    m_tokens[machine.id] = token;
    // A report from the precheck needs no probe, so `onReport` runs before this call returns and
    // the machine is never newly marked as running.
    if (auto report = RemoteConnectionProbe::precheck(machine)) {
        finish(machine.id, token, *report, onReport);
        return;
    }
    m_state.modify([&](State& state) {
        state.running.insert(machine.id);
        state.reports.erase(machine.id);
    });
    // The copy taken now is what is tested, whatever the user edits meanwhile.
    std::weak_ptr<RemoteConnectionTests> weak = weak_from_this();
    m_probe(machine, [weak, machine, token, onReport = std::move(onReport)](ConnectionProbeResult result) {
        if (auto self = weak.lock())
            self->finish(machine.id, token, ConnectionReporter::report(machine, result), onReport);
    });
}

// Started twice, a machine has token A, then B: A's result finds B and is ignored, B's matches and
// is published. After forget there is no token to match.
void RemoteConnectionTests::finish(
    const UUID& id, const UUID& token, const ConnectionReport& report, const ReportHandler& onReport)
{
    auto current = m_tokens.find(id);
    if (current == m_tokens.end() || current->second != token)
        return;
    // Spent before anyone is notified, so a handler that starts a new test keeps the new token.
    m_tokens.erase(current);
    m_state.modify([&](State& state) {
        state.running.erase(id);
        state.reports[id] = report;
    });
    if (onReport)
        onReport(report);
}

std::optional<ConnectionReport> RemoteConnectionTests::report(const UUID& id) const
{
    auto found = m_state.get().reports.find(id);
    if (found == m_state.get().reports.end())
        return std::nullopt;
    return found->second;
}

bool RemoteConnectionTests::isRunning(const UUID& id) const
{
    return m_state.get().running.contains(id);
}

void RemoteConnectionTests::forget(const UUID& id)
{
    // The probe isn't stopped; without a token its result is ignored.
    m_tokens.erase(id);
    m_state.modify([&](State& state) {
        state.running.erase(id);
        state.reports.erase(id);
    });
}

Subscription RemoteConnectionTests::observe(std::function<void()> handler)
{
    return m_state.subscribe([handler = std::move(handler)](const State&) { handler(); });
}

void RemoteConnectionTests::adoptDetectedOS(const RemoteMachine& tested, const ConnectionReport& report,
    const std::function<std::optional<RemoteMachine>(const UUID&)>& lookup,
    const std::function<void(const RemoteMachine&)>& store, const ReportHandler& forward)
{
    if (report.detectedOS && !tested.osChosen && tested.os != *report.detectedOS && lookup) {
        // The test worked on an older copy, so the current record is fetched and its `osChosen`
        // checked again. Only `os` changes in it, which keeps other edits made meanwhile.
        std::optional<RemoteMachine> stored = lookup(tested.id);
        if (stored && !stored->osChosen) {
            stored->os = *report.detectedOS;
            if (store)
                store(*stored);
        }
    }
    if (forward)
        forward(report);
}

}
