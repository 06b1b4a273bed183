/*
 * Keeps a link to the agent inside a Linux guest while its VM runs, and passes what the agent
 * reports to the owner's callbacks. A connection leads to a greeting, and only a valid answer to
 * it starts the clock setting, address polling and shutdown support. Requests carry ids, and
 * handleLine uses them to find the handler for each reply. A lost link clears all per-connection
 * state and is retried with growing waits, while stop is final. VM callbacks hop to the main
 * queue, and timers hold the bridge weakly.
 */
#include "QuillmoorKit/GuestIntegration/LinuxAgentBridge.h"

#include "QuillmoorKit/Configuration/MACAddress.h"

namespace qm {

// Returns null without a VM or a socket device. Observing and connecting wait until the shared
// pointer exists, because weak_from_this gives nothing usable inside the constructor.
std::shared_ptr<LinuxAgentBridge> LinuxAgentBridge::create(std::shared_ptr<LinuxAgentVM> vm, LinuxAgentReports reports,
    std::string hostVersion, MainQueue& main, std::function<Date()> now)
{
    if (!vm || !vm->hasSocketDevice())
        return nullptr;
    std::shared_ptr<LinuxAgentBridge> bridge(
        new LinuxAgentBridge(std::move(vm), std::move(reports), std::move(hostVersion), main, std::move(now)));
    bridge->observe();
    // A VM already running is also the state recorded in m_lastState, so runStateChanged would see
    // no change and never connect.
    if (bridge->m_lastState == VMState::running)
        bridge->connect();
    return bridge;
}

// The last initializer reads m_vm because the parameter has been moved from by then. The class
// must therefore declare m_vm before m_lastState.
LinuxAgentBridge::LinuxAgentBridge(std::shared_ptr<LinuxAgentVM> vm, LinuxAgentReports reports,
    std::string hostVersion, MainQueue& main, std::function<Date()> now)
    : m_vm(std::move(vm))
    , m_reports(std::move(reports))
    , m_hostVersion(std::move(hostVersion))
    , m_main(main)
    , m_now(std::move(now))
    , m_lastState(m_vm->state())
{
}

LinuxAgentBridge::~LinuxAgentBridge() { stop(); }

WorkItem LinuxAgentBridge::after(std::chrono::milliseconds delay, void (LinuxAgentBridge::*action)())
{
    std::weak_ptr<LinuxAgentBridge> weak = weak_from_this();
    return m_main.asyncAfter(delay, [weak, action] {
        if (auto bridge = weak.lock())
            ((*bridge).*action)();
    });
}

void LinuxAgentBridge::connect()
{
    // Lets a late retry timer or a repeated state change call this freely: it does nothing while
    // an attempt or a link exists.
    if (m_isStopped || m_isConnecting || m_connection || m_vm->state() != VMState::running)
        return;
    m_isConnecting = true;
    std::weak_ptr<LinuxAgentBridge> weak = weak_from_this();
    // Taken as a pointer so that the completion can reach the queue even when the bridge is gone.
    MainQueue* main = &m_main;
    m_vm->connect(LinuxAgentLink::port, [weak, main](std::shared_ptr<FileDescriptor> fd, std::exception_ptr error) {
        main->async([weak, fd = std::move(fd), error] {
            if (auto bridge = weak.lock())
                bridge->didConnect(fd, error);
            // Otherwise dropping `fd` closes it.
        });
    });
}

void LinuxAgentBridge::didConnect(std::shared_ptr<FileDescriptor> fd, std::exception_ptr error)
{
    m_isConnecting = false;
    if (error || !fd || !fd->isOpen()) {
        scheduleRetry();
        return;
    }
    // The bridge was stopped while the attempt was under way.
    if (m_isStopped)
        return; // `fd` closes here
    int raw = fd->get();
    // The closure shares ownership of the descriptor, which keeps `raw` valid until the connection
    // lets go of it.
    auto connection = LinuxAgentConnection::create(raw, [fd]() mutable { fd.reset(); }, m_main);
    std::weak_ptr<LinuxAgentBridge> weak = weak_from_this();
    // Weak because the connection owns the closures below; a strong pointer in them would keep it
    // alive for ever.
    std::weak_ptr<LinuxAgentConnection> weakConnection = connection;
    connection->onLine = [weak](const std::string& line) {
        if (auto bridge = weak.lock())
            bridge->handleLine(line);
    };
    connection->onClose = [weak, weakConnection] {
        auto bridge = weak.lock();
        auto closed = weakConnection.lock();
        // Only the current link counts, so a late close from an earlier one can't tear down its
        // successor.
        if (bridge && closed && bridge->m_connection == closed)
            bridge->connectionClosed();
    };
    // Set before start, since the closures and send all look at m_connection.
    m_connection = connection;
    // The waits start over once connected, not once greeted, so a peer that stays silent is tried
    // again after the shortest wait.
    m_retryDelay = firstRetryDelay;
    connection->start();
    LinuxAgentRequest hello;
    hello.op = LinuxAgentOperation::hello;
    hello.host = m_hostVersion;
    send(hello, [this](const LinuxAgentResponse& reply) { handleHello(reply); });
    // A peer that never answers the greeting would hold the link for ever: give up and retry.
    m_helloTimer.cancel();
    m_helloTimer = m_main.asyncAfter(helloTimeout, [weak, weakConnection] {
        auto bridge = weak.lock();
        auto connection = weakConnection.lock();
        if (bridge && connection && bridge->m_connection == connection && !bridge->m_greeted)
            connection->close();
    });
}

// Each call uses the present delay and doubles it for the next: d, 2d, 4d, up to maxRetryDelay.
void LinuxAgentBridge::scheduleRetry()
{
    if (m_isStopped)
        return;
    m_retryTimer.cancel();
    auto wait = m_retryDelay;
    m_retryDelay = std::min<std::chrono::milliseconds>(wait * 2, maxRetryDelay);
    m_retryTimer = after(wait, &LinuxAgentBridge::connect);
}

// False means there is no open link, and nothing is queued for later. True means only that the
// line went to the connection. The id is always assigned here, and the handler is stored before
// sending so that the reply can find it.
bool LinuxAgentBridge::send(LinuxAgentRequest request, ReplyHandler handler)
{
    if (!m_connection || m_connection->isClosed())
        return false;
    request.id = m_nextID++;
    if (handler)
        m_replies[request.id] = std::move(handler);
    m_connection->send(request.encodedLine());
    return true;
}

void LinuxAgentBridge::handleLine(const std::string& line)
{
    LinuxAgentResponse reply;
    try {
        reply = LinuxAgentResponse::decode(line);
    } catch (const LinuxAgentDecodeError&) {
        return;
    }
    if (!reply.id)
        return;
    auto found = m_replies.find(*reply.id);
    if (found == m_replies.end())
        return;
    // Moved out and erased before the call, because a handler may send another request or close
    // the link, and either changes the table.
    auto handler = std::move(found->second);
    m_replies.erase(found);
    // Handlers are the bridge's own members, called while it is alive (the bridge owns the table).
    handler(reply);
}

void LinuxAgentBridge::handleHello(const LinuxAgentResponse& reply)
{
    auto info = LinuxAgentInfo::fromHello(reply);
    // Closing is enough here: onClose leads to connectionClosed, which schedules the retry.
    if (!info) {
        if (m_connection)
            m_connection->close();
        return;
    }
    m_greeted = true;
    m_helloTimer.cancel();
    m_vm->agentGreeted();
    if (m_reports.updateInfo)
        m_reports.updateInfo(*info);
    std::weak_ptr<LinuxAgentBridge> weak = weak_from_this();
    // Installed only after the greeting, so the VM isn't offered a shutdown through an agent that
    // has not answered. It returns false once the bridge is gone.
    m_vm->setGracefulShutdown([weak] {
        auto bridge = weak.lock();
        return bridge && bridge->requestShutdown();
    });
    sendSetTime();
    pollAddresses();
    remountShares();
    retireToolsDiscSetting();
}

void LinuxAgentBridge::sendSetTime() { send(LinuxAgentClock::setTimeRequest(0, m_now())); }

void LinuxAgentBridge::pollAddresses()
{
    m_pollTimer.cancel();
    m_pollTimer = {};
    if (m_vm->state() != VMState::running)
        return;
    LinuxAgentRequest request;
    request.op = LinuxAgentOperation::addresses;
    // After a successful send the reply schedules the next poll. A failed send gets no reply, so
    // the timer is set here if a connection is still held.
    if (!send(request, [this](const LinuxAgentResponse& reply) { handleAddresses(reply); }) && m_connection)
        schedulePoll();
}

void LinuxAgentBridge::handleAddresses(const LinuxAgentResponse& reply)
{
    // The running config comes first because the saved one may have been edited since the VM
    // started.
    auto config = m_vm->runningConfig();
    if (!config)
        config = m_vm->config();
    std::optional<std::vector<uint8_t>> mac;
    if (config)
        if (auto parsed = MACAddress::parse(config->network.macAddress))
            mac = parsed->bytes;
    std::optional<std::string> address;
    if (reply.interfaces)
        address = LinuxAgentAddresses::preferredAddress(*reply.interfaces, mac);
    // A reply without a usable address is reported too, clearing the one before, and moves polling
    // to the search interval.
    m_hasAddress = address.has_value();
    if (m_reports.updateAddress)
        m_reports.updateAddress(address);
    schedulePoll();
}

void LinuxAgentBridge::schedulePoll()
{
    if (m_isStopped || !m_connection)
        return;
    m_pollTimer.cancel();
    std::weak_ptr<LinuxAgentBridge> weak = weak_from_this();
    m_pollTimer = m_main.asyncAfter(m_hasAddress ? steadyPollInterval : searchPollInterval, [weak] {
        auto bridge = weak.lock();
        if (!bridge)
            return;
        bridge->m_pollTimer = {};
        if (bridge->m_vm->state() == VMState::running)
            bridge->pollAddresses();
    });
}

void LinuxAgentBridge::remountShares()
{
    auto config = m_vm->config();
    if (!config || config->sharedFolders.empty())
        return;
    LinuxAgentRequest request;
    request.op = LinuxAgentOperation::remount;
    send(request);
}

void LinuxAgentBridge::retireToolsDiscSetting()
{
    auto config = m_vm->config();
    if (!config)
        return;
    // Saves only while the setting is on, so later greetings find it off and write nothing.
    if (!config->linuxToolsDiscSetting())
        return;
    config->setLinuxToolsDiscSetting(false);
    m_vm->saveConfig(*config);
}

// Returns whether the request was sent, not whether the guest will shut down. A refusal, or no
// reply within shutdownFallback, leads to an ordinary stop request.
bool LinuxAgentBridge::requestShutdown()
{
    LinuxAgentRequest request;
    request.op = LinuxAgentOperation::shutdown;
    if (!send(request, [this](const LinuxAgentResponse& reply) { handleShutdownReply(reply); }))
        return false;
    m_shutdownTimer.cancel();
    std::weak_ptr<LinuxAgentBridge> weak = weak_from_this();
    m_shutdownTimer = m_main.asyncAfter(shutdownFallback, [weak] {
        if (auto bridge = weak.lock()) {
            bridge->m_shutdownTimer = {};
            bridge->fallBackToStopRequest();
        }
    });
    return true;
}

void LinuxAgentBridge::handleShutdownReply(const LinuxAgentResponse& reply)
{
    m_shutdownTimer.cancel();
    m_shutdownTimer = {};
    if (!reply.ok)
        fallBackToStopRequest();
}

void LinuxAgentBridge::fallBackToStopRequest()
{
    auto state = m_vm->state();
    // The timer may fire after the guest has already gone down.
    if (m_isStopped || state == VMState::stopped || state == VMState::error)
        return;
    m_vm->requestStop();
}

void LinuxAgentBridge::observe()
{
    std::weak_ptr<LinuxAgentBridge> weak = weak_from_this();
    MainQueue* main = &m_main;
    m_observation = m_vm->observeState([weak, main] {
        // After the change, on the main queue.
        main->async([weak] {
            if (auto bridge = weak.lock())
                bridge->runStateChanged();
        });
    });
}

void LinuxAgentBridge::runStateChanged()
{
    if (m_isStopped)
        return;
    auto state = m_vm->state();
    // The state is read after the hop, so a quick pause and resume can arrive as two notices that
    // both say running; neither does anything.
    if (state == m_lastState)
        return;
    if (state == VMState::running) {
        if (!m_connection) {
            // Also the way back after a link lost while the VM wasn't running, when
            // connectionClosed sets no retry.
            connect();
        } else if (LinuxAgentClock::needsClockSet(m_lastState, state)) {
            sendSetTime();
            pollAddresses();
        }
        // Updated only now because needsClockSet compares the old state with the new one.
        m_lastState = state;
        return;
    }
    m_lastState = state;
    // The end of a run also ends observation, so this bridge won't follow a later start.
    if (state == VMState::stopped || state == VMState::error)
        m_observation.reset();
}

// Leaves m_shutdownTimer alone: if the link drops before a shutdown is answered, the fallback
// still runs.
void LinuxAgentBridge::connectionClosed()
{
    m_connection = nullptr;
    m_replies.clear();
    m_pollTimer.cancel();
    m_pollTimer = {};
    m_helloTimer.cancel();
    m_hasAddress = false;
    m_greeted = false;
    m_vm->setGracefulShutdown(nullptr);
    if (m_reports.removeStatus)
        m_reports.removeStatus();
    if (m_vm->state() == VMState::running)
        scheduleRetry();
}

void LinuxAgentBridge::stop()
{
    if (m_isStopped)
        return;
    // Set first so that nothing called below can connect or schedule again.
    m_isStopped = true;
    for (auto* timer : { &m_retryTimer, &m_pollTimer, &m_shutdownTimer, &m_helloTimer }) {
        timer->cancel();
        *timer = {};
    }
    m_observation.reset();
    m_vm->setGracefulShutdown(nullptr);
    // m_connection is emptied before the close, so onClose finds no match and connectionClosed
    // doesn't run. Stopping therefore doesn't call removeStatus.
    if (auto connection = std::exchange(m_connection, nullptr))
        connection->close();
    m_replies.clear();
}

}
