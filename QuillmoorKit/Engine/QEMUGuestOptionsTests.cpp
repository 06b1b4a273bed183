#include "QuillmoorKit/Engine/QEMUGuestOptions.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"

#include <gtest/gtest.h>

using namespace qm;
using Transport = QEMUPortForwardRule::TransportProtocol;

namespace {

VMConfig configFor(GuestOS guest)
{
    return VMConfig(UUID::random(), VMSpec { "VM", guest, CPUArch::x86_64, 2, 2048, 32 }, std::nullopt);
}

QEMUPortForwardRule rule(Transport transport, int64_t host, int64_t guest)
{
    return { UUID::random(), transport, host, guest };
}

}

TEST(VMRunEngine, ReadAndStore)
{
    struct Case {
        GuestOS guest;
        std::optional<JSONValue> engine;
        VMRunEngine expected;
    } cases[] = {
        { GuestOS::windows, JSONValue("vz"), VMRunEngine::qemu },
        { GuestOS::windows, std::nullopt, VMRunEngine::qemu },
        { GuestOS::linux, JSONValue("qemu"), VMRunEngine::qemu },
        { GuestOS::linux, JSONValue("QEMU"), VMRunEngine::vz },
        { GuestOS::linux, JSONValue(int64_t(1)), VMRunEngine::vz },
        { GuestOS::other, std::nullopt, VMRunEngine::vz },
    };
    for (const auto& c : cases) {
        VMConfig config = configFor(c.guest);
        if (c.engine)
            config.unknownKeys.insert_or_assign("engine", *c.engine);
        EXPECT_EQ(VMRunEngines::forConfig(config), c.expected);
    }
    VMConfig config = configFor(GuestOS::linux);
    VMRunEngines::store(VMRunEngine::qemu, config);
    EXPECT_EQ(config.unknownKeys.at("engine"), JSONValue("qemu"));
    VMRunEngines::store(VMRunEngine::vz, config);
    EXPECT_FALSE(config.unknownKeys.contains("engine"));
}

TEST(QEMUGuestOptions, StoreAndRead)
{
    VMConfig config = configFor(GuestOS::linux);
    QEMUGuestOptions {}.store(config);
    EXPECT_FALSE(config.unknownKeys.contains("qemu"));

    QEMUGuestOptions drivers;
    drivers.guestDriversInstalled = true;
    drivers.store(config);
    EXPECT_EQ(config.unknownKeys.at("qemu").toJson(),
        JsonCoding::parse(R"({"networkCard": "automatic", "guestDriversInstalled": true})"));
    EXPECT_EQ(QEMUGuestOptions::forConfig(config), drivers);

    QEMUGuestOptions full { { rule(Transport::tcp, 2222, 22), rule(Transport::udp, 5353, 53) }, QEMUNetworkCard::e1000e,
        false };
    full.store(config);
    EXPECT_EQ(QEMUGuestOptions::forConfig(config), full);
    QEMUGuestOptions {}.store(config);
    EXPECT_FALSE(config.unknownKeys.contains("qemu"));
}

TEST(QEMUGuestOptions, UnreadableEntriesTakeDefaultsAndKeepTheRest)
{
    auto good = rule(Transport::tcp, 2222, 22);
    Json stored = { { "portForwards",
                        Json::array({ { { "transport", "tcp" }, { "hostPort", 1 }, { "guestPort", 2 } }, good.toJson(),
                            { { "id", UUID::random().text() }, { "transport", "sctp" }, { "hostPort", 1 },
                                { "guestPort", 2 } } }) },
        { "networkCard", "usbNet" }, { "guestDriversInstalled", true } };
    VMConfig config = configFor(GuestOS::windows);
    config.unknownKeys.insert_or_assign("qemu", JSONValue::fromJson(stored));
    QEMUGuestOptions options = QEMUGuestOptions::forConfig(config);
    // The bad rules are left out, the good one survives the next save.
    EXPECT_EQ(options.portForwards, std::vector { good });
    EXPECT_EQ(options.networkCard, QEMUNetworkCard::usbNet);
    EXPECT_TRUE(options.guestDriversInstalled);
    options.store(config);
    EXPECT_EQ(QEMUGuestOptions::forConfig(config).portForwards, std::vector { good });

    for (auto text : { R"("text")", R"({"networkCard": 5, "guestDriversInstalled": "yes", "portForwards": {}})",
             R"({"networkCard": "fancy"})" }) {
        config.unknownKeys.insert_or_assign("qemu", JSONValue::fromJson(JsonCoding::parse(text)));
        EXPECT_EQ(QEMUGuestOptions::forConfig(config), QEMUGuestOptions {}) << text;
    }
}

TEST(QEMUPortForwardRule, SuggestedHostPort)
{
    struct Case {
        int64_t guestPort;
        std::vector<QEMUPortForwardRule> rules;
        int64_t expected;
    } cases[] = {
        { 22, {}, 10022 },
        { 22, { rule(Transport::tcp, 10022, 22) }, 10023 },
        { 22, { rule(Transport::udp, 10022, 22) }, 10022 },
        { 8080, {}, 8080 },
        { 3389, {}, 3389 },
        { 65535, { rule(Transport::tcp, 65535, 1) }, 1024 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QEMUPortForwardRule::suggestedHostPort(c.guestPort, Transport::tcp, c.rules), c.expected)
            << c.guestPort;
    auto made = QEMUPortForwardRule::newRule(22, Transport::tcp, {});
    EXPECT_EQ(made.hostPort, 10022);
    EXPECT_EQ(made.guestPort, 22);
}

TEST(QEMUPortForwardRule, InvalidRulesAndServices)
{
    auto a = rule(Transport::tcp, 2222, 22), b = rule(Transport::tcp, 2222, 23), c = rule(Transport::udp, 2222, 22);
    EXPECT_EQ(QEMUPortForwardRule::invalidIDs({ a, b, c }), std::set { b.id });
    EXPECT_EQ(QEMUPortForwardRule::validRules({ a, b, c }), (std::vector { a, c }));
    auto outOfRange = rule(Transport::tcp, 8080, 0), later = rule(Transport::tcp, 8080, 80);
    EXPECT_EQ(QEMUPortForwardRule::invalidIDs({ outOfRange, later }), (std::set { outOfRange.id, later.id }));

    EXPECT_EQ(rule(Transport::udp, 1, 22).knownServiceName(), std::nullopt);
    EXPECT_EQ(rule(Transport::tcp, 40000, 3389).knownServiceName(), "Remote Desktop");
    EXPECT_EQ(rule(Transport::tcp, 2222, 22).knownServiceName(), "SSH");
    EXPECT_EQ(QEMUPortForwardRule::Service::remoteDesktop().id(), "Remote Desktop-3389");
    EXPECT_EQ(title(Transport::udp), "UDP");
}
