#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/Date.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"
#include "QuillmoorKit/Rules/VMStatus.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QTcpSocket;
class QWidget;

namespace quillmoor {

// Whether a remote machine's SSH port took a TCP connection, how fast and when.
struct RemoteReachability {
    enum class Kind { checking, reachable, unreachable, unknown, notChecked };
    Kind kind = Kind::unknown;
    // While checking: the last finished result, reachable, unreachable or unknown.
    Kind previous = Kind::unknown;
    // Seconds, for reachable (and for checking after reachable).
    double latency = 0;
    // When the finished result was seen.
    qm::Date at {};

    static RemoteReachability reachable(double latency, qm::Date at)
    {
        return { Kind::reachable, Kind::unknown, latency, at };
    }
    static RemoteReachability unreachable(qm::Date at) { return { Kind::unreachable, Kind::unknown, 0, at }; }
    static RemoteReachability notChecked() { return { Kind::notChecked, Kind::unknown, 0, {} }; }
    // A probe in flight over `previous`, which keeps only a finished result.
    static RemoteReachability checking(const RemoteReachability& previous);

    // What a checking state stands for; itself otherwise.
    RemoteReachability settled() const;
    // "Reachable", "Not Reachable", "Checking…"; none when unknown or never checked.
    std::optional<std::string> label() const;
    qm::VMStatus::Tone tone() const;
    std::optional<qm::Date> checkedAt() const;
    // The inspector's status line, with the result's age against `now`.
    std::string detail(qm::Date now) const;

    bool operator==(const RemoteReachability&) const = default;
};

namespace RemoteTexts {
    // The latency in whole milliseconds, halves away from zero.
    long long milliseconds(double seconds);
    // "just now" under 5 s (and for dates ahead), else "3 minutes ago" and the like.
    std::string age(qm::Date at, qm::Date now);
    // The shelf's second line: the address, then " · 23 ms" while reachable.
    std::string subtitle(const qm::RemoteMachine& machine, const RemoteReachability& state);
    // "web-1, remote machine, Not Reachable".
    std::string accessibilityLabel(const qm::RemoteMachine& machine, const RemoteReachability& state);
}

// Probes the SSH port of each remote machine with one short TCP connection (never logs in, sends
// nothing) and keeps the latest outcome per machine. Main queue only.
class RemoteReachabilityMonitor : public QObject {
public:
    static constexpr std::chrono::seconds timeout { 5 };
    static constexpr std::chrono::seconds freshness { 10 };
    static constexpr std::chrono::seconds period { 60 };

    RemoteReachabilityMonitor();
    ~RemoteReachabilityMonitor() override;

    // The application's monitor, made on first use.
    static RemoteReachabilityMonitor& shared();

    // The machines of a periodic pass; the shared remote machines when unset.
    std::function<std::vector<qm::RemoteMachine>()> machines;

    RemoteReachability reachability(const qm::RemoteMachine& machine) const;
    const std::map<qm::UUID, RemoteReachability>& results() const { return m_results.get(); }
    [[nodiscard]] qm::Subscription observe(std::function<void()> handler)
    {
        return m_results.subscribe([handler = std::move(handler)](auto&) { handler(); });
    }
    // Starts a probe unless one runs or, without force, the last result is under 10 s old.
    void check(const qm::RemoteMachine& machine, bool force);
    // Cancels the machine's probe and drops its result.
    void forget(const qm::UUID& id);
    // Periodic passes run while at least one reported window is visible.
    void setWindowVisible(const QObject* window, bool visible);
    // Follows a window's visibility until it goes away.
    void track(QWidget* window);
    void checkAll();
    void stopAll();
    bool isProbing(const qm::UUID& id) const { return m_connections.count(id) != 0; }
    // Puts a result in place without a probe: the screenshots' samples.
    void showSample(const qm::UUID& id, const RemoteReachability& state)
    {
        m_results.modify([&](auto& results) { results[id] = state; });
    }

private:
    struct Probe {
        qm::UUID token;
        QTcpSocket* socket = nullptr;
    };
    void record(const qm::UUID& id, const qm::UUID& token, bool reachable, double latency);
    void drop(Probe& probe);

    qm::Observable<std::map<qm::UUID, RemoteReachability>> m_results;
    std::map<qm::UUID, Probe> m_connections;
    std::set<const QObject*> m_visibleWindows;
    QTimer* m_timer = nullptr;
};

}
