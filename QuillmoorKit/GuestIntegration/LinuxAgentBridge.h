#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentConnection.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentReplies.h"
#include "QuillmoorKit/Rules/VMState.h"

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qm {

// The running VM as the agent bridge sees it: its runner's state, the machine's socket device,
// the configurations and the runner's shut-down hook. Everything is used on the main queue.
class LinuxAgentVM {
public:
    using SocketCompletion = std::function<void(std::shared_ptr<FileDescriptor>, std::exception_ptr)>;
    virtual ~LinuxAgentVM() = default;

    virtual VMState state() const = 0;
    // Told after each change of `state`.
    [[nodiscard]] virtual Subscription observeState(std::function<void()> changed) = 0;
    // Whether the run has a machine with a socket device (runs of the QEMU engine have none).
    virtual bool hasSocketDevice() const = 0;
    // Completes on any thread or the main queue.
    virtual void connect(uint32_t port, SocketCompletion completion) = 0;
    // The machine's request to the guest to stop; false when there is no machine.
    virtual bool requestStop() = 0;
    virtual std::optional<VMConfig> config() const = 0;
    virtual std::optional<VMConfig> runningConfig() const = 0;
    virtual void saveConfig(const VMConfig& config) = 0;
    virtual void setGracefulShutdown(std::function<bool()> hook) = 0;
    // The agent greeted: the guest runs what its seed's first boot installs, and has read the seed.
    virtual void agentGreeted() { }
};

// What the bridge reports to its registry.
struct LinuxAgentReports {
    std::function<void(const LinuxAgentInfo&)> updateInfo;
    std::function<void(const std::optional<std::string>&)> updateAddress;
    std::function<void()> removeStatus;
};

// One running Linux VM's link to its guest agent: connects and reconnects (2 s doubling to
// 60 s), greets, sets the clock, polls the addresses (3 s until one is known, then 30 s),
// remounts shared folders and offers the runner a clean shut-down. Main queue only.
class LinuxAgentBridge : public std::enable_shared_from_this<LinuxAgentBridge> {
public:
    static constexpr std::chrono::seconds firstRetryDelay { 2 }, maxRetryDelay { 60 };
    static constexpr std::chrono::seconds searchPollInterval { 3 }, steadyPollInterval { 30 };
    static constexpr std::chrono::seconds shutdownFallback { 5 };
    // A peer that takes the connection but never greets is given up on after this.
    static constexpr std::chrono::seconds helloTimeout { 30 };

    // None when the run has no socket device. `hostVersion` is sent in the greeting.
    static std::shared_ptr<LinuxAgentBridge> create(std::shared_ptr<LinuxAgentVM> vm, LinuxAgentReports reports,
        std::string hostVersion, MainQueue& main = MainQueue::shared(),
        std::function<Date()> now = [] { return std::chrono::system_clock::now(); });
    ~LinuxAgentBridge();

    void stop();
    // The runner's hook: true when the agent was asked to shut the guest down.
    bool requestShutdown();

    bool isConnected() const { return m_connection != nullptr; }
    std::chrono::milliseconds retryDelay() const { return m_retryDelay; }
    int64_t nextID() const { return m_nextID; }

private:
    LinuxAgentBridge(std::shared_ptr<LinuxAgentVM> vm, LinuxAgentReports reports, std::string hostVersion,
        MainQueue& main, std::function<Date()> now);
    using ReplyHandler = std::function<void(const LinuxAgentResponse&)>;

    void connect();
    void didConnect(std::shared_ptr<FileDescriptor> fd, std::exception_ptr error);
    void scheduleRetry();
    bool send(LinuxAgentRequest request, ReplyHandler handler = nullptr);
    void handleLine(const std::string& line);
    void handleHello(const LinuxAgentResponse& reply);
    void sendSetTime();
    void pollAddresses();
    void handleAddresses(const LinuxAgentResponse& reply);
    void schedulePoll();
    void remountShares();
    void retireToolsDiscSetting();
    void handleShutdownReply(const LinuxAgentResponse& reply);
    void fallBackToStopRequest();
    void observe();
    void runStateChanged();
    void connectionClosed();
    WorkItem after(std::chrono::milliseconds delay, void (LinuxAgentBridge::*action)());

    std::shared_ptr<LinuxAgentVM> m_vm;
    LinuxAgentReports m_reports;
    std::string m_hostVersion;
    MainQueue& m_main;
    std::function<Date()> m_now;
    std::shared_ptr<LinuxAgentConnection> m_connection;
    bool m_isConnecting = false;
    bool m_isStopped = false;
    bool m_greeted = false;
    std::chrono::milliseconds m_retryDelay = firstRetryDelay;
    WorkItem m_retryTimer, m_pollTimer, m_shutdownTimer, m_helloTimer;
    int64_t m_nextID = 1;
    std::map<int64_t, ReplyHandler> m_replies;
    VMState m_lastState;
    bool m_hasAddress = false;
    Subscription m_observation;
};

}
