#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"

#include "Platform/Virtualization/VirtualMachine.h"

namespace qm {

RunnerAgentVM::RunnerAgentVM(const std::shared_ptr<VMItem>& item)
    : m_item(item)
    , m_runner(item->runner())
{
}

VMState RunnerAgentVM::state() const { return m_runner->state(); }

Subscription RunnerAgentVM::observeState(std::function<void()> changed) { return m_runner->observe(std::move(changed)); }

bool RunnerAgentVM::hasSocketDevice() const
{
    auto& machine = m_runner->displayMachine();
    return machine && machine->configuration().socketDevices > 0;
}

void RunnerAgentVM::connect(uint32_t port, SocketCompletion completion)
{
    auto machine = m_runner->displayMachine();
    if (!machine) {
        completion(nullptr, std::make_exception_ptr(Error("The virtual machine isn't running.")));
        return;
    }
    machine->connectToSocketPort(port, std::move(completion));
}

bool RunnerAgentVM::requestStop()
{
    auto machine = m_runner->displayMachine();
    if (!machine)
        return false;
    try {
        machine->requestStop();
    } catch (const std::exception&) {
        // The guest is asked only as a fall-back; a refusal leaves the runner's own timeout.
    }
    return true;
}

std::optional<VMConfig> RunnerAgentVM::config() const
{
    auto item = m_item.lock();
    return item ? item->config() : std::nullopt;
}

std::optional<VMConfig> RunnerAgentVM::runningConfig() const { return m_runner->runningConfig(); }

void RunnerAgentVM::saveConfig(const VMConfig& config)
{
    if (auto item = m_item.lock())
        item->saveConfig(config);
}

void RunnerAgentVM::setGracefulShutdown(std::function<bool()> hook) { m_runner->gracefulShutdown = std::move(hook); }

void RunnerAgentVM::agentGreeted()
{
    // The agent is installed by the seed's first boot and starts after cloud-init has read the
    // seed, a copy's new one included.
    if (auto item = m_item.lock(); item && isActive(m_runner->state()))
        item->keepBootedSeed(m_runner->runNumber());
}

LinuxAgentServices& LinuxAgentServices::shared()
{
    static LinuxAgentServices services;
    return services;
}

LinuxAgentServices::LinuxAgentServices(BridgeFactory factory, std::string hostVersion)
    : m_factory(std::move(factory))
    , m_hostVersion(std::move(hostVersion))
{
    if (!m_factory)
        m_factory = [this](const std::shared_ptr<VMItem>& item, LinuxAgentReports reports) {
            if (!item->runner())
                return std::shared_ptr<LinuxAgentBridge>();
            return LinuxAgentBridge::create(std::make_shared<RunnerAgentVM>(item), std::move(reports), m_hostVersion);
        };
}

void LinuxAgentServices::vmRunStateChanged(const std::shared_ptr<VMItem>& item, bool active)
{
    auto id = item->id();
    if (active) {
        if (item->config() && item->config()->spec.guest != GuestOS::linux)
            return;
        if (m_bridges.count(id))
            return;
        LinuxAgentReports reports;
        reports.updateInfo = [this, id](const LinuxAgentInfo& info) { updateInfo(id, info); };
        reports.updateAddress = [this, id](const std::optional<std::string>& address) { updateAddress(id, address); };
        reports.removeStatus = [this, id] { removeStatus(id); };
        if (auto bridge = m_factory(item, std::move(reports)))
            m_bridges[id] = std::move(bridge);
        return;
    }
    if (auto found = m_bridges.find(id); found != m_bridges.end()) {
        auto bridge = std::move(found->second);
        m_bridges.erase(found);
        bridge->stop();
    }
    removeStatus(id);
}

std::optional<std::string> LinuxAgentServices::address(const UUID& id) const
{
    auto found = m_agents.get().find(id);
    if (found == m_agents.get().end())
        return std::nullopt;
    return found->second.address;
}

std::optional<LinuxAgentStatus> LinuxAgentServices::status(const VMItem& item) const
{
    if (!item.runner() || !isActive(item.runner()->state()))
        return std::nullopt;
    auto found = m_agents.get().find(item.id());
    if (found == m_agents.get().end())
        return std::nullopt;
    return found->second;
}

bool LinuxAgentServices::agentUpdateAvailable(const VMItem& item, const std::optional<std::string>& carriedVersion) const
{
    auto current = status(item);
    return current && current->info.isOlder(carriedVersion);
}

void LinuxAgentServices::updateInfo(const UUID& id, const LinuxAgentInfo& info)
{
    m_agents.modify([&](auto& agents) {
        std::optional<std::string> address;
        if (auto found = agents.find(id); found != agents.end())
            address = found->second.address;
        agents[id] = LinuxAgentStatus { info, address };
    });
}

void LinuxAgentServices::updateAddress(const UUID& id, const std::optional<std::string>& address)
{
    m_agents.modify([&](auto& agents) {
        if (auto found = agents.find(id); found != agents.end())
            found->second.address = address;
    });
}

void LinuxAgentServices::removeStatus(const UUID& id)
{
    m_agents.modify([&](auto& agents) { agents.erase(id); });
    m_revision.set(m_revision.get() + 1);
}

Subscription LinuxAgentServices::observe(std::function<void()> changed)
{
    auto a = m_agents.subscribe([changed](const auto&) { changed(); });
    auto b = m_revision.subscribe([changed](const auto&) { changed(); });
    auto both = std::make_shared<std::pair<Subscription, Subscription>>(std::move(a), std::move(b));
    return Subscription([both] { both->first.reset(), both->second.reset(); });
}

}
