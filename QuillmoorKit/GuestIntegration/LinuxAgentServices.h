#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentBridge.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qm {

// What one running VM's agent reported.
struct LinuxAgentStatus {
    LinuxAgentInfo info;
    std::optional<std::string> address;
    bool operator==(const LinuxAgentStatus&) const = default;
};

// A VM item and its runner as the agent bridge sees them: the framework machine's socket device,
// its stop request and the runner's shut-down hook.
class RunnerAgentVM : public LinuxAgentVM {
public:
    explicit RunnerAgentVM(const std::shared_ptr<VMItem>& item);
    VMState state() const override;
    Subscription observeState(std::function<void()> changed) override;
    bool hasSocketDevice() const override;
    void connect(uint32_t port, SocketCompletion completion) override;
    bool requestStop() override;
    std::optional<VMConfig> config() const override;
    std::optional<VMConfig> runningConfig() const override;
    void saveConfig(const VMConfig& config) override;
    void setGracefulShutdown(std::function<bool()> hook) override;
    void agentGreeted() override;

private:
    std::weak_ptr<VMItem> m_item;
    std::shared_ptr<VMRunner> m_runner;
};

// The registry of Linux guest agents: one bridge per running Linux VM and what each agent
// reported. Main queue only.
class LinuxAgentServices {
public:
    using BridgeFactory = std::function<std::shared_ptr<LinuxAgentBridge>(const std::shared_ptr<VMItem>&, LinuxAgentReports)>;

    static LinuxAgentServices& shared();
    // Without a factory, bridges over the item's runner that greet with `hostVersion`.
    explicit LinuxAgentServices(BridgeFactory factory = nullptr, std::string hostVersion = "0");

    // The application's short version text, sent in each greeting ("0" until set).
    void setHostVersion(std::string version) { m_hostVersion = std::move(version); }

    void vmRunStateChanged(const std::shared_ptr<VMItem>& item, bool active);
    std::optional<std::string> address(const UUID& id) const;
    // None while the VM is stopped or failed.
    std::optional<LinuxAgentStatus> status(const VMItem& item) const;
    // Whether the guest runs an agent older than `carriedVersion` (the one the application carries).
    bool agentUpdateAvailable(const VMItem& item, const std::optional<std::string>& carriedVersion) const;

    void updateInfo(const UUID& id, const LinuxAgentInfo& info);
    void updateAddress(const UUID& id, const std::optional<std::string>& address);
    void removeStatus(const UUID& id);

    const std::map<UUID, LinuxAgentStatus>& agents() const { return m_agents.get(); }
    [[nodiscard]] Subscription observe(std::function<void()> changed);
    bool hasBridge(const UUID& id) const { return m_bridges.count(id) != 0; }

private:
    BridgeFactory m_factory;
    std::string m_hostVersion;
    Observable<std::map<UUID, LinuxAgentStatus>> m_agents;
    // Bumped on every change through the operations, so readers hear of removals of nothing too.
    Observable<uint64_t> m_revision { 0 };
    std::map<UUID, std::shared_ptr<LinuxAgentBridge>> m_bridges;
};

}
