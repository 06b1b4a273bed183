/*
 * Runs a real bridge against a fake VM whose socket is one end of a local socket pair, while the
 * test plays the agent on the other end. The bridge's main queue and the fake VM read one
 * hand-moved clock, so retries, polls and timeouts come due when a test advances it; real sleeps
 * merely give the connection's threads time to work. A typical test sets up the VM, calls `make`,
 * answers the greeting, then compares the request lines it reads with exact JSON. Request ids are
 * part of those comparisons, so each extra request the bridge sends shifts the numbers that
 * follow.
 */
#include "QuillmoorKit/GuestIntegration/LinuxAgentBridge.h"

#include "Platform/Virtualization/VirtualizationError.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {

// Stands in for the running VM and records what the bridge asks of it. `connectable` decides
// whether a connection attempt fails at once or yields a socket pair, and `agentEnd` is the side
// the test reads and writes, -1 while there is none.
struct FakeVM : LinuxAgentVM {
    VMState current = VMState::running;
    // Carries no state of its own; raising it is what tells subscribers to look at `state` again.
    Observable<int> revision { 0 };
    bool connectable = false;
    std::vector<MainQueue::Clock::time_point> attempts;
    std::function<MainQueue::Clock::time_point()> now;
    int agentEnd = -1;
    int stopRequests = 0;
    std::optional<VMConfig> stored;
    std::vector<VMConfig> saved;
    std::function<bool()> hook;
    int greetings = 0;

    VMState state() const override { return current; }
    Subscription observeState(std::function<void()> changed) override
    {
        return revision.subscribe([changed](const int&) { changed(); });
    }
    void move(VMState state)
    {
        // The state is stored before the revision is raised, so an observer that reads `state` in
        // its callback sees the new one. Since the revision grows even when the state is the same,
        // a test can also announce running after running.
        current = state;
        revision.set(revision.get() + 1);
    }
    bool hasSocketDevice() const override { return true; }
    void connect(uint32_t port, SocketCompletion completion) override
    {
        EXPECT_EQ(port, 18499u);
        // Recorded before the outcome is decided, so refused attempts count too.
        attempts.push_back(now());
        if (!connectable) {
            // Completes within the call and without a thread, which lets the retry test step the
            // clock without sleeping.
            completion(nullptr, std::make_exception_ptr(VirtualizationError::featureUnsupported()));
            return;
        }
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // A reconnect replaces the agent's side, so the descriptor of the earlier pair is closed
        // first. The new one is made non-blocking because `requests` reads until nothing is left
        // and would otherwise hang there.
        if (agentEnd >= 0)
            ::close(agentEnd);
        agentEnd = ends[1];
        ::fcntl(agentEnd, F_SETFL, O_NONBLOCK);
        completion(std::make_shared<FileDescriptor>(ends[0]), nullptr);
    }
    bool requestStop() override { return ++stopRequests, true; }
    std::optional<VMConfig> config() const override { return stored; }
    std::optional<VMConfig> runningConfig() const override { return std::nullopt; }
    void saveConfig(const VMConfig& config) override
    {
        saved.push_back(config);
        stored = config;
    }
    void setGracefulShutdown(std::function<bool()> value) override { hook = std::move(value); }
    void agentGreeted() override { ++greetings; }
};

// Owns the queue, the clock and the lists the bridge's reports are appended to. The reports
// capture the fixture, so the bridge has to be stopped and released while these members still
// exist.
struct BridgeFixture : ::testing::Test {
    MainQueue main;
    MainQueue::Clock::time_point now = MainQueue::Clock::time_point(1h);
    std::shared_ptr<FakeVM> vm = std::make_shared<FakeVM>();
    std::shared_ptr<LinuxAgentBridge> bridge;
    std::vector<LinuxAgentInfo> infos;
    std::vector<std::optional<std::string>> addresses;
    int removals = 0;
    std::string received;

    void SetUp() override
    {
        main.setClock([this] { return now; });
        // The VM stamps its attempts with the queue's clock, so they can be compared with the
        // timers' delays.
        vm->now = [this] { return now; };
        VMConfig config;
        // The same MAC address appears in `interfaces`, which makes the replied interface the VM's
        // own card.
        config.network.macAddress = "52:54:00:12:34:56";
        vm->stored = config;
    }
    void TearDown() override
    {
        // Order matters: stop the bridge, let its threads hand over their last work, release it,
        // run what the release queued, and close the agent's side last.
        if (bridge)
            bridge->stop();
        settle();
        bridge.reset();
        main.drain();
        if (vm->agentEnd >= 0)
            ::close(vm->agentEnd);
    }
    void make()
    {
        LinuxAgentReports reports;
        reports.updateInfo = [this](const LinuxAgentInfo& info) { infos.push_back(info); };
        reports.updateAddress = [this](const std::optional<std::string>& a) { addresses.push_back(a); };
        reports.removeStatus = [this] { ++removals; };
        // The wall clock is fixed at 1234 ms and is separate from `now`, so each set-time request
        // carries `epochMs` 1234 however far a test has advanced.
        bridge = LinuxAgentBridge::create(vm, reports, "2.1", main, [] { return Date(std::chrono::milliseconds(1234)); });
        ASSERT_TRUE(bridge);
        settle();
    }
    // Lets the connection's threads catch up, then runs what is due.
    void settle()
    {
        // Several short rounds are needed because work run by one drain can wake a thread whose
        // result needs a later drain. `now` stands still meanwhile, so no further timer comes due
        // by waiting.
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(3ms);
            main.drain();
        }
    }
    void advance(std::chrono::milliseconds by)
    {
        now += by;
        settle();
    }
    // The complete request lines the agent has received since the last call.
    std::vector<std::string> requests()
    {
        settle();
        char chunk[4096];
        ssize_t n;
        // Ends when the non-blocking read has nothing more or the peer has closed. An unfinished
        // line stays in `received` for the next call. Since lines are handed out once, a bare
        // `requests()` in a test discards what was sent so far.
        while (vm->agentEnd >= 0 && (n = ::read(vm->agentEnd, chunk, sizeof chunk)) > 0)
            received.append(chunk, size_t(n));
        std::vector<std::string> lines;
        size_t end;
        while ((end = received.find('\n')) != std::string::npos) {
            lines.push_back(received.substr(0, end));
            received.erase(0, end + 1);
        }
        return lines;
    }
    void reply(std::string_view line)
    {
        std::string text(line);
        // The connection delivers a line when its line feed arrives, so the reply would stay
        // buffered without this.
        text += "\n";
        ASSERT_EQ(::write(vm->agentEnd, text.data(), text.size()), ssize_t(text.size()));
        settle();
    }
    void greet(int64_t id)
    {
        // Also proves that the greeting is the sole request so far: nothing else may be sent until
        // the agent has answered it.
        ASSERT_EQ(requests(), (std::vector<std::string> { "{\"host\":\"2.1\",\"id\":" + std::to_string(id) + ",\"op\":\"hello\"}" }));
        reply("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"agent\":\"1.0.0\",\"hostname\":\"box\",\"os\":\"Debian\"}");
    }
    std::string interfaces(int64_t id, std::string address)
    {
        return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"interfaces\":[{\"name\":\"enp0s1\",\"mac\":"
            "\"52:54:00:12:34:56\",\"addresses\":[{\"family\":\"inet\",\"address\":\"" + address + "\"}]}]}";
    }
};

}

TEST_F(BridgeFixture, RetriesTwoSecondsDoublingToAMinuteAndResetsOnConnect)
{
    // The first attempt happens inside `make`, before the clock moves, which gives offset 0 below.
    make();
    auto start = now;
    // Failed attempts involve no thread, so the clock can move in small steps without waiting.
    for (int i = 0; i < 300; ++i) {
        now += 1s;
        main.drain();
    }
    std::vector<int64_t> offsets;
    for (auto at : vm->attempts)
        offsets.push_back(std::chrono::duration_cast<std::chrono::seconds>(at - start).count());
    // The gaps are 2, 4, 8, 16 and 32 s, then 60 s where doubling would give 64. The next attempt
    // is due at 302 s, beyond the 300 s stepped through, and falls within the 60 s advance below.
    EXPECT_EQ(offsets, (std::vector<int64_t> { 0, 2, 6, 14, 30, 62, 122, 182, 242 }));

    vm->connectable = true;
    advance(60s);
    EXPECT_TRUE(bridge->isConnected());
    EXPECT_EQ(bridge->retryDelay(), 2s);
}

TEST_F(BridgeFixture, GreetsThenSetsTheClockPollsAndRemountsWithGrowingIDs)
{
    vm->connectable = true;
    // A shared folder is what makes the remount request appear; the tests that configure none see
    // no such request.
    vm->stored->sharedFolders.push_back(SharedFolder {});
    vm->stored->unknownKeys["linuxToolsDisc"] = JSONValue(true);
    make();
    greet(1);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].summary(), "Quillmoor Agent 1.0.0 \u00B7 Debian");
    // Each greeting tells the VM that its guest has read its seed.
    EXPECT_EQ(vm->greetings, 1);
    EXPECT_TRUE(vm->hook);
    EXPECT_EQ(requests(), (std::vector<std::string> { "{\"epochMs\":1234,\"id\":2,\"op\":\"set-time\"}",
                              "{\"id\":3,\"op\":\"addresses\"}", "{\"id\":4,\"op\":\"remount\"}" }));
    // The tools disc setting is retired once.
    ASSERT_EQ(vm->saved.size(), 1u);
    EXPECT_FALSE(vm->saved[0].unknownKeys.contains("linuxToolsDisc"));

    // A line without an id and one that doesn't decode change nothing.
    reply("{\"id\":null,\"ok\":false,\"error\":\"malformed request\"}");
    reply("not json");
    // A link-local address is not usable, so none is reported and the bridge stays at its 3 s
    // search interval: nothing at 2.9 s, request 5 at 3 s. The usable address sent next changes
    // the interval to 30 s.
    reply(interfaces(3, "169.254.0.9"));
    EXPECT_EQ(addresses, (std::vector<std::optional<std::string>> { std::nullopt }));
    advance(2900ms);
    EXPECT_TRUE(requests().empty());
    advance(100ms);
    EXPECT_EQ(requests(), (std::vector<std::string> { "{\"id\":5,\"op\":\"addresses\"}" }));
    reply(interfaces(5, "10.0.2.15"));
    EXPECT_EQ(addresses.back(), "10.0.2.15");
    advance(29s);
    EXPECT_TRUE(requests().empty());
    advance(1s);
    EXPECT_EQ(requests(), (std::vector<std::string> { "{\"id\":6,\"op\":\"addresses\"}" }));

    // The agent goes away: pending replies are dropped, the status goes, and it reconnects after 2 s
    // with ids that keep counting.
    ::close(vm->agentEnd);
    // Forgets the closed descriptor so that neither a later read, the next `connect` nor
    // `TearDown` touches it.
    vm->agentEnd = -1;
    settle();
    EXPECT_FALSE(bridge->isConnected());
    EXPECT_EQ(removals, 1);
    EXPECT_FALSE(vm->hook);
    advance(2s);
    EXPECT_TRUE(bridge->isConnected());
    greet(7);
    EXPECT_EQ(vm->greetings, 2);
    // The first greeting stored a configuration without the key, so the second finds nothing to
    // retire and saves nothing.
    EXPECT_EQ(vm->saved.size(), 1u);
    EXPECT_EQ(requests(), (std::vector<std::string> { "{\"epochMs\":1234,\"id\":8,\"op\":\"set-time\"}",
                              "{\"id\":9,\"op\":\"addresses\"}", "{\"id\":10,\"op\":\"remount\"}" }));
}

TEST_F(BridgeFixture, RefusedOrSilentHelloEndsTheConnection)
{
    vm->connectable = true;
    make();
    requests();
    // `ok` alone is not a greeting: without `agent` the reply yields no info, the VM is not told,
    // and the connection ends.
    reply("{\"id\":1,\"ok\":true}");
    EXPECT_FALSE(bridge->isConnected());
    EXPECT_TRUE(infos.empty());
    EXPECT_EQ(vm->greetings, 0);
    advance(2s);
    ASSERT_TRUE(bridge->isConnected());
    // A peer that never greets is given up on.
    advance(LinuxAgentBridge::helloTimeout);
    EXPECT_FALSE(bridge->isConnected());
}

TEST_F(BridgeFixture, ShutdownGoesToTheAgentWithAFallback)
{
    make();
    EXPECT_FALSE(bridge->requestShutdown()); // no connection
    vm->connectable = true;
    advance(2s);
    greet(1);
    // Discards set-time (2) and addresses (3), so the shutdown request is number 4.
    requests();
    ASSERT_TRUE(vm->hook);
    EXPECT_TRUE(vm->hook());
    EXPECT_EQ(requests(), (std::vector<std::string> { "{\"id\":4,\"op\":\"shutdown\"}" }));
    reply("{\"id\":4,\"ok\":true}");
    // Passes the 5 s fallback, showing that an accepted shutdown called it off.
    advance(6s);
    EXPECT_EQ(vm->stopRequests, 0);

    requests();
    EXPECT_TRUE(vm->hook());
    // `nextID() - 1` is the id of the shutdown just sent; it is not written out because polls may
    // have used ids during the 6 s. A refusal asks the machine to stop at once, without the clock
    // moving.
    reply("{\"id\":" + std::to_string(bridge->nextID() - 1) + ",\"ok\":false,\"error\":\"no\"}");
    EXPECT_EQ(vm->stopRequests, 1);

    // This time no answer comes: nothing happens at 4.9 s and the stop request follows at 5 s. The
    // count rising by one also shows that the refused shutdown left no timer behind.
    EXPECT_TRUE(vm->hook());
    advance(4900ms);
    EXPECT_EQ(vm->stopRequests, 1);
    advance(100ms);
    EXPECT_EQ(vm->stopRequests, 2);
}

TEST_F(BridgeFixture, ResumingSetsTheClockAgain)
{
    vm->connectable = true;
    make();
    greet(1);
    requests();
    // With the address known and the clock standing still no poll is due, so request 5 below comes
    // from the resume itself.
    reply(interfaces(3, "10.0.2.15"));
    vm->move(VMState::paused);
    settle();
    vm->move(VMState::running);
    settle();
    EXPECT_EQ(requests(), (std::vector<std::string> { "{\"epochMs\":1234,\"id\":4,\"op\":\"set-time\"}",
                              "{\"id\":5,\"op\":\"addresses\"}" }));
    // Running announced after running is no resume and must send nothing.
    vm->move(VMState::running);
    EXPECT_TRUE(requests().empty());
}
