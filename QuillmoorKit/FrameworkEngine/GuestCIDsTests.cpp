/*
 * Tests the set of guest addresses by itself and then through a machine's start. The first tests
 * draw leases from sets of their own and check that addresses are unique, stay in range and come
 * back. The last one puts a shell script in the emulator's place, which notes the address of each
 * run and fails with a chosen message, so the retries can be counted from its notes.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Virtualization/VirtualizationError.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachine.h"
#include "QuillmoorKit/FrameworkEngine/GuestCIDs.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <vector>

using namespace qm;
using namespace std::chrono_literals;

TEST(GuestCIDs, HeldAddressesAreUniqueAndValid)
{
    GuestCIDs cids;
    std::vector<GuestCIDs::Lease> leases;
    std::set<uint32_t> seen;
    for (int k = 0; k < 10000; ++k) {
        leases.push_back(cids.acquire());
        uint32_t cid = leases.back().value();
        EXPECT_GE(cid, 3u);
        EXPECT_LE(cid, 0xFFFFFFFEu);
        EXPECT_TRUE(seen.insert(cid).second) << cid << " given twice";
    }
    EXPECT_EQ(cids.heldCount(), 10000u);
    leases.clear();
    EXPECT_EQ(cids.heldCount(), 0u);
}

TEST(GuestCIDs, AFullRangeFailsAndAReleasedAddressIsGivenAgain)
{
    // Eight addresses, 3 to 10 with both ends, so eight leases use up the range and the ninth must
    // throw.
    GuestCIDs cids(3, 10);
    std::vector<GuestCIDs::Lease> leases;
    std::set<uint32_t> seen;
    for (int k = 0; k < 8; ++k) {
        leases.push_back(cids.acquire());
        seen.insert(leases.back().value());
    }
    EXPECT_EQ(seen, (std::set<uint32_t> { 3, 4, 5, 6, 7, 8, 9, 10 }));
    EXPECT_THROW(cids.acquire(), VirtualizationError);

    // With the other seven still held this is the only free address, so the random choice has to
    // arrive at it.
    uint32_t freed = leases[5].value();
    leases[5].release();
    EXPECT_FALSE(cids.isHeld(freed));
    auto again = cids.acquire();
    EXPECT_EQ(again.value(), freed);
    // A lease moved away gives its address back once, from where it went.
    GuestCIDs::Lease moved = std::move(again);
    EXPECT_TRUE(cids.isHeld(freed));
    // Assigning an empty lease gives back the address held until then. Of the eight taken, seven
    // are left.
    moved = {};
    EXPECT_FALSE(cids.isHeld(freed));
    EXPECT_EQ(cids.heldCount(), 7u);
}

namespace {

// Accepts any program, because the emulator in this test is a script the test has just written.
class AnyProgramVerifier : public QEMUEngineCodeVerifier {
public:
    void verifyCode(const std::filesystem::path&, const std::optional<std::string>&) override { }
    void verifyDetachedSignature(const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::string&) override
    {
    }
};

}

// A guest of another program holding the address: the emulator says so and ends, and the start
// tries again with another address, a bounded number of times; any other failure ends the start.
TEST(GuestCIDs, AStartRefusedItsAddressTriesAnother)
{
    struct Case {
        int refusals;
        size_t attempts;
        std::string failure;
    };
    // With 2 refusals the third run fails for another reason, which ends the start after 3
    // attempts. With 100 each run is refused, so the limit of 8 attempts ends it, and the last
    // refusal is the error reported.
    for (const auto& c :
        std::vector<Case> { { 2, 3, "no such machine type" }, { 100, 8, "unable to set guest cid" } }) {
        SCOPED_TRACE(c.refusals);
        TemporaryFolder folder;
        MainQueue queue;
        MainQueuePump pump(queue);
        auto emulator = folder.path() / "qemu-system-x86_64";
        auto asked = folder.path() / "asked";
        // Each run adds its line before counting them, so with REFUSALS at 2 the first and second
        // runs are refused and the third gets the other error. The notes lie next to the script,
        // where the test reads them.
        std::string script = R"sh(#!/bin/sh
asked="$(dirname "$0")/asked"
for a in "$@"; do case "$a" in *guest-cid=*) cid=${a##*guest-cid=} ;; esac; done
echo "$cid" >>"$asked"
if [ "$(wc -l <"$asked")" -le REFUSALS ]; then
  echo "qemu-system-x86_64: -device vhost-vsock-pci,guest-cid=$cid: vhost-vsock: unable to set guest cid: Address already in use" >&2
else
  echo 'qemu-system-x86_64: -machine q35: no such machine type' >&2
fi
exit 1
)sh";
        script.replace(script.find("REFUSALS"), 8, std::to_string(c.refusals));
        FileIO::writeAtomically(emulator, script, 0755);
        VirtualMachineConfiguration configuration;
        configuration.memorySize = 256ull << 20;
        configuration.platform = GenericPlatformConfiguration {};
        configuration.socketDevices = 1;
        FrameworkMachine::Environment environment;
        environment.host.emulator = emulator;
        environment.host.vhostVsock = true;
        environment.verifier = std::make_shared<AnyProgramVerifier>();
        environment.runBase = folder.path() / "run";
        // The shared set belongs to the whole process, so the count is compared with this one and
        // not with zero.
        size_t held = GuestCIDs::shared().heldCount();

        auto machine = FrameworkMachine::make(configuration, environment, queue);
        // An empty optional means the start hasn't answered yet, while a null pointer inside it
        // would mean it succeeded. Both are ruled out before the rethrow, which needs a real
        // exception.
        std::optional<std::exception_ptr> started;
        machine->start([&](std::exception_ptr error) { started = error; });
        ASSERT_TRUE(pump.runUntil([&] { return started.has_value(); }, 60s));
        ASSERT_TRUE(*started);
        try {
            std::rethrow_exception(*started);
        } catch (const VirtualizationError& e) {
            EXPECT_NE(e.text().find(c.failure), std::string::npos) << e.text();
        }
        std::istringstream lines(FileIO::read(asked));
        std::set<std::string> addresses;
        size_t attempts = 0;
        for (std::string line; std::getline(lines, line); ++attempts)
            addresses.insert(line);
        EXPECT_EQ(attempts, c.attempts);
        // The set drops repeated addresses, so it is as large as the number of attempts only if
        // each run got a different one.
        EXPECT_EQ(addresses.size(), c.attempts) << "an address was tried twice";
        EXPECT_EQ(addresses.count(""), 0u) << "a run had no address";
        EXPECT_EQ(GuestCIDs::shared().heldCount(), held) << "a failed run kept its address";
    }
}
