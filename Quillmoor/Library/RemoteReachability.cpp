#include "Quillmoor/Library/RemoteReachability.h"

#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "QuillmoorKit/RemoteMachines/ConnectionReport.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QTcpSocket>
#include <QWidget>
#include <cmath>

namespace quillmoor {

namespace {

    qm::Date reachabilityNow()
    {
        return std::chrono::system_clock::now();
    }

    bool isFinishedReachability(RemoteReachability::Kind kind)
    {
        return kind == RemoteReachability::Kind::reachable || kind == RemoteReachability::Kind::unreachable;
    }

    // Follows one window's visibility for the monitor.
    class WindowVisibilityTracker : public QObject {
    public:
        WindowVisibilityTracker(QWidget* window, RemoteReachabilityMonitor& monitor)
            : QObject(window)
            , m_window(window)
            , m_monitor(&monitor)
        {
            setObjectName(QStringLiteral("remoteReachabilityTracker"));
            window->installEventFilter(this);
            report();
        }
        ~WindowVisibilityTracker() override
        {
            if (m_monitor)
                m_monitor->setWindowVisible(m_window, false);
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            switch (event->type()) {
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::WindowStateChange:
                report();
                break;
            case QEvent::Close:
                if (m_monitor)
                    m_monitor->setWindowVisible(watched, false);
                break;
            default:
                break;
            }
            return false;
        }

    private:
        void report()
        {
            if (m_monitor)
                m_monitor->setWindowVisible(m_window, m_window->isVisible() && !m_window->isMinimized());
        }

        QWidget* m_window;
        QPointer<RemoteReachabilityMonitor> m_monitor;
    };

}

RemoteReachability RemoteReachability::checking(const RemoteReachability& previous)
{
    RemoteReachability state = previous.settled();
    if (!isFinishedReachability(state.kind))
        return { Kind::checking, Kind::unknown, 0, {} };
    state.previous = state.kind;
    state.kind = Kind::checking;
    return state;
}

RemoteReachability RemoteReachability::settled() const
{
    if (kind != Kind::checking)
        return *this;
    if (!isFinishedReachability(previous))
        return { Kind::unknown, Kind::unknown, 0, {} };
    return { previous, Kind::unknown, latency, at };
}

std::optional<std::string> RemoteReachability::label() const
{
    switch (settled().kind) {
    case Kind::reachable:
        return "Reachable";
    case Kind::unreachable:
        return "Not Reachable";
    default:
        break;
    }
    if (kind == Kind::checking)
        return "Checking\u2026";
    return std::nullopt;
}

qm::VMStatus::Tone RemoteReachability::tone() const
{
    switch (settled().kind) {
    case Kind::reachable:
        return qm::VMStatus::Tone::running;
    case Kind::unreachable:
        return qm::VMStatus::Tone::problem;
    default:
        break;
    }
    return kind == Kind::checking ? qm::VMStatus::Tone::working : qm::VMStatus::Tone::none;
}

std::optional<qm::Date> RemoteReachability::checkedAt() const
{
    if (isFinishedReachability(settled().kind))
        return at;
    return std::nullopt;
}

std::string RemoteReachability::detail(qm::Date now) const
{
    auto state = settled();
    switch (state.kind) {
    case Kind::reachable:
        // Written as the connection test writes its own time, so the two agree.
        return qm::ConnectionReporter::latencyText(latency) + " \u00B7 checked " + RemoteTexts::age(at, now);
    case Kind::unreachable:
        return "No answer on the SSH port \u00B7 checked " + RemoteTexts::age(at, now);
    case Kind::notChecked:
        return "Connects through a proxy; not checked";
    default:
        break;
    }
    return kind == Kind::checking ? "Checking\u2026" : "Not checked yet";
}

namespace RemoteTexts {

    long long milliseconds(double seconds)
    {
        return std::llround(seconds * 1000);
    }

    std::string age(qm::Date at, qm::Date now)
    {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - at).count();
        if (seconds < 5)
            return "just now";
        auto phrase = [](long long count, const char* unit) {
            return std::to_string(count) + " " + unit + (count == 1 ? "" : "s") + " ago";
        };
        if (seconds < 60)
            return phrase(seconds, "second");
        if (seconds < 3600)
            return phrase(seconds / 60, "minute");
        if (seconds < 86400)
            return phrase(seconds / 3600, "hour");
        return phrase(seconds / 86400, "day");
    }

    std::string subtitle(const qm::RemoteMachine& machine, const RemoteReachability& state)
    {
        auto text = machine.addressText();
        auto settled = state.settled();
        if (settled.kind == RemoteReachability::Kind::reachable)
            text += " \u00B7 " + qm::ConnectionReporter::latencyText(settled.latency);
        return text;
    }

    std::string accessibilityLabel(const qm::RemoteMachine& machine, const RemoteReachability& state)
    {
        auto text = machine.name + ", remote machine";
        if (auto label = state.label())
            text += ", " + *label;
        return text;
    }

}

RemoteReachabilityMonitor::RemoteReachabilityMonitor() = default;

RemoteReachabilityMonitor::~RemoteReachabilityMonitor()
{
    for (auto& [id, probe] : m_connections)
        drop(probe);
}

RemoteReachabilityMonitor& RemoteReachabilityMonitor::shared()
{
    static auto* monitor = new RemoteReachabilityMonitor;
    return *monitor;
}

RemoteReachability RemoteReachabilityMonitor::reachability(const qm::RemoteMachine& machine) const
{
    if (!machine.directEndpoint())
        return RemoteReachability::notChecked();
    auto& results = m_results.get();
    auto found = results.find(machine.id);
    return found == results.end() ? RemoteReachability {} : found->second;
}

void RemoteReachabilityMonitor::check(const qm::RemoteMachine& machine, bool force)
{
    auto endpoint = machine.directEndpoint();
    auto id = machine.id;
    if (!endpoint) {
        m_results.modify([&](auto& results) { results.erase(id); });
        return;
    }
    auto& results = m_results.get();
    auto found = results.find(id);
    RemoteReachability current = found == results.end() ? RemoteReachability {} : found->second;
    if (current.kind == RemoteReachability::Kind::checking || m_connections.count(id))
        return;
    if (!force)
        if (auto at = current.checkedAt(); at && reachabilityNow() - *at < freshness)
            return;

    auto token = qm::UUID::random();
    auto* socket = new QTcpSocket(this);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    m_connections[id] = Probe { token, socket };
    m_results.modify([&](auto& all) { all[id] = RemoteReachability::checking(current); });
    auto report = [this, id, token, started](bool reachable) {
        // Handed on, never recorded from inside the socket's own signal.
        double elapsed = double(started->nsecsElapsed()) / 1e9;
        QMetaObject::invokeMethod(
            this, [this, id, token, reachable, elapsed] { record(id, token, reachable, elapsed); },
            Qt::QueuedConnection);
    };
    // The connection alone is timed, as the connection test times it: the name lookup before it
    // is not the machine's latency.
    connect(socket, &QTcpSocket::hostFound, this, [started] { started->restart(); });
    connect(socket, &QTcpSocket::connected, this, [report] { report(true); });
    connect(socket, &QTcpSocket::errorOccurred, this, [report] { report(false); });
    socket->connectToHost(QString::fromStdString(endpoint->first), quint16(endpoint->second));
    QTimer::singleShot(
        timeout, this, [this, id, token] { record(id, token, false, double(std::chrono::seconds(timeout).count())); });
}

void RemoteReachabilityMonitor::record(const qm::UUID& id, const qm::UUID& token, bool reachable, double latency)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end() || found->second.token != token)
        return;
    drop(found->second);
    m_connections.erase(found);
    auto now = reachabilityNow();
    m_results.modify([&](auto& results) {
        results[id] = reachable ? RemoteReachability::reachable(latency, now) : RemoteReachability::unreachable(now);
    });
}

void RemoteReachabilityMonitor::drop(Probe& probe)
{
    if (!probe.socket)
        return;
    probe.socket->disconnect(this);
    probe.socket->abort();
    probe.socket->deleteLater();
    probe.socket = nullptr;
}

void RemoteReachabilityMonitor::forget(const qm::UUID& id)
{
    if (auto found = m_connections.find(id); found != m_connections.end()) {
        drop(found->second);
        m_connections.erase(found);
    }
    m_results.modify([&](auto& results) { results.erase(id); });
}

void RemoteReachabilityMonitor::checkAll()
{
    auto list = machines ? machines() : RemoteMachines::shared()->machines();
    for (const auto& machine : list)
        check(machine, true);
}

void RemoteReachabilityMonitor::stopAll()
{
    auto probes = std::exchange(m_connections, {});
    for (auto& [id, probe] : probes)
        drop(probe);
    m_results.modify([&](auto& results) {
        for (auto& [id, probe] : probes) {
            auto found = results.find(id);
            if (found == results.end() || found->second.kind != RemoteReachability::Kind::checking)
                continue;
            if (isFinishedReachability(found->second.previous))
                found->second = found->second.settled();
            else
                results.erase(found);
        }
    });
}

void RemoteReachabilityMonitor::setWindowVisible(const QObject* window, bool visible)
{
    bool wasEmpty = m_visibleWindows.empty();
    if (visible)
        m_visibleWindows.insert(window);
    else
        m_visibleWindows.erase(window);
    if (wasEmpty == m_visibleWindows.empty())
        return;
    if (m_visibleWindows.empty()) {
        delete m_timer;
        m_timer = nullptr;
        stopAll();
        return;
    }
    checkAll();
    m_timer = new QTimer(this);
    m_timer->setInterval(period);
    connect(m_timer, &QTimer::timeout, this, [this] { checkAll(); });
    m_timer->start();
}

void RemoteReachabilityMonitor::track(QWidget* window)
{
    // Found by name: the tracker has no meta-object of its own to cast by.
    if (window && !window->findChild<QObject*>(QStringLiteral("remoteReachabilityTracker"), Qt::FindDirectChildrenOnly))
        new WindowVisibilityTracker(window, *this);
}

}
