/*
 * Drives the agent registry and the network monitor with simulated VMs, a hand-moved clock and
 * lease and ARP text held in memory, then tries the two host-file readers on temporary files. The
 * fixture's environment closures return the test's own strings and count the reads, so a test
 * changes what the host "says" and then moves time to make the monitor look again. Nothing runs on
 * its own: background work and main-queue work happen only when a helper drains them. Times are
 * given relative to the fixture's clock, because only their order against earlier leases matters.
 */
#include "QuillmoorKit/GuestIntegration/GuestNetworkMonitor.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using namespace std::chrono_literals;

    // A bridge stand-in that never connects: the registry's bookkeeping is what is tested here.
    struct IdleVM : LinuxAgentVM {
        // Not running, so LinuxAgentBridge::create skips its first connect.
        VMState state() const override { return VMState::starting; }
        Subscription observeState(std::function<void()>) override { return {}; }
        // Must be true: LinuxAgentBridge::create returns null for a VM without a socket device.
        bool hasSocketDevice() const override { return true; }
        void connect(uint32_t, SocketCompletion) override { }
        bool requestStop() override { return false; }
        std::optional<VMConfig> config() const override { return std::nullopt; }
        std::optional<VMConfig> runningConfig() const override { return std::nullopt; }
        void saveConfig(const VMConfig&) override { }
        void setGracefulShutdown(std::function<bool()>) override { }
    };

    class GuestLinksTest : public ::testing::Test {
    protected:
        // Makes a VM at rest and adds it to `items`, the list the monitor's environment hands out,
        // so the monitor can see it as soon as it runs.
        std::shared_ptr<VMItem> makeItem(GuestOS guest, std::string mac)
        {
            auto config = testing::makeConfig(guest);
            config.network.macAddress = std::move(mac);
            // Named after the config's id so that two VMs in one test get separate bundles.
            auto folderPath = folder.path() / (config.id.text() + ".quillmoor");
            auto bundle = VMBundle::create(config, folderPath);
            auto item = VMItem::make(UUID::random(), { bundle, config, std::nullopt },
                VMRunner::make(factory, time.queue), time.queue, &background);
            items.push_back(item);
            return item;
        }
        // Starts the runner first and tells the monitor second, since the monitor gives addresses
        // only for active VMs. The first reads are finished on return. It returns nothing because
        // ASSERT_EQ works only in void functions.
        void start(const std::shared_ptr<VMItem>& item)
        {
            item->runner()->start(item->bundle(), *item->config(), {}, true, [](std::exception_ptr) {});
            time.settle();
            ASSERT_EQ(item->runner()->state(), VMState::running);
            monitor->vmRunStateChanged(item, true);
            run();
        }
        void stop(const std::shared_ptr<VMItem>& item)
        {
            item->runner()->forceStop([](std::exception_ptr) {});
            time.settle();
            monitor->vmRunStateChanged(item, false);
            run();
        }
        // Runs the background reads and what they send back.
        void run()
        {
            // A read crosses two queues: the background one does it, the main one takes the
            // result. Repeating the pair also finishes work that a result sets off.
            for (int i = 0; i < 4; ++i) {
                background.drain();
                time.settle();
            }
        }
        void advance(std::chrono::seconds by)
        {
            // Goes one second at a time so that each timer fires at its own moment and its reads
            // finish before the next second. `date` moves first, so code run by a timer sees the
            // new time.
            for (auto s = 0s; s < by; s += 1s) {
                date += 1s;
                time.advance(1s);
                run();
            }
        }

        testing::ManualTime time;
        MainQueue background;
        TemporaryFolder folder;
        std::shared_ptr<testing::SimulatedFactory> factory = std::make_shared<testing::SimulatedFactory>(time);
        std::vector<std::shared_ptr<VMItem>> items;
        int bridgesMade = 0;
        // The factory runs once per bridge the registry wants, so `bridgesMade` shows whether a
        // repeated start made a second one.
        LinuxAgentServices agents { [this](const std::shared_ptr<VMItem>&, LinuxAgentReports reports) {
            ++bridgesMade;
            return LinuxAgentBridge::create(std::make_shared<IdleVM>(), std::move(reports), "0", time.queue);
        } };
        std::string leases;
        // None until a test sets it, which the monitor takes as a table that can't be read.
        std::optional<std::string> arp;
        int leaseReads = 0, arpReads = 0;
        std::vector<std::pair<UUID, bool>> networkChanges;
        // Static because Environment::now is a plain function pointer, whose lambda can't capture
        // the fixture. The value carries over between tests in one process, so tests must use it
        // only as a base for other times.
        static inline Date date = Date(std::chrono::seconds(0x65a1b000));
        // Declared after the members it uses: they must exist when it is made, and it keeps
        // references to `agents` and the main queue.
        std::shared_ptr<GuestNetworkMonitor> monitor = GuestNetworkMonitor::make(agents,
            { [this] { return items; },
                [this] {
                    ++leaseReads;
                    return std::optional<std::string>(leases);
                },
                [this] {
                    ++arpReads;
                    return arp;
                },
                [this](const std::shared_ptr<VMItem>& item, bool running) {
                    networkChanges.emplace_back(item->id(), running);
                },
                &background, [] { return date; } },
            time.queue);
    };

    // Builds one lease in the brace form, its time in hexadecimal whole seconds. Tests append
    // several of these to `leases` to imitate a file that gathers entries.
    std::string lease(std::string_view ip, std::string_view mac, Date at)
    {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%llx",
            (unsigned long long)std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
        return "{\n\tip_address=" + std::string(ip) + "\n\thw_address=1," + std::string(mac) + "\n\tlease=0x" + hex
            + "\n}\n";
    }

    TEST_F(GuestLinksTest, RegistryKeepsOneBridgePerLinuxVMAndItsReports)
    {
        auto linux = makeItem(GuestOS::linux, "52:54:00:00:00:01");
        auto mac = makeItem(GuestOS::macOS, "52:54:00:00:00:02");
        int notices = 0;
        auto watch = agents.observe([&] { ++notices; });
        agents.vmRunStateChanged(linux, true);
        // A second start for the same VM must keep the bridge it has. With the macOS VM, which
        // gets none, three calls make one bridge.
        agents.vmRunStateChanged(linux, true);
        agents.vmRunStateChanged(mac, true);
        EXPECT_EQ(bridgesMade, 1);
        EXPECT_TRUE(agents.hasBridge(linux->id()));

        // An address that comes before any agent info is dropped, which is why the same call is
        // made again after updateInfo.
        agents.updateAddress(linux->id(), "10.0.0.1");
        EXPECT_TRUE(agents.agents().empty());
        LinuxAgentInfo info { "0.9.4", 1, "box", std::nullopt, std::nullopt };
        agents.updateInfo(linux->id(), info);
        agents.updateAddress(linux->id(), "10.0.0.1");
        info.agentVersion = "1.0";
        // New info for a known agent must leave the address reported earlier in place.
        agents.updateInfo(linux->id(), info);
        EXPECT_EQ(agents.address(linux->id()), "10.0.0.1");
        // Stopped: no status whatever the registry still holds.
        EXPECT_EQ(agents.status(*linux), std::nullopt);
        EXPECT_FALSE(agents.agentUpdateAvailable(*linux, "1.0.0"));

        notices = 0;
        agents.vmRunStateChanged(mac, false);
        EXPECT_EQ(notices, 1); // told even though nothing was there
        agents.vmRunStateChanged(linux, false);
        EXPECT_FALSE(agents.hasBridge(linux->id()));
        EXPECT_TRUE(agents.agents().empty());
    }

    TEST_F(GuestLinksTest, AgentAddressWinsAndStoppedVMsHaveNone)
    {
        auto vm = makeItem(GuestOS::linux, "52:54:00:00:00:01");
        start(vm);
        EXPECT_EQ(networkChanges, (std::vector<std::pair<UUID, bool>> { { vm->id(), true } }));
        EXPECT_TRUE(monitor->isPolling());
        // The lease writes its bytes without leading zeros, so it is found only when MAC addresses
        // are compared by value: 52:54:0:0:0:1 is the VM's 52:54:00:00:00:01.
        leases = lease("192.168.64.5", "52:54:0:0:0:1", date + 10s);
        advance(3s);
        EXPECT_EQ(monitor->address(*vm), "192.168.64.5");
        agents.updateInfo(vm->id(), { "1.0.0", 1, {}, {}, {} });
        agents.updateAddress(vm->id(), "10.0.2.15");
        EXPECT_EQ(monitor->address(*vm), "10.0.2.15");
        stop(vm);
        EXPECT_EQ(monitor->address(*vm), std::nullopt);
        EXPECT_TRUE(monitor->addresses().empty());
        EXPECT_FALSE(monitor->isPolling());
        int reads = leaseReads;
        // Ten seconds span three poll intervals, so a timer left running after the last VM stopped
        // would have had its chance to read.
        advance(10s);
        EXPECT_EQ(leaseReads, reads);
    }

    TEST_F(GuestLinksTest, LeasesFromEarlierRunsAreStale)
    {
        auto vm = makeItem(GuestOS::linux, "52:54:00:00:00:01");
        auto old = date - 100s;
        // Set before the start, because the lease times found then are what later ones are
        // measured against.
        leases = lease("192.168.64.5", "52:54:0:0:0:1", old);
        start(vm);
        advance(3s);
        EXPECT_EQ(monitor->address(*vm), std::nullopt);
        // The same time as the old lease is still stale; a second later counts.
        leases += lease("192.168.64.6", "52:54:0:0:0:1", old);
        advance(3s);
        EXPECT_EQ(monitor->address(*vm), std::nullopt);
        // This is still 99 s before the VM started. A lease counts by being newer than the earlier
        // one, not by being newer than the start.
        leases += lease("192.168.64.7", "52:54:0:0:0:1", old + 1s);
        advance(3s);
        EXPECT_EQ(monitor->address(*vm), "192.168.64.7");
        // Found: reads slow down to one every 30 s.
        int reads = leaseReads;
        // The last read was in the second just finished, so polls at 3, 6 and so on up to 27 s
        // fall short of leaseRereadInterval. The one at 30 s reads again.
        advance(27s);
        EXPECT_EQ(leaseReads, reads);
        advance(3s);
        EXPECT_EQ(leaseReads, reads + 1);
    }

    TEST_F(GuestLinksTest, DnsmasqLeasesCountOnlyOnceRenewedForThisRun)
    {
        auto vm = makeItem(GuestOS::linux, "52:54:00:00:00:01");
        auto seconds = [](Date at) {
            return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
        };
        // The first field of a dnsmasq line is the expiry time. This lease has 3000 s left and is
        // still refused, because it was there before the start.
        leases = seconds(date + 3000s) + " 52:54:00:00:00:01 192.168.122.5 vm *\n";
        start(vm);
        advance(3s);
        EXPECT_EQ(monitor->address(*vm), std::nullopt);
        // Three seconds have passed, so this expires 3603 s after the start against 3000 s for the
        // earlier lease. The later expiry shows that it was renewed during this run.
        leases = seconds(date + 3600s) + " 52:54:00:00:00:01 192.168.122.6 vm 01:52:54:00:00:00:01\n";
        advance(3s);
        EXPECT_EQ(monitor->address(*vm), "192.168.122.6");
    }

    TEST(GuestNetworkMonitor, HostLeasesComeFromEveryDnsmasqFile)
    {
        TemporaryFolder folder;
        auto libvirt = folder.path() / "dnsmasq";
        std::filesystem::create_directories(libvirt);
        // Written before virbr0 but expected after it, so the result must follow file names and
        // not the order of creation.
        testing::touch(libvirt / "virbr1.leases", "1766052000 52:54:00:00:00:02 192.168.100.7 b *\n");
        // The `duid` line isn't a lease and must add nothing to the result.
        testing::touch(libvirt / "virbr0.leases",
            "1766052000 52:54:00:00:00:01 192.168.122.7 a *\nduid 00:01:00:01:2c:3d:4e:5f\n");
        // Has another extension, so it isn't read although it lies in the same folder.
        testing::touch(libvirt / "virbr0.status", "[]");
        // The byte 0xff never occurs in UTF-8, so the whole file is passed over, including the
        // address that follows on the line.
        testing::touch(libvirt / "broken.leases", std::string("\xff\xfe 52:54:00:00:00:09 10.9.9.9 x *\n"));
        testing::touch(folder.path() / "dnsmasq.leases", "1766052000 52:54:00:00:00:03 10.0.0.7 c *");
        auto text = GuestNetworkMonitor::readHostLeases(libvirt, folder.path() / "dnsmasq.leases");
        ASSERT_TRUE(text);
        std::vector<std::string> found;
        for (const auto& lease : DHCPLeases::parseAnyForm(*text))
            found.push_back(lease.ipAddress);
        EXPECT_EQ(found, (std::vector<std::string> { "192.168.122.7", "192.168.100.7", "10.0.0.7" }));
        // With no file read at all the result is none, which callers can tell from files that were
        // read but hold no leases.
        EXPECT_EQ(GuestNetworkMonitor::readHostLeases(folder.path() / "none", folder.path() / "none"), std::nullopt);
    }

    TEST(GuestNetworkMonitor, KernelARPTablePrefersTheBridge)
    {
        TemporaryFolder folder;
        // Three devices list the same MAC address. The expected virbr0 row is neither first nor
        // last, so picking by position would fail, and its capitals check that case is ignored.
        testing::touch(folder.path() / "arp",
            "IP address       HW type     Flags       HW address            Mask     Device\n"
            "10.0.0.20        0x1         0x2         52:54:00:ab:cd:ef     *        eth0\n"
            "192.168.122.20   0x1         0x2         52:54:00:AB:CD:EF     *        virbr0\n"
            "192.168.1.20     0x1         0x2         52:54:00:ab:cd:ef     *        br0\n");
        auto text = GuestNetworkMonitor::readKernelARPTable(folder.path() / "arp");
        ASSERT_TRUE(text);
        EXPECT_EQ(ARPTable::address(*GuestAddress::parseMAC("52:54:0:ab:cd:ef"), *text), "192.168.122.20");
    }

    TEST_F(GuestLinksTest, ARPAddressesStayThroughLeaseOnlyReads)
    {
        auto found = makeItem(GuestOS::linux, "52:54:00:00:00:01");
        // Matches no lease and no ARP entry, so one VM is still being looked for while the other
        // has its address.
        auto missing = makeItem(GuestOS::linux, "52:54:00:00:00:02");
        arp = "? (192.0.2.9) at 52:54:00:00:00:01 [ether] on virbr0\n";
        start(found);
        EXPECT_EQ(monitor->address(*found), "192.0.2.9");
        start(missing);
        EXPECT_EQ(arpReads, 1); // less than 15 s since the last ARP read
        // The monitor doesn't see this yet: three seconds later only the leases are due, and a
        // read without ARP must not drop an address that came from ARP.
        arp = "";
        advance(3s);
        EXPECT_EQ(monitor->address(*found), "192.0.2.9");
        // Now 3 + 12 = 15 s have passed since the first ARP read, which is arpRereadInterval. The
        // table is read again, no longer lists the VM, and the address goes.
        advance(12s);
        EXPECT_EQ(arpReads, 2);
        EXPECT_EQ(monitor->address(*found), std::nullopt);
    }

    TEST(GuestNetworkMonitor, KernelARPTableReadsLikeTheTool)
    {
        TemporaryFolder folder;
        // The second row has flags 0x0, an entry the kernel has not completed, so only the first
        // row may come through.
        testing::touch(folder.path() / "arp",
            "IP address       HW type     Flags       HW address            Mask     Device\n"
            "192.0.2.1        0x1         0x2         02:fc:00:00:00:05     *        eth0\n"
            "192.0.2.7        0x1         0x0         00:00:00:00:00:00     *        eth0\n");
        auto text = GuestNetworkMonitor::readKernelARPTable(folder.path() / "arp");
        ASSERT_TRUE(text);
        EXPECT_EQ(ARPTable::parse(*text),
            (std::vector<ARPTable::Entry> { { "192.0.2.1", *GuestAddress::parseMAC("02:fc:00:00:00:05"), "eth0" } }));
        EXPECT_EQ(GuestNetworkMonitor::readKernelARPTable(folder.path() / "none"), std::nullopt);
    }

}
}
