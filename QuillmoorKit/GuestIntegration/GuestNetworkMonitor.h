#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "Platform/Virtualization/VirtualMachine.h"
#include "QuillmoorKit/GuestIntegration/GuestAddress.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

// Knows the IPv4 address of every running VM: the agent's when it reported one, else one found
// for the VM's MAC address in the host's DHCP leases or ARP table. Main queue only.
//
//     // the control socket's `ip` command and the inspector:
//     std::optional<std::string> ip = GuestNetworkMonitor::shared().address(*item);
class GuestNetworkMonitor : public std::enable_shared_from_this<GuestNetworkMonitor> {
public:
    struct Environment {
        // The VMs considered: the library's items, then those of runs without saved changes.
        std::function<std::vector<std::shared_ptr<VMItem>>()> items;
        // The host's lease files' text; none counts as empty.
        std::function<std::optional<std::string>()> readLeases;
        // The ARP table in the form `arp -an` prints; none when it can't be read.
        std::function<std::optional<std::string>()> readARPTable;
        // Passed each run-state change after the agent services.
        std::function<void(const std::shared_ptr<VMItem>&, bool)> networkConnectionChanged;
        // Where files are read; a utility-priority pool when unset.
        Executor* background = nullptr;
        Date (*now)() = nullptr;
    };

    static constexpr std::chrono::seconds pollInterval { 3 }, leaseRereadInterval { 30 }, arpRereadInterval { 15 };

    // The process's monitor; `configure` gives it the library's items before the first run.
    static GuestNetworkMonitor& shared();
    static std::shared_ptr<GuestNetworkMonitor> make(
        LinuxAgentServices& agents, Environment environment, MainQueue& main = MainQueue::shared());
    void configure(Environment environment);

    // None for a VM that isn't active; else the agent's address, else the one found here.
    std::optional<std::string> address(const VMItem& item) const;
    void vmRunStateChanged(const std::shared_ptr<VMItem>& item, bool isRunning);
    // Where ssh reaches a VM on user-mode networking: the loopback port its machine forwards to the
    // guest, whose own address can't be reached from here. None on other networks or at rest.
    static std::optional<VirtualMachine::Endpoint> forwardedSSH(const VMItem& item);

    const std::map<UUID, std::string>& addresses() const { return m_addresses.get(); }
    [[nodiscard]] Subscription observe(std::function<void()> changed);
    bool isPolling() const { return static_cast<bool>(m_timer); }

    // Every dnsmasq lease file the host keeps: the folder's "*.leases" in name order, then `file`.
    // Files that are missing, unreadable or not UTF-8 are passed over; none when no file was read.
    static std::optional<std::string> readHostLeases(
        const std::filesystem::path& folder = DHCPLeases::libvirtLeaseFolder,
        const std::filesystem::path& file = DHCPLeases::dnsmasqLeasesPath);
    // The host's ARP table as `arp -an` lines, from the kernel's own table.
    static std::optional<std::string> readKernelARPTable(const std::filesystem::path& path = "/proc/net/arp");

private:
    struct PollTarget {
        UUID id;
        MACAddress mac;
        std::optional<Date> cutoff;
    };
    GuestNetworkMonitor(LinuxAgentServices& agents, Environment environment, MainQueue& main);
    std::vector<std::shared_ptr<VMItem>> activeItems() const;
    void primeStaleLeaseCutoff(const VMItem& item);
    void settleStaleLeaseCutoff(const UUID& id, std::optional<Date> newest);
    void startPolling();
    void stopPolling();
    void poll();
    std::optional<PollTarget> pollTarget(const VMItem& item) const;
    void applyAddresses(const std::map<UUID, std::string>& found, const std::vector<UUID>& ids, bool includedARP);
    Date now() const;
    Executor& background() const;

    LinuxAgentServices& m_agents;
    Environment m_environment;
    MainQueue& m_main;
    Observable<std::map<UUID, std::string>> m_addresses;
    WorkItem m_timer;
    std::shared_ptr<std::function<void()>> m_tickLoop;
    bool m_isReading = false;
    // None: never (the distant past).
    std::optional<Date> m_lastARPRead;
    std::optional<Date> m_lastLeaseRead;
    std::map<UUID, Date> m_staleLeaseCutoff;
};

}
