/*
 * Runs a real QMPClient over one end of a socket pair while the test thread plays the emulator on
 * the other end. Calls that block on the client run in std::async, so the test can read each
 * command, check its identifier and decide when and how to answer. The handshake uses up the first
 * identifier, which is why commands after it start at qlm-2. The tests of QMPValue and QMPMessage
 * need no connection and check encoding, decoding and the sorting of lines directly.
 */
#include "Platform/Testing/CommaDecimalLocale.h"
#include "QuillmoorKit/Engine/QMPClient.h"
#include "QuillmoorKit/Engine/StreamReader.h"

#include <cmath>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace qm;
using namespace std::chrono_literals;

namespace {

const char* greeting
    = R"({"QMP": {"version": {"qemu": {"micro": 22, "minor": 2, "major": 7}, "package": "x"}, "capabilities": ["oob"]}})";

// The emulator's side of a QMP connection, scripted by the test.
struct FakeEngine {
    std::shared_ptr<UnixSocketConnection> server;
    std::shared_ptr<QMPClient> client;
    std::unique_ptr<StreamReader> reader;

    // The client gets one end of the pair; the other end is written by send and read through the
    // reader, so both directions share one connection.
    FakeEngine()
    {
        auto [a, b] = UnixSocketConnection::pair();
        server = b;
        client = std::make_shared<QMPClient>(a);
        reader = std::make_unique<StreamReader>(server);
    }
    void send(const std::string& line) { server->write(line + "\n"); }
    // At the end of the stream this decodes the text null, so the caller gets a null value rather
    // than an exception.
    QMPValue receive() { return QMPValue::decode(reader->readLine().value_or("null")); }
    // Greets, answers the capabilities negotiation and returns once the client is in command mode.
    void handshake()
    {
        // connect blocks until both the greeting and the reply have come, so it needs a thread of
        // its own. The async policy matters: a deferred call would start only at get, and receive
        // would wait for a command that was not yet sent.
        auto connected = std::async(std::launch::async, [this] { client->connect(5s); });
        send(greeting);
        QMPValue capabilities = receive();
        // The identifier is copied from the command, as the client matches replies by it.
        send(R"({"return": {}, "id": ")" + *capabilities.member("id")->string() + "\"}");
        // get also rethrows on the test's thread whatever connect threw.
        connected.get();
    }
};

}

namespace qm {
// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of
// QMPEvent. The sequence is left out because equality ignores it too.
void PrintTo(const QMPEvent& event, std::ostream* out)
{
    *out << event.name << " " << (event.data ? event.data->encoded() : "-");
}
}

TEST(QMPValue, EncodesWholeNumbersWithoutFraction)
{
    // The cases sit on both sides of the limit of 10^15: 999999999999999 goes out as an integer,
    // while 1e15 gets ".0" and 1e17 already reads as floating-point through its exponent. Object
    // members come out sorted by key, whatever order they were given in.
    struct Case {
        QMPValue value;
        const char* json;
    } cases[] = {
        { 3.0, "3" },
        { 2.5, "2.5" },
        { -7.0, "-7" },
        { 999999999999999.0, "999999999999999" },
        { 1e15, "1000000000000000.0" },
        { 1e17, "1e+17" },
        { 0.1, "0.10000000000000001" },
        { QMPValue::object({ { "b", true }, { "a", nullptr }, { "s", "é\"\n" } }),
            R"({"a":null,"b":true,"s":"é\"\n"})" },
        { QMPValue::Array { 1, "x", QMPValue::Array {} }, R"([1,"x",[]])" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.encoded(), c.json);
        // Decoding the text must give back an equal value, so 17 digits have to be enough for 0.1.
        EXPECT_EQ(QMPValue::decode(c.json), c.value) << c.json;
    }
    EXPECT_THROW(QMPValue(std::nan("")).encoded(), Error);
    // The application sets the user's locale; the wire keeps JSON's ".".
    CommaDecimalLocale comma;
    // Without an active comma locale a second pass would only repeat the first.
    if (comma.isActive()) {
        for (const auto& c : cases)
            EXPECT_EQ(c.value.encoded(), c.json);
    }
}

TEST(QMPValue, DecodesEveryNumberAsDoubleAndReadsHelpers)
{
    QMPValue value = QMPValue::decode(R"({"t": true, "n": 1, "f": 2.5, "big": 1e300, "s": "x", "a": [null]})");
    EXPECT_EQ(*value.member("t"), QMPValue(true));
    EXPECT_EQ(*value.member("n"), QMPValue(1.0));
    EXPECT_EQ(value.member("n")->integer(), 1);
    EXPECT_EQ(value.member("f")->integer(), std::nullopt);
    // 1e300 is a whole number but lies far above 2^63, so it is refused for its range, where 2.5
    // is refused for its fraction.
    EXPECT_EQ(value.member("big")->integer(), std::nullopt);
    EXPECT_EQ(*value.member("s")->string(), "x");
    EXPECT_EQ(value.member("s")->member("x"), nullptr);
    EXPECT_EQ(value.member("missing"), nullptr);
    EXPECT_TRUE(value.member("a")->array()->front().isNull());
    EXPECT_THROW(QMPValue::decode("{"), Error);
    // This is well-formed JSON; it fails only because 100 levels exceed the 64 that decode allows.
    EXPECT_THROW(QMPValue::decode(std::string(100, '[') + std::string(100, ']')), Error);
}

TEST(QMPClient, GreetingLaterThenCommandsCarryIncreasingIds)
{
    FakeEngine engine;
    auto connected = std::async(std::launch::async, [&] { engine.client->connect(10s); });
    // The pause gives connect time to be waiting already when the greeting arrives.
    std::this_thread::sleep_for(300ms);
    engine.send(greeting);
    QMPValue first = engine.receive();
    EXPECT_EQ(first, QMPValue::object({ { "execute", "qmp_capabilities" }, { "id", "qlm-1" } }));
    engine.send(R"({"return": {}, "id": "qlm-1"})");
    connected.get();

    auto status = std::async(std::launch::async, [&] { return engine.client->queryStatus(); });
    EXPECT_EQ(engine.receive(), QMPValue::object({ { "execute", "query-status" }, { "id", "qlm-2" } }));
    engine.send(R"({"return": {"status": "prelaunch", "running": false}, "id": "qlm-2"})");
    EXPECT_EQ(status.get(), "prelaunch");

    auto keys = std::async(std::launch::async, [&] {
        return engine.client->execute("send-key",
            QMPValue::object(
                { { "keys", QMPValue::Array { QMPValue::object({ { "type", "qcode" }, { "data", "ret" } }) } },
                    { "hold-time", 10.0 } }),
            5s);
    });
    // The raw line is compared here, not the decoded value, to pin down the key order and that
    // 10.0 is written as 10.
    EXPECT_EQ(engine.reader->readLine(),
        R"({"arguments":{"hold-time":10,"keys":[{"data":"ret","type":"qcode"}]},"execute":"send-key","id":"qlm-3"})");
    engine.send(R"({"return": {}, "id": "qlm-3"})");
    EXPECT_EQ(keys.get(), QMPValue(QMPValue::Object {}));
}

TEST(QMPClient, NoGreetingTimesOutAndClosesTheConnection)
{
    FakeEngine engine;
    try {
        engine.client->connect(200ms);
        FAIL();
    } catch (const QMPError& e) {
        EXPECT_EQ(e, QMPError::timedOut("greeting"));
        EXPECT_EQ(e.text(), "The engine didn't respond in time.");
    }
    // The command below may take 10 seconds, so failing in under one shows that it failed on the
    // closed connection and did not wait for its time-out.
    auto start = std::chrono::steady_clock::now();
    try {
        engine.client->execute("stop", std::nullopt, 10s);
        FAIL();
    } catch (const QMPError& e) {
        EXPECT_EQ(e, QMPError::connectionClosed());
        EXPECT_EQ(e.text(), "The engine stopped responding.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // The engine's side sees the end of the stream.
    EXPECT_EQ(engine.reader->readLine(), std::nullopt);
}

TEST(QMPClient, RepliesOfEveryShape)
{
    // An "error" member wins over "return", and one without a usable class and description falls
    // back to GenericError. A reply with neither member counts as success with an empty object.
    struct Case {
        std::string reply;
        std::optional<QMPError> error;
        QMPValue result;
    } cases[] = {
        { R"({"id": "ID", "error": {"class": "DeviceNotFound", "desc": "Device 'cdrom0' not found"}})",
            QMPError::commandFailed("DeviceNotFound", "Device 'cdrom0' not found"), {} },
        { R"({"id": "ID", "error": "broken"})", QMPError::commandFailed("GenericError", "Command failed."), {} },
        { R"({"id": "ID", "error": {"class": 5}, "return": {}})",
            QMPError::commandFailed("GenericError", "Command failed."), {} },
        { R"({"id": "ID"})", std::nullopt, QMPValue(QMPValue::Object {}) },
        { R"({"id": "ID", "return": [1, 2]})", std::nullopt, QMPValue(QMPValue::Array { 1, 2 }) },
    };
    FakeEngine engine;
    engine.handshake();
    // The handshake has taken qlm-1.
    int id = 2;
    for (const auto& c : cases) {
        auto reply = std::async(std::launch::async, [&] { return engine.client->execute("x", std::nullopt, 5s); });
        EXPECT_EQ(*engine.receive().member("id")->string(), "qlm-" + std::to_string(id));
        std::string line = c.reply;
        // The search is case-sensitive, so it passes over the key "id" and finds the placeholder
        // value.
        line.replace(line.find("ID"), 2, "qlm-" + std::to_string(id++));
        engine.send(line);
        if (c.error) {
            try {
                reply.get();
                // Unlike FAIL, this does not leave the test, so the remaining cases still run.
                ADD_FAILURE() << c.reply;
            } catch (const QMPError& e) {
                EXPECT_EQ(e, *c.error);
                EXPECT_EQ(e.text(), c.error->description());
            }
        } else {
            EXPECT_EQ(reply.get(), c.result);
        }
    }
}

TEST(QMPClient, LateReplyIsDroppedAndJunkIsIgnored)
{
    FakeEngine engine;
    engine.handshake();
    try {
        engine.client->execute("slow", std::nullopt, 100ms);
        FAIL();
    } catch (const QMPError& e) {
        EXPECT_EQ(e, QMPError::timedOut("slow"));
    }
    // The command was sent before it timed out and its line is still unread; left there, it would
    // be what the next receive returns.
    engine.receive();
    // Nobody waits for qlm-2 any more, so this reply must not reach the next command.
    engine.send(R"({"return": {"late": true}, "id": "qlm-2"})");
    engine.send("[1, 2]");
    engine.send("");
    engine.send("not json");
    // An identifier that is a number is not a reply to any command, even though 3 is the next
    // number in line.
    engine.send(R"({"id": 3, "return": {}})");
    auto next = std::async(std::launch::async, [&] { return engine.client->execute("fast", std::nullopt, 5s); });
    EXPECT_EQ(*engine.receive().member("id")->string(), "qlm-3");
    engine.send(R"({"return": {"n": 1}, "id": "qlm-3"})");
    EXPECT_EQ(next.get(), QMPValue::object({ { "n", 1 } }));
}

TEST(QMPClient, EngineEndingFailsEveryWaiterAndEndsEvents)
{
    FakeEngine engine;
    engine.handshake();
    auto events = engine.client->events();
    auto first = std::async(std::launch::async, [&] { return engine.client->execute("a", std::nullopt, 10s); });
    auto second = std::async(std::launch::async, [&] { return engine.client->execute("b", std::nullopt, 10s); });
    // Reading two lines makes sure both commands are on their way before the connection closes.
    // Their order depends on the threads, so the content is not checked.
    engine.receive();
    engine.receive();
    // The event precedes the close, so it must still be delivered before the stream ends.
    engine.send(R"({"event": "SHUTDOWN", "data": {"guest": false}, "timestamp": {"seconds": 1}})");
    engine.server->close();
    for (auto* waiting : { &first, &second })
        EXPECT_THROW(waiting->get(), QMPError);
    EXPECT_EQ(events.next(5s), (QMPEvent { "SHUTDOWN", QMPValue::object({ { "guest", false } }) }));
    EXPECT_EQ(events.next(5s), std::nullopt);
    // next gives nothing both when time runs out and at the end of the stream; ended tells the two
    // apart.
    EXPECT_TRUE(events.ended());
    EXPECT_THROW(engine.client->execute("c", std::nullopt, 10s), QMPError);
}

TEST(QMPClient, EventsKeepTheNewest64ButNeverARunStateChange)
{
    FakeEngine engine;
    engine.handshake();
    auto events = engine.client->events();
    // This is the oldest event, so it would be the first to go if only age counted.
    engine.send(R"({"event": "STOP", "timestamp": {"seconds": 1, "microseconds": 2}})");
    for (int i = 0; i < 100; ++i)
        engine.send(R"({"event": "VNC_CONNECTED", "data": {"n": )" + std::to_string(i) + "}}");
    engine.send(R"({"event": "RESUME"})");
    // A reply after the events shows that the reader has handled all of them.
    auto sync = std::async(std::launch::async, [&] { return engine.client->execute("sync", std::nullopt, 5s); });
    engine.receive();
    engine.send(R"({"return": {}, "id": "qlm-2"})");
    // No event is taken before this point, as reading earlier would make room in the buffer and
    // change which ones are dropped.
    sync.get();

    EXPECT_EQ(events.next(1s), (QMPEvent { "STOP", std::nullopt }));
    // 102 events were sent and 64 are kept, so 38 go: the oldest VNC_CONNECTED ones, n from 0 to
    // 37. STOP, the 62 from 38 to 99 and RESUME remain.
    for (int i = 38; i < 100; ++i)
        EXPECT_EQ(events.next(1s), (QMPEvent { "VNC_CONNECTED", QMPValue::object({ { "n", i } }) }));
    EXPECT_EQ(events.next(1s), (QMPEvent { "RESUME", std::nullopt }));
    EXPECT_EQ(events.next(0ms), std::nullopt);
}

TEST(QMPMessage, SortsLines)
{
    EXPECT_EQ(QMPMessage::parse(greeting).kind, QMPMessage::Kind::greeting);
    // The "QMP" member is looked at first and its mere presence decides, even when it is null.
    EXPECT_EQ(QMPMessage::parse(R"({"QMP": null, "event": "X"})").kind, QMPMessage::Kind::greeting);
    // An event name that is not a string does not make an event, so the line is judged by its
    // identifier instead.
    EXPECT_EQ(QMPMessage::parse(R"({"event": 1, "id": "qlm-1"})").kind, QMPMessage::Kind::reply);
    EXPECT_EQ(QMPMessage::parse(R"({"event": 1})").kind, QMPMessage::Kind::ignored);
    EXPECT_EQ(QMPMessage::parse(R"({"id": 1, "return": {}})").kind, QMPMessage::Kind::ignored);
    EXPECT_EQ(QMPMessage::parse("\"text\"").kind, QMPMessage::Kind::ignored);
}
