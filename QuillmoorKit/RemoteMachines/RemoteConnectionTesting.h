#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/RemoteMachines/ConnectionReport.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace qm {

// Runs connection tests and keeps the last report of each machine, so every view of a machine
// shows the same test. Only the last test started for a machine counts; an earlier one still in
// progress finishes unseen. Main queue only; reports live as long as the application.
class RemoteConnectionTests : public std::enable_shared_from_this<RemoteConnectionTests> {
public:
    using ReportHandler = std::function<void(const ConnectionReport&)>;
    // Probes the machine off the main queue and hands the result back on it.
    using Probe = std::function<void(RemoteMachine, std::function<void(ConnectionProbeResult)>)>;

    // `probe` defaults to the real probe on a background thread.
    static std::shared_ptr<RemoteConnectionTests> make(Probe probe = {});
    static std::shared_ptr<RemoteConnectionTests> shared();

    // Returns at once; `onReport` runs on the main queue unless the test is superseded or forgotten.
    void run(const RemoteMachine& machine, ReportHandler onReport = {});
    std::optional<ConnectionReport> report(const UUID& id) const;
    bool isRunning(const UUID& id) const;
    void forget(const UUID& id);

    // Runs on every change of the reports or the running set.
    [[nodiscard]] Subscription observe(std::function<void()> handler);

    // A detected system replaces the stored machine's while the user never chose one; `lookup` and
    // `store` reach the application's list. `forward` gets the report in every case.
    static void adoptDetectedOS(const RemoteMachine& tested, const ConnectionReport& report,
        const std::function<std::optional<RemoteMachine>(const UUID&)>& lookup,
        const std::function<void(const RemoteMachine&)>& store, const ReportHandler& forward = {});

private:
    explicit RemoteConnectionTests(Probe probe);
    void finish(const UUID& id, const UUID& token, const ConnectionReport& report, const ReportHandler& onReport);

    struct State {
        std::map<UUID, ConnectionReport> reports;
        std::set<UUID> running;
        bool operator==(const State&) const = default;
    };
    Observable<State> m_state;
    std::map<UUID, UUID> m_tokens;
    Probe m_probe;
};

}
