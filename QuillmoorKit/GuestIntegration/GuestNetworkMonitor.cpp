#include "QuillmoorKit/GuestIntegration/GuestNetworkMonitor.h"

#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Text/UnicodeText.h"
#include "QuillmoorKit/Runtime/NetworkConnectionController.h"
#include "QuillmoorKit/Runtime/VMRunner.h"

#include <algorithm>
#include <sstream>

namespace qm {

namespace {

    constexpr Date distantFuture = Date::max();

    std::optional<MACAddress> primaryMAC(const VMItem& item)
    {
        if (!item.config())
            return std::nullopt;
        return MACAddress::parse(item.config()->network.macAddress);
    }

    bool isItemActive(const VMItem& item)
    {
        return item.runner() && isActive(item.runner()->state());
    }

}

GuestNetworkMonitor& GuestNetworkMonitor::shared()
{
    static std::shared_ptr<GuestNetworkMonitor> monitor = make(LinuxAgentServices::shared(), {});
    return *monitor;
}

std::shared_ptr<GuestNetworkMonitor> GuestNetworkMonitor::make(
    LinuxAgentServices& agents, Environment environment, MainQueue& main)
{
    return std::shared_ptr<GuestNetworkMonitor>(new GuestNetworkMonitor(agents, std::move(environment), main));
}

GuestNetworkMonitor::GuestNetworkMonitor(LinuxAgentServices& agents, Environment environment, MainQueue& main)
    : m_agents(agents)
    , m_main(main)
{
    configure(std::move(environment));
}

void GuestNetworkMonitor::configure(Environment environment)
{
    if (!environment.items)
        environment.items = [] { return std::vector<std::shared_ptr<VMItem>> {}; };
    if (!environment.readLeases)
        environment.readLeases = [] { return readHostLeases(); };
    if (!environment.readARPTable)
        environment.readARPTable = [] { return readKernelARPTable(); };
    if (!environment.networkConnectionChanged)
        environment.networkConnectionChanged = [](const std::shared_ptr<VMItem>& item, bool running) {
            auto entry = NetworkConnectionController::itemFor(item);
            NetworkConnectionController::shared().vmRunStateChanged(entry, running);
        };
    m_environment = std::move(environment);
}

Date GuestNetworkMonitor::now() const
{
    return m_environment.now ? m_environment.now() : std::chrono::system_clock::now();
}

Executor& GuestNetworkMonitor::background() const
{
    return m_environment.background ? *m_environment.background : ThreadPool::shared(TaskPriority::utility);
}

std::optional<std::string> GuestNetworkMonitor::address(const VMItem& item) const
{
    if (!isItemActive(item))
        return std::nullopt;
    if (auto agent = m_agents.address(item.id()))
        return agent;
    auto found = m_addresses.get().find(item.id());
    if (found == m_addresses.get().end())
        return std::nullopt;
    return found->second;
}

std::optional<VirtualMachine::Endpoint> GuestNetworkMonitor::forwardedSSH(const VMItem& item)
{
    if (const auto& machine = item.runner()->displayMachine())
        return machine->sshEndpoint();
    return std::nullopt;
}

Subscription GuestNetworkMonitor::observe(std::function<void()> changed)
{
    auto mine = m_addresses.subscribe([changed](const auto&) { changed(); });
    auto agents = m_agents.observe(changed);
    auto both = std::make_shared<std::pair<Subscription, Subscription>>(std::move(mine), std::move(agents));
    return Subscription([both] { both->first.reset(), both->second.reset(); });
}

std::vector<std::shared_ptr<VMItem>> GuestNetworkMonitor::activeItems() const
{
    std::vector<std::shared_ptr<VMItem>> active;
    for (auto& item : m_environment.items())
        if (item && isItemActive(*item))
            active.push_back(item);
    return active;
}

void GuestNetworkMonitor::vmRunStateChanged(const std::shared_ptr<VMItem>& item, bool isRunning)
{
    m_agents.vmRunStateChanged(item, isRunning);
    m_environment.networkConnectionChanged(item, isRunning);
    if (isRunning) {
        if (!item->hasSavedState())
            primeStaleLeaseCutoff(*item);
        startPolling();
        return;
    }
    m_addresses.modify([&](auto& addresses) { addresses.erase(item->id()); });
    m_staleLeaseCutoff.erase(item->id());
    if (activeItems().empty())
        stopPolling();
}

void GuestNetworkMonitor::primeStaleLeaseCutoff(const VMItem& item)
{
    auto mac = primaryMAC(item);
    if (!mac)
        return;
    auto id = item.id();
    m_staleLeaseCutoff[id] = distantFuture;
    std::weak_ptr<GuestNetworkMonitor> weak = weak_from_this();
    auto read = m_environment.readLeases;
    MainQueue* main = &m_main;
    background().async([weak, read, mac = *mac, id, main] {
        std::optional<Date> newest;
        for (const auto& lease : DHCPLeases::parseAnyForm(read().value_or("")))
            if (lease.hardwareAddress == mac && lease.leaseTime && (!newest || *lease.leaseTime > *newest))
                newest = lease.leaseTime;
        main->async([weak, id, newest] {
            if (auto monitor = weak.lock())
                monitor->settleStaleLeaseCutoff(id, newest);
        });
    });
}

void GuestNetworkMonitor::settleStaleLeaseCutoff(const UUID& id, std::optional<Date> newest)
{
    auto found = m_staleLeaseCutoff.find(id);
    if (found == m_staleLeaseCutoff.end() || found->second != distantFuture)
        return;
    if (newest)
        found->second = *newest + std::chrono::seconds(1);
    else
        m_staleLeaseCutoff.erase(found);
}

void GuestNetworkMonitor::startPolling()
{
    if (m_timer)
        return;
    m_timer = WorkItem::make();
    std::weak_ptr<GuestNetworkMonitor> weak = weak_from_this();
    // A repeating tick: each run schedules the next while the timer is the same.
    auto timer = m_timer;
    auto scheduleNext = std::make_shared<std::function<void()>>();
    MainQueue* main = &m_main;
    *scheduleNext = [weak, timer, main, scheduleNext = std::weak_ptr<std::function<void()>>(scheduleNext)] {
        auto again = scheduleNext.lock();
        if (!again)
            return;
        main->asyncAfter(pollInterval, [weak, timer, again] {
            auto monitor = weak.lock();
            if (!monitor || timer.isCancelled())
                return;
            (*again)();
            monitor->poll();
        });
    };
    m_tickLoop = scheduleNext;
    (*scheduleNext)();
    poll();
}

void GuestNetworkMonitor::stopPolling()
{
    m_timer.cancel();
    m_timer = {};
    m_tickLoop.reset();
}

void GuestNetworkMonitor::poll()
{
    auto active = activeItems();
    if (active.empty()) {
        stopPolling();
        m_addresses.set({});
        return;
    }
    std::vector<PollTarget> targets;
    for (auto& item : active)
        if (auto target = pollTarget(*item))
            targets.push_back(*target);
    if (targets.empty() || m_isReading)
        return;
    auto& known = m_addresses.get();
    bool allKnown = std::all_of(targets.begin(), targets.end(), [&](auto& t) { return known.count(t.id) != 0; });
    auto current = now();
    auto since = [&](const std::optional<Date>& last, std::chrono::seconds interval) {
        return !last || current - *last >= interval;
    };
    if (allKnown && !since(m_lastLeaseRead, leaseRereadInterval))
        return;
    m_lastLeaseRead = current;
    m_isReading = true;
    bool includeARP = !allKnown && since(m_lastARPRead, arpRereadInterval);
    if (includeARP)
        m_lastARPRead = current;

    std::vector<UUID> ids;
    for (auto& target : targets)
        ids.push_back(target.id);
    std::weak_ptr<GuestNetworkMonitor> weak = weak_from_this();
    auto readLeases = m_environment.readLeases;
    auto readARP = m_environment.readARPTable;
    MainQueue* main = &m_main;
    background().async([weak, targets, ids, includeARP, readLeases, readARP, main] {
        std::map<UUID, std::string> found;
        auto leases = DHCPLeases::parseAnyForm(readLeases().value_or(""));
        for (auto& target : targets)
            if (auto address = DHCPLeases::address(target.mac, leases, target.cutoff))
                found[target.id] = *address;
        if (includeARP && found.size() < targets.size())
            if (auto table = readARP())
                for (auto& target : targets)
                    if (!found.count(target.id))
                        if (auto address = ARPTable::address(target.mac, *table))
                            found[target.id] = *address;
        main->async([weak, found = std::move(found), ids, includeARP] {
            if (auto monitor = weak.lock())
                monitor->applyAddresses(found, ids, includeARP);
        });
    });
}

std::optional<GuestNetworkMonitor::PollTarget> GuestNetworkMonitor::pollTarget(const VMItem& item) const
{
    if (!item.runner() || item.runner()->state() != VMState::running)
        return std::nullopt;
    if (m_agents.address(item.id()))
        return std::nullopt;
    auto mac = primaryMAC(item);
    if (!mac)
        return std::nullopt;
    PollTarget target { item.id(), *mac, std::nullopt };
    if (auto found = m_staleLeaseCutoff.find(item.id()); found != m_staleLeaseCutoff.end())
        target.cutoff = found->second;
    return target;
}

void GuestNetworkMonitor::applyAddresses(
    const std::map<UUID, std::string>& found, const std::vector<UUID>& ids, bool includedARP)
{
    m_isReading = false;
    std::map<UUID, std::string> next;
    std::set<UUID> active;
    for (auto& item : activeItems())
        active.insert(item->id());
    for (auto& [id, address] : m_addresses.get())
        if (active.count(id))
            next[id] = address;
    for (auto& id : ids) {
        if (auto hit = found.find(id); hit != found.end())
            next[id] = hit->second;
        else if (includedARP)
            next.erase(id);
    }
    m_addresses.set(std::move(next));
}

std::optional<std::string> GuestNetworkMonitor::readHostLeases(
    const std::filesystem::path& folder, const std::filesystem::path& file)
{
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error))
        if (entries->path().extension() == ".leases")
            paths.push_back(entries->path());
    std::sort(paths.begin(), paths.end());
    paths.push_back(file);
    std::optional<std::string> text;
    for (const auto& path : paths) {
        try {
            auto part = FileIO::read(path, 16 << 20);
            if (!UnicodeText::isValidUTF8(part))
                continue;
            text = text.value_or("") + part + "\n";
        } catch (const std::exception&) {
        }
    }
    return text;
}

std::optional<std::string> GuestNetworkMonitor::readKernelARPTable(const std::filesystem::path& path)
{
    std::string text;
    try {
        text = FileIO::read(path, 4 << 20);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Columns: IP address, HW type, Flags, HW address, Mask, Device. Written the way `arp -an`
    // prints them, so one reader serves both.
    std::istringstream rows(text);
    std::string row, output;
    std::getline(rows, row); // the header
    while (std::getline(rows, row)) {
        std::istringstream fields(row);
        std::string ip, type, flags, mac, mask, device;
        if (!(fields >> ip >> type >> flags >> mac >> mask >> device))
            continue;
        bool complete = flags != "0x0";
        output += "? (" + ip + ") at " + (complete ? mac : "(incomplete)") + " [ether] on " + device + "\n";
    }
    return output;
}

}
